// What a session's deliveries measured since each read-out: the encode time and the host
// latency of each packet, the packets handed out and the pictures that changed. Every member
// may be called from any thread; each read-out starts its figure again.
#pragma once

#include <atomic>
#include <cstdint>

namespace Pylonar::Stream {

class DeliveryStats {
 public:
  // A packet's time from submission to delivery, and from capture to delivery.
  void NoteEncode(int64_t us);
  void NoteHost(int32_t us);
  void NoteOut() { out_.fetch_add(1); }
  void NoteChange() { changed_.fetch_add(1); }

  // The changes noted since the last call.
  int32_t TakeChanges() { return changed_.exchange(0); }
  // The mean encode time since the last call; -1 without a packet.
  int32_t EncodeUs();
  // The mean host latency since the last call, with its least and most; -1 (each) without one.
  int32_t HostLatency(int32_t* min, int32_t* max);
  // The last packet's host latency; -1 when none came since the last call.
  int32_t LastHostUs() { return lastHostUs_.exchange(-1); }
  uint32_t Asks() const { return asks_.load(); }
  uint32_t Out() const { return out_.load(); }

 private:
  std::atomic<int32_t> changed_{0};
  std::atomic<uint32_t> asks_{0}, out_{0};
  std::atomic<int64_t> encodeSum_{0};
  std::atomic<int32_t> encodeCount_{0};
  std::atomic<int64_t> hostSum_{0};
  std::atomic<int32_t> hostCount_{0};
  std::atomic<int32_t> hostMin_{2147483647};
  std::atomic<int32_t> hostMax_{0};
  std::atomic<int32_t> lastHostUs_{-1};
};

}  // namespace Pylonar::Stream
