// The SFTP client's reply reader against a server whose every answer comes from the input:
// the client's calls (stat, listing, realpath, download, range read, upload, remove, mkdir,
// posix-rename) are chosen by the input too. Whatever the server sends, the client neither
// crashes, nor hangs, nor grows with answers it did not ask for (the run's memory limit), and
// hands out no more bytes than asked, in order.
//
// Input: a header byte (bit 0: answer the version request with a fixed good version), then
// one script read both by the calls (a byte picks the next call) and by the server (a step
// for every request the client sends):
//   step:   a byte; its low two bits are how many packets answer the request, bit 2 keeps the
//           step's first packet as the answer to every request after the input ends
//   packet: a byte k, then
//           k & 4: raw bytes (a u16 length and the bytes), sent as they are
//           else:  a type byte (k & 8: as it is, else one of the six answer types) and a body
//                  (a u16 length and the bytes); the id is the request's (k & 3 == 0), one
//                  from the input (1; counted up when repeated), the last request's (2) or
//                  the request's plus one (3)
//           k & 16: the packet goes out (a u16, at most 1024) times
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_sftp_server.h"

using namespace Pylonar;
using Fuzz::SftpRequest;
using Fuzz::SftpStandIn;

namespace {

constexpr uint8_t AnswerTypes[] = {101, 102, 103, 104, 105, 2};

struct Packet {
  bool raw = false;
  uint8_t type = 0;
  int idRule = 0;
  uint32_t rawId = 0;
  std::string bytes;
  int times = 1;
};

struct Script {
  Fuzz::Reader in;
  uint32_t lastId = 0;
  std::optional<Packet> sticky;
  int stickyLeft = 1 << 10;

  std::string Bytes() {
    auto b = in.Bytes(in.U16());
    return std::string(b.begin(), b.end());
  }

  Packet ReadPacket() {
    Packet p;
    uint8_t k = in.Byte();
    p.raw = (k & 4) != 0;
    if (!p.raw) {
      uint8_t t = in.Byte();
      p.type = (k & 8) ? t : AnswerTypes[t % sizeof AnswerTypes];
      p.idRule = k & 3;
      if (p.idRule == 1) p.rawId = in.U32();
    }
    p.bytes = Bytes();
    if (k & 16) p.times = 1 + int(in.U16() % 1024);
    return p;
  }

  void Send(const Packet& p, const SftpRequest& r, std::string& out) {
    uint32_t raw = p.rawId;
    for (int i = 0; i < p.times; ++i) {
      if (p.raw) {
        out += p.bytes;
        continue;
      }
      uint32_t id = p.idRule == 0 ? r.Id : p.idRule == 1 ? raw++ : p.idRule == 2 ? lastId : r.Id + 1;
      SftpStandIn::Packet(out, p.type, id, p.bytes);
    }
  }

  void Answer(const SftpRequest& r, std::string& out, bool goodVersion) {
    if (r.Type == 1 && goodVersion) {
      std::string v;
      Sftp::Wire::PutU32(v, 3);
      Sftp::Wire::PutString(v, Sftp::SftpClient::PosixRenameExtension);
      Sftp::Wire::PutString(v, "1");
      SftpStandIn::Packet(out, 2, 0, v);
    } else if (in.Empty()) {
      if (sticky && stickyLeft-- > 0) Send(*sticky, r, out);
    } else {
      uint8_t step = in.Byte();
      int count = step & 3;
      for (int i = 0; i < count; ++i) {
        Packet p = ReadPacket();
        if (i == 0 && (step & 4)) sticky = p;
        Send(p, r, out);
      }
    }
    lastId = r.Id;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script{Fuzz::Reader{data, size}};
  const bool goodVersion = (script.in.Byte() & 1) != 0;
  std::unique_ptr<Sftp::SftpClient> client;
  try {
    client = Fuzz::StandInClient([&](const SftpRequest& r, std::string& out) { script.Answer(r, out, goodVersion); });
  } catch (const std::exception&) {
    return 0;
  }
  for (int calls = 0; calls < 32 && !script.in.Empty(); ++calls) {
    const uint8_t call = script.in.Byte();
    try {
      switch (call % 10) {
        case 0: client->Stat("/p"); break;
        case 1: client->LStat("/p"); break;
        case 2: client->ListDirectory("/d"); break;
        case 3: client->RealPath("."); break;
        case 4: {
          uint64_t got = 0, reported = 0;
          client->Download(
              "/f", [&](const char*, size_t n) { got += n; },
              [&](uint64_t done) {
                FUZZ_CHECK(done >= reported);
                reported = done;
              });
          FUZZ_CHECK(reported == got);
          break;
        }
        case 5: {
          const uint32_t count = script.in.U32() % (4 * Sftp::SftpClient::ChunkSize);
          FUZZ_CHECK(client->ReadRange("/f", script.in.U16(), count).size() <= count);
          break;
        }
        case 6: {
          Sftp::MemoryInStream bytes(std::string(script.in.Byte() * 600u, 'u'));
          client->Upload(bytes, "/u", true);
          break;
        }
        case 7: client->Remove("/r"); break;
        case 8: client->MkDir("/m"); break;
        default: client->PosixRename("/a", "/b"); break;
      }
    } catch (const std::exception&) {
      // A refusal or a broken session; the next call sees which.
    }
  }
  return 0;
}
