#include "main/link/rtc/datagram_queue.h"

namespace Pylonar::Link::Rtc {

bool DatagramQueue::Push(const uint8_t* data, size_t size) {
  std::unique_lock lock(m_);
  room_.wait(lock, [&] { return closed_ || queued_.Data.empty() || queued_.Data.size() + size <= limit_; });
  if (closed_) return false;
  queued_.Data.insert(queued_.Data.end(), data, data + size);
  queued_.Ends.push_back(queued_.Data.size());
  if (turn_) return false;
  turn_ = true;
  return true;
}

bool DatagramQueue::Take(DatagramRun& into) {
  into.Clear();
  {
    std::lock_guard lock(m_);
    if (queued_.Ends.empty()) {
      turn_ = false;
      return false;
    }
    std::swap(into, queued_);
  }
  room_.notify_one();
  return true;
}

void DatagramQueue::Close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
    queued_.Clear();
  }
  room_.notify_all();
}

}  // namespace Pylonar::Link::Rtc
