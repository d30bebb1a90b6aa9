// Datagrams handed from the thread that reads a connection's sockets to the thread that
// handles them. The reader appends into one buffer while the handler works through the other;
// the handler takes the whole buffer at once, so a burst costs the handler one wake-up, and
// once both buffers have grown nothing is allocated.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Pylonar::Link::Rtc {

// Datagrams lying one after another in Data, datagram i ending at Ends[i]; Kinds[i] tells a
// datagram as it came (Raw) from an SCTP packet the reader opened and checked already
// (Packet). Kinds may be shorter than Ends: the datagrams past its end are raw.
struct DatagramRun {
  enum Kind : uint8_t { Raw = 0, Packet = 1 };
  std::vector<uint8_t> Data;
  std::vector<size_t> Ends;
  std::vector<uint8_t> Kinds;
  void Clear() {
    Data.clear();
    Ends.clear();
    Kinds.clear();
  }
  Kind KindOf(size_t i) const { return i < Kinds.size() ? static_cast<Kind>(Kinds[i]) : Raw; }
};

class DatagramQueue {
 public:
  // The reader waits while this many bytes are queued and the handler has not taken them
  // (the kernel's socket buffer holds what comes meanwhile).
  explicit DatagramQueue(size_t limit = 4 * 1024 * 1024) : limit_(limit) {}

  // Reader: queues a copy of one datagram. True when the handler has to be given a turn
  // (nothing was queued and no turn is under way); false when it already has one, or the
  // queue is closed and the datagram was dropped.
  bool Push(const uint8_t* data, size_t size);
  // Queues `count` pieces of one kind at once, piece i ending at ends[i] in `data`; the same
  // answer as Push.
  bool Push(const uint8_t* data, const size_t* ends, size_t count, DatagramRun::Kind kind);
  // Handler: takes everything queued into `into` (cleared first). Returns false, and ends the
  // turn, when nothing was queued: the next Push asks for a turn again.
  bool Take(DatagramRun& into);
  // Drops what is queued and every later datagram, and frees a waiting reader.
  void Close();

 private:
  std::mutex m_;
  std::condition_variable room_;
  DatagramRun queued_;
  size_t limit_;
  bool turn_ = false;  // the handler was asked to take and has not found the queue empty since
  bool closed_ = false;
};

}  // namespace Pylonar::Link::Rtc
