// The fake clock with a count of the timer runs it has made. A test that advances the clock
// and sees the count unchanged knows that nothing fell due, without waiting for work a timer
// would have started on another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Tests {

// Installs itself as the process-wide clock over `fake` for its scope (then `fake` again).
class CountingClock final : public Sys::Clock {
 public:
  explicit CountingClock(FakeClock& fake) : fake_(fake) { Sys::SetClock(this); }
  ~CountingClock() override { Sys::SetClock(&fake_); }
  CountingClock(const CountingClock&) = delete;
  CountingClock& operator=(const CountingClock&) = delete;

  int64_t TickMs() override { return fake_.TickMs(); }
  int64_t UnixMs() override { return fake_.UnixMs(); }
  std::unique_ptr<Sys::Timer> Schedule(int64_t delayMs, int64_t periodMs, std::function<void()> fn) override {
    return fake_.Schedule(delayMs, periodMs, [this, fn = std::move(fn)] {
      ++runs_;
      fn();
    });
  }
  void SleepMs(int64_t ms) override { fake_.SleepMs(ms); }

  // Timer runs so far, of timers scheduled through this clock.
  uint64_t Runs() const { return runs_.load(); }

 private:
  FakeClock& fake_;
  std::atomic<uint64_t> runs_{0};
};

}  // namespace Pylonar::Tests
