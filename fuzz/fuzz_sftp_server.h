// A stand-in SFTP server for the targets that play the server to the program's SFTP client:
// the client's requests are cut out of what it writes and handed to `answer`, which appends
// the server's bytes; a read with nothing left reports the end of the stream, so a client
// waiting for more fails at once instead of waiting out its time limit.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Fuzz {

// One request as the client framed it: its type, its id (0 for the first, the version
// request) and the bytes after them.
struct SftpRequest {
  uint8_t Type = 0;
  uint32_t Id = 0;
  std::string Body;
};

class SftpStandIn final : public Sftp::PacketStream {
 public:
  using Answer = std::function<void(const SftpRequest&, std::string& out)>;
  explicit SftpStandIn(Answer answer) : answer_(std::move(answer)) {}

  bool Write(const std::string& bytes) override {
    in_ += bytes;
    while (in_.size() >= 4) {
      uint32_t len = Be32(in_, 0);
      if (in_.size() < 4 + size_t(len)) break;
      SftpRequest r;
      r.Type = len > 0 ? uint8_t(in_[4]) : 0;
      if (len >= 5) {
        r.Id = Be32(in_, 5);
        r.Body = in_.substr(9, len - 5);
      }
      if (r.Type == 1) r.Id = 0;  // the version request carries a version, not an id
      in_.erase(0, 4 + size_t(len));
      answer_(r, out_);
    }
    return true;
  }

  int Read(char* out, size_t n, int) override {
    if (pos_ >= out_.size()) return -1;
    size_t k = std::min(n, out_.size() - pos_);
    std::memcpy(out, out_.data() + pos_, k);
    pos_ += k;
    if (pos_ > (1u << 20)) {
      out_.erase(0, pos_);
      pos_ = 0;
    }
    return int(k);
  }

  bool Alive() override { return true; }

  static uint32_t Be32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(s[at + i]);
    return v;
  }

  // A whole packet: length, type, the id unless it is the version packet, and `body`.
  static void Packet(std::string& out, uint8_t type, uint32_t id, const std::string& body) {
    std::string p;
    p.push_back(char(type));
    if (type != 2) Sftp::Wire::PutU32(p, id);
    p += body;
    Sftp::Wire::PutU32(out, uint32_t(p.size()));
    out += p;
  }

 private:
  Answer answer_;
  std::string in_;
  std::string out_;
  size_t pos_ = 0;
};

// A client over a stand-in server; the SSH client only lends its I/O thread.
inline std::unique_ptr<Sftp::SftpClient> StandInClient(SftpStandIn::Answer answer) {
  return std::make_unique<Sftp::SftpClient>(std::make_unique<Ssh::SshClient>(Ssh::SshClient::Options{}),
                                            std::make_unique<SftpStandIn>(std::move(answer)));
}

}  // namespace Pylonar::Fuzz
