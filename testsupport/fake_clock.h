// A clock that moves only when the test moves it. Install it with ScopedFakeClock; timers
// scheduled on it fire inside Advance, on the test's thread, in due order. A test that waits
// for another thread to schedule or cancel a timer waits with WaitForTimers, woken by the
// scheduling itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "testsupport/events.h"

namespace Pylonar::Tests {

class FakeClock final : public Sys::Clock {
 public:
  explicit FakeClock(int64_t tickMs = 1'000'000, int64_t unixMs = 1'767'225'600'000 /* 2026-01-01 */);
  ~FakeClock() override;

  int64_t TickMs() override;
  int64_t UnixMs() override;
  std::unique_ptr<Sys::Timer> Schedule(int64_t delayMs, int64_t periodMs, std::function<void()> fn) override;
  // Advances the clock by `ms` (firing due timers) instead of blocking.
  void SleepMs(int64_t ms) override;

  // Moves both clocks forward by `ms`, firing every timer that falls due on the way.
  void Advance(int64_t ms);
  // Sets the wall clock alone (the steady clock never goes back).
  void SetUnixMs(int64_t unixMs);
  // Number of timers still scheduled.
  size_t PendingTimers();
  // Whether a timer falls due exactly `ms` from now (a sleep another thread has just begun);
  // given `by`, only a timer that thread scheduled counts (one thread's sleep among others of
  // the same length).
  bool TimerDueIn(int64_t ms, std::optional<std::thread::id> by = std::nullopt);
  // Waits until `pred` holds or `timeoutMs` passes; true when it held. `pred` is checked at
  // the start and again each time a timer is scheduled, fires or is cancelled and each time the
  // clock moves, so it may read PendingTimers and TimerDueIn (and whatever the scheduling thread
  // changed before it scheduled).
  bool WaitForTimers(const std::function<bool()>& pred, int64_t timeoutMs = WaitLimitMs) const;

 private:
  struct Entry {
    int64_t period;
    std::function<void()> fn;
    std::thread::id by;  // the thread that scheduled it
  };
  class FakeTimer;
  void Cancel(uint64_t id);

  std::recursive_mutex mu_;
  int64_t tick_;
  int64_t unix_;
  uint64_t nextId_ = 0;
  std::multimap<int64_t, uint64_t> queue_;
  std::map<uint64_t, Entry> entries_;
  std::shared_ptr<bool> alive_;
  EventCount changes_;  // raised at each change of the timers or of the clock
};

// Installs a FakeClock as the process-wide clock for the scope.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(int64_t tickMs = 1'000'000, int64_t unixMs = 1'767'225'600'000);
  ~ScopedFakeClock();
  FakeClock& operator*() { return clock_; }
  FakeClock* operator->() { return &clock_; }

 private:
  FakeClock clock_;
};

}  // namespace Pylonar::Tests
