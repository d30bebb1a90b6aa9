// A queue of a fixed capacity between threads: a put never waits (false when the queue is full
// or completed), a take waits for an item or the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace Pylonar::Sys {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  bool TryAdd(T item) {
    {
      std::lock_guard lock(mu_);
      if (done_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  // The next item, waiting for one; none once the queue is completed and empty.
  std::optional<T> Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_ || !items_.empty(); });
    return PopLocked();
  }
  // The next item, none at once when there is none.
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    return PopLocked();
  }
  // No more puts; takes still get what waits.
  void Complete() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool Completed() {
    std::lock_guard lock(mu_);
    return done_;
  }
  size_t Size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  const size_t capacity_;
  bool done_ = false;
};

}  // namespace Pylonar::Sys
