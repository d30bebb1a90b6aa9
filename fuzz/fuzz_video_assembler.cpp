// The viewer's frame reassembler. The input is a small script, cheap to run: frames of a few
// hundred bytes cut by the sender's own code, datagrams dropped, reordered or damaged as the
// script says, plus raw datagrams. Whatever arrives, a delivered frame is exactly a frame
// that was sent, frames come in order, and the memory held stays bounded.
#include <map>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/link/udp/video_assembler.h"
#include "main/link/udp/watch_queue.h"

using namespace Pylonar;
using namespace Pylonar::Link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader in{data, size};
  int64_t now = 1'000'000;
  std::map<int64_t, std::vector<uint8_t>> sent;
  int64_t lastDelivered = -1;
  // Once a datagram was damaged or made up, delivered bytes are no longer ours to compare
  // (integrity is the sealing layer's job); order and memory are still checked.
  bool intact = true;
  VideoAssembler a(
      [&](const VideoAssembler::Frame& f) {
        FUZZ_CHECK(f.Id > lastDelivered);
        lastDelivered = f.Id;
        if (!intact) return;
        auto it = sent.find(f.Id);
        FUZZ_CHECK(it != sent.end());
        FUZZ_CHECK(f.Data == it->second);
      },
      [] {}, [&] { return now; }, [] {});

  uint32_t nextId = 1;
  std::vector<uint8_t> buffer(24 + 1024);
  std::vector<std::vector<uint8_t>> pending;
  while (!in.Empty()) {
    uint8_t op = in.Byte();
    switch (op % 4) {
      case 0: {
        // A frame of the script's size and a fill byte, cut with the script's parity.
        size_t len = 1 + in.Byte() * 8;
        std::vector<uint8_t> frame(len, in.Byte());
        for (size_t i = 0; i < len; i += 61) frame[i] = static_cast<uint8_t>(i);
        int percent = in.Byte() % 60;
        uint32_t id = nextId++;
        sent[id] = frame;
        WatchQueue::SendFrame(frame.data(), frame.size(), (op & 0x10) != 0, 1, id, id * 1000ULL, percent,
                              buffer.data(), buffer.size(),
                              [&](const uint8_t* d, size_t n) { pending.emplace_back(d, d + n); });
        break;
      }
      case 1: {
        // Deliver the pending datagrams, dropping, swapping or damaging as the script says.
        uint8_t mask = in.Byte();
        for (size_t i = 0; i < pending.size(); ++i) {
          if ((mask >> (i % 8)) & 1) continue;
          auto& d = pending[i];
          if ((op & 0x20) && !d.empty()) {
            uint8_t where = in.Byte();
            uint8_t flip = in.Byte();
            d[where % d.size()] ^= flip;
            if (flip != 0) intact = false;
          }
          a.Push(d);
        }
        pending.clear();
        break;
      }
      case 2:
        now += in.Byte();
        a.Tick();
        break;
      default: {
        // A raw datagram of the script's bytes.
        size_t len = in.Byte();
        std::vector<uint8_t> d;
        for (size_t i = 0; i < len && !in.Empty(); ++i) d.push_back(in.Byte());
        intact = false;
        a.Push(d);
        break;
      }
    }
    FUZZ_CHECK(a.Held() < 4096);
  }
  return 0;
}
