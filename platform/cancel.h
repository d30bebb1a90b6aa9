// Calling off work that runs on another thread: a CancelSource is a flag that its copies share
// (the thread doing the work holds one, whoever may call it off holds another), which a wait on
// it ends early for, and OperationCancelled is what work raises when it stops because it was
// called off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/clock.h"

namespace Pylonar::Sys {

// An operation that was given up because its caller (or a newer operation) called it off.
class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("The operation was cancelled.") {}
  explicit OperationCancelled(const std::string& what) : std::runtime_error(what) {}
};

// A cancellation flag shared by its copies, which may be linked to a parent's: a source made
// over `parent` is cancelled as soon as the parent says so. Cancelling wakes every wait on it;
// a parent's cancellation is seen when a wait ends.
class CancelSource {
 public:
  CancelSource() = default;
  explicit CancelSource(std::function<bool()> parent) : parent_(std::move(parent)) {}

  void Cancel() const {
    {
      std::lock_guard lock(state_->m);
      state_->cancelled = true;
    }
    state_->cv.notify_all();
  }
  bool IsCancelled() const { return state_->cancelled.load() || (parent_ && parent_()); }
  // The flag as a function, for work that takes only a question (linked to the parent too).
  std::function<bool()> Token() const {
    return [state = state_, parent = parent_] { return state->cancelled.load() || (parent && parent()); };
  }

  // Waits `ms` of the process clock (the test clock in tests); false when cancelled first.
  bool Wait(int64_t ms) const {
    if (IsCancelled()) return false;
    auto fired = std::make_shared<bool>(false);
    auto state = state_;
    auto timer = GetClock().Schedule(ms, 0, [state, fired] {
      {
        std::lock_guard lock(state->m);
        *fired = true;
      }
      state->cv.notify_all();
    });
    std::unique_lock lock(state->m);
    state->cv.wait(lock, [&] { return *fired || state->cancelled.load(); });
    lock.unlock();
    timer->Cancel();
    return !IsCancelled();
  }

  // Waits `ms` of real time, whatever the process clock is (a pace that a test's clock does not
  // drive); false when cancelled first.
  bool WaitReal(int64_t ms) const {
    std::unique_lock lock(state_->m);
    return !state_->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state_->cancelled.load(); });
  }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex m;
    std::condition_variable cv;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::function<bool()> parent_;
};

}  // namespace Pylonar::Sys
