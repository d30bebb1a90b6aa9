// Waiting in tests for what another thread does, woken by the doing itself (a condition
// variable, no polling).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

// A flag that one thread opens and others wait on. It stays open once opened.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool IsOpen() const {
    std::lock_guard lock(mu_);
    return open_;
  }
  // Waits until it is open.
  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  // Waits until it is open or `timeoutMs` (times the suite's scale) passes; true when it is open.
  bool WaitFor(int64_t timeoutMs = WaitLimitMs) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(Scaled(timeoutMs)), [this] { return open_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

// A count that threads raise and tests wait on, woken by each raise.
class EventCount {
 public:
  void Add(int n = 1) {
    {
      std::lock_guard lock(mu_);
      count_ += n;
    }
    cv_.notify_all();
  }
  int Value() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  // Waits until the count reaches `n` or `timeoutMs` (times the suite's scale) passes; true
  // when it did.
  bool WaitFor(int n, int64_t timeoutMs = WaitLimitMs) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(Scaled(timeoutMs)), [&] { return count_ >= n; });
  }
  // Waits until the count reaches `n` or `deadline` passes (a deadline is not scaled again).
  bool WaitFor(int n, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return count_ >= n; });
  }
  // Waits until `pred` holds or `timeoutMs` (times the suite's scale) passes; true when it held. `pred` is checked at
  // the start and again after each raise, with this count's lock released, so it may take the
  // locks of the code that raises (and a raise between two checks is never missed). Raise the
  // count wherever what `pred` reads changes.
  bool WaitUntil(const std::function<bool()>& pred, int64_t timeoutMs = WaitLimitMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
    for (;;) {
      const int seen = Value();
      if (pred()) return true;
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, end, [&] { return count_ != seen; })) {
        lock.unlock();
        return pred();
      }
    }
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace Pylonar::Tests
