// The program's two clocks and its timers, behind one replaceable object so that tests can
// drive time by hand (see testsupport/fake_clock.h).
//
// - TickMs(): milliseconds of a steady clock since an arbitrary start. For time-outs,
//   staleness and back-off within one run.
// - UnixMs(): wall-clock milliseconds since 1970-01-01 UTC. For times that are stored or sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Pylonar::Sys {

// A scheduled callback. Destroying the handle cancels it.
class Timer {
 public:
  virtual ~Timer() = default;
  // After Cancel returns the callback does not start again and is not running, unless
  // Cancel was called from inside the callback itself.
  virtual void Cancel() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t TickMs() = 0;
  virtual int64_t UnixMs() = 0;
  // Runs `fn` once after `delayMs`, then every `periodMs` when `periodMs` > 0. The system
  // clock runs callbacks on its own timer thread, one at a time: keep them short and post
  // long work elsewhere.
  virtual std::unique_ptr<Timer> Schedule(int64_t delayMs, int64_t periodMs, std::function<void()> fn) = 0;
  // Blocks the calling thread for `ms` of this clock's time.
  virtual void SleepMs(int64_t ms) = 0;
};

// The process-wide clock: the system clock unless a test replaced it.
Clock& GetClock();
// Replaces the process-wide clock; nullptr restores the system clock. The caller keeps
// ownership and must restore the clock before destroying its own.
void SetClock(Clock* clock);

// The system clock itself, whatever the process-wide clock is.
Clock& SystemClock();

inline int64_t TickMs() { return GetClock().TickMs(); }
inline int64_t UnixMs() { return GetClock().UnixMs(); }

// Nanoseconds of the steady clock itself, whatever the process-wide clock is. For measuring
// short spans of real work below a millisecond (frame pacing, encode and queue latencies,
// an animation's frames), never for time-outs or schedules, which tests drive through the
// clock above.
int64_t MeasureNs();

}  // namespace Pylonar::Sys
