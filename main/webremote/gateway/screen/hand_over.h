// A bounded hand-over queue: adding never waits, taking waits until an item comes or the
// queue is completed. Shared by the browser gateway's transfers and its screens' packets.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace Pylonar::Web {

template <typename T>
class HandOver {
 public:
  explicit HandOver(size_t capacity) : capacity_(capacity) {}
  bool TryAdd(T item) {
    std::lock_guard lock(mu_);
    if (done_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    cv_.notify_one();
    return true;
  }
  std::optional<T> Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void Complete() {
    std::lock_guard lock(mu_);
    done_ = true;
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
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  size_t capacity_;
  bool done_ = false;
};

}  // namespace Pylonar::Web
