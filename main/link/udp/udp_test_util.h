// Pieces shared by the UDP path tests: settings that keep STUN on this machine, a log that
// records its lines, and a bare peer that plays one side of the flow by hand.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "main/base/prefs.h"
#include "main/link/udp/raw_video.h"
#include "testsupport/events.h"

namespace Pylonar::Tests::Udp {

using namespace ::Pylonar::Link;

// No test may ask a public STUN server: point both settings at nothing (or at a local one).
inline void LocalStunOnly(const std::string& first = "", const std::string& second = "") {
  Base::Prefs::SetString("udpStunServer1", first);
  Base::Prefs::SetString("udpStunServer2", second);
}

// `written` is raised after each line.
class LogLines {
 public:
  EventCount written;
  LogSink Sink() {
    return [this](const std::string& line) {
      {
        std::lock_guard l(m_);
        lines_.push_back(line);
      }
      written.Add();
    };
  }
  bool Has(const std::string& part) {
    std::lock_guard l(m_);
    for (const auto& s : lines_)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& part) {
    std::lock_guard l(m_);
    int n = 0;
    for (const auto& s : lines_)
      if (s.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

inline Endpoint4 Loopback(uint16_t port) { return Endpoint4{0x7F000001, port}; }

// One side of the flow played by hand on a loopback socket.
struct BarePeer {
  std::shared_ptr<UdpSocket> socket = std::make_shared<UdpSocket>();
  std::unique_ptr<FlowCipher> cipher;
  explicit BarePeer(const std::array<uint8_t, 32>& key) : cipher(std::make_unique<FlowCipher>(key)) {
    socket->Bind(0, 0x7F000001);
  }
  uint16_t Port() const { return socket->LocalPort(); }
  std::vector<uint8_t> Sealed(uint32_t prefix, uint8_t kind, uint64_t seq, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> out(payload.size() + 26);
    RawVideo::Seal(*cipher, prefix, kind, seq, payload.data(), payload.size(), out.data(), out.size());
    return out;
  }
  void SendTo(const Endpoint4& to, const std::vector<uint8_t>& d) { socket->SendTo(to, d.data(), d.size()); }
  struct Got {
    std::vector<uint8_t> bytes;
    Endpoint4 from;
  };
  // The next datagram within timeoutMs of real time.
  std::optional<Got> Next(int timeoutMs = 2000) {
    std::vector<uint8_t> buf(4096);
    Endpoint4 from;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      const int n = socket->Receive(buf.data(), buf.size(), &from, 20);
      if (n >= 0) {
        buf.resize(static_cast<size_t>(n));
        return Got{buf, from};
      }
    }
    return std::nullopt;
  }
  // The next datagram of one kind, skipping others.
  std::optional<Got> NextOfKind(uint8_t kind, int timeoutMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      auto g = Next(20);
      if (g && g->bytes.size() >= 2 && g->bytes[1] == kind) return g;
    }
    return std::nullopt;
  }
  void Drain() {
    while (Next(50)) {
    }
  }
};

}  // namespace Pylonar::Tests::Udp
