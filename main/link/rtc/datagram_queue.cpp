#include "main/link/rtc/datagram_queue.h"

namespace Pylonar::Link::Rtc {

bool DatagramQueue::Push(const uint8_t* data, size_t size) { return Push(data, &size, 1, DatagramRun::Raw); }

bool DatagramQueue::Push(const uint8_t* data, const size_t* ends, size_t count, DatagramRun::Kind kind) {
  if (count == 0) return false;
  const size_t size = ends[count - 1];
  std::unique_lock lock(m_);
  room_.wait(lock, [&] { return closed_ || queued_.Data.empty() || queued_.Data.size() + size <= limit_; });
  if (closed_) return false;
  const size_t base = queued_.Data.size();
  queued_.Data.insert(queued_.Data.end(), data, data + size);
  if (kind != DatagramRun::Raw) queued_.Kinds.resize(queued_.Ends.size(), DatagramRun::Raw);
  for (size_t i = 0; i < count; ++i) queued_.Ends.push_back(base + ends[i]);
  if (kind != DatagramRun::Raw || !queued_.Kinds.empty()) queued_.Kinds.resize(queued_.Ends.size(), kind);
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
