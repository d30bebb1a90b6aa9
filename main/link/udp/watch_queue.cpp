#include "main/link/udp/watch_queue.h"

#include <chrono>
#include <sstream>

#include "platform/clock.h"

namespace Pylonar::Link {

std::string WatchQueue::Item::ToString() const {
  std::ostringstream o;
  o << "Item { Data = ";
  if (Data) o << Data->size() << " bytes";
  else o << "none";
  o << ", Key = " << (Key ? "true" : "false") << ", Stamp = " << Stamp << ", Message = ";
  if (Message) o << Message->dump();
  else o << "none";
  o << " }";
  return o.str();
}

std::ostream& operator<<(std::ostream& os, const WatchQueue::Item& item) { return os << item.ToString(); }

WatchQueue::WatchQueue(int64_t byteBudget, int32_t itemBudget)
    : byteBudget_(std::max<int64_t>(1, byteBudget)), itemBudget_(std::max<int32_t>(1, itemBudget)) {}

bool WatchQueue::Enqueue(std::vector<uint8_t> data, bool key, int64_t stamp) {
  {
    std::lock_guard l(lock_);
    if (closed_) return false;
    if (!key && waitingForKey_) {
      ++dropped_;
      return queuedBytes_ < byteBudget_ / 2;
    }
    const auto len = static_cast<int64_t>(data.size());
    if (queuedBytes_ + len > byteBudget_ || queuedItems_ + 1 > itemBudget_) {
      if (!key) {
        waitingForKey_ = true;
        ++dropped_;
        return true;
      }
      for (auto it = items_.begin(); it != items_.end();) {
        if (it->Data) {
          ++dropped_;
          it = items_.erase(it);
        } else {
          ++it;
        }
      }
      queuedBytes_ = 0;
      queuedItems_ = 0;
    }
    if (key) waitingForKey_ = false;
    items_.push_back(Item{std::move(data), key, stamp, std::nullopt});
    queuedBytes_ += len;
    ++queuedItems_;
  }
  wake_.notify_one();
  return false;
}

void WatchQueue::Post(nlohmann::json message, bool needKey) {
  {
    std::lock_guard l(lock_);
    if (closed_) return;
    items_.push_back(Item{std::nullopt, false, 0, std::move(message)});
    if (needKey) waitingForKey_ = true;
  }
  wake_.notify_one();
}

void WatchQueue::AddAudio(std::vector<uint8_t> bytes) {
  {
    std::lock_guard l(lock_);
    if (closed_) return;
    audio_.push_back(std::move(bytes));
    while (audio_.size() > 25) {
      audio_.pop_front();
      ++audioDropped_;
    }
  }
  wake_.notify_one();
}

void WatchQueue::SetSlot(nlohmann::json message, bool first) {
  {
    std::lock_guard l(lock_);
    if (closed_) return;
    (first ? slotA_ : slotB_) = std::move(message);
  }
  wake_.notify_one();
}

bool WatchQueue::HasWork() const {
  return !items_.empty() || (started_ && (!audio_.empty() || slotA_ || slotB_));
}

std::optional<WatchQueue::Item> WatchQueue::TryTake(int64_t timeoutMs) {
  const int64_t begin = Sys::TickMs();
  std::unique_lock l(lock_);
  for (;;) {
    if (HasWork()) {
      if (started_) {
        if (!audio_.empty()) {
          Item it{std::move(audio_.front()), false, -1, std::nullopt};
          audio_.pop_front();
          return it;
        }
        if (slotA_) return Item{std::nullopt, false, 0, std::exchange(slotA_, std::nullopt)};
        if (slotB_) return Item{std::nullopt, false, 0, std::exchange(slotB_, std::nullopt)};
      }
      Item it = std::move(items_.front());
      items_.pop_front();
      started_ = true;
      if (it.Data) {
        queuedBytes_ -= static_cast<int64_t>(it.Data->size());
        --queuedItems_;
      }
      return it;
    }
    const int64_t left = timeoutMs - (Sys::TickMs() - begin);
    if (closed_ || left <= 0) return std::nullopt;
    // The wait itself is bounded in real time as well, so a test clock that stands still
    // cannot hold the taker for ever.
    wake_.wait_for(l, std::chrono::milliseconds(std::min<int64_t>(left, 50)));
  }
}

void WatchQueue::Close() {
  {
    std::lock_guard l(lock_);
    closed_ = true;
  }
  wake_.notify_all();
}

bool WatchQueue::IsDrained() {
  std::lock_guard l(lock_);
  return closed_ && !HasWork();
}

int64_t WatchQueue::QueuedBytes() {
  std::lock_guard l(lock_);
  return queuedBytes_;
}

int64_t WatchQueue::Dropped() {
  std::lock_guard l(lock_);
  return dropped_;
}

int64_t WatchQueue::AudioDropped() {
  std::lock_guard l(lock_);
  return audioDropped_;
}

}  // namespace Pylonar::Link
