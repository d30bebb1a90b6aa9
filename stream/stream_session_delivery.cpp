// Delivery: each encoded packet goes to the caller with its frame flags; the encode and host
// latencies it measures are kept and read out by DeliveryStats.
#include <algorithm>

#include "stream/stream_session.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {

void StreamSession::Deliver(const EncodedPacket& p) {
  const int64_t now = Sys::Counter();
  const int64_t freq = Sys::Frequency();
  int32_t flags = 0;
  for (auto& e : ring_) {
    if (e.submit != 0 && e.timestamp == p.timestamp) {
      int64_t us = (now - e.submit) * 1'000'000 / freq;
      stats_.NoteEncode(us);
      stages_.AddUs(4, us);
      if (e.capture != 0) {
        int64_t hus = (now - e.capture) * 1'000'000 / freq;
        int32_t h = static_cast<int32_t>(std::min<int64_t>(hus, 2147483647));
        stats_.NoteHost(h);
      }
      flags = e.flags;
      e.submit = 0;
      break;
    }
  }
  if (p.key) flags = FrameKey;
  if (rfi_.Kept() > 0) rfi_.AddFrame(p.timestamp, p.key);
  if (p.size == 0 || abandoned_.load()) return;
  stats_.NoteOut();
  callback_(user_, p.data, static_cast<uint32_t>(p.size), flags, p.timestamp);
}

void DeliveryStats::NoteEncode(int64_t us) {
  encodeSum_.fetch_add(us);
  encodeCount_.fetch_add(1);
}

void DeliveryStats::NoteHost(int32_t us) {
  hostSum_.fetch_add(us);
  hostCount_.fetch_add(1);
  AtomicMin<int32_t>(hostMin_, us);
  AtomicMax<int32_t>(hostMax_, us);
  lastHostUs_.store(us);
}

int32_t DeliveryStats::EncodeUs() {
  int64_t sum = encodeSum_.exchange(0);
  int32_t n = encodeCount_.exchange(0);
  return n > 0 ? static_cast<int32_t>(sum / n) : -1;
}

int32_t DeliveryStats::HostLatency(int32_t* min, int32_t* max) {
  int64_t sum = hostSum_.exchange(0);
  int32_t n = hostCount_.exchange(0);
  int32_t mn = hostMin_.exchange(2147483647);
  int32_t mx = hostMax_.exchange(0);
  if (n <= 0) {
    if (min) *min = -1;
    if (max) *max = -1;
    return -1;
  }
  if (min) *min = mn;
  if (max) *max = mx;
  return static_cast<int32_t>(sum / n);
}

}  // namespace Pylonar::Stream
