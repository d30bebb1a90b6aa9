// The deadline of a blocking wait that the kernel times: a future's or a condition variable's
// wait_until, shared by several waits in a row. A thread blocked there wakes only by the steady
// clock itself, which no test clock can move, so such a deadline is taken here and nowhere else
// in the program; every other time-out reads Sys::TickMs() (platform/clock.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

namespace Pylonar::Sys {

inline std::chrono::steady_clock::time_point WaitDeadline(int64_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Whether every one of `futures` is ready within `ms`, one deadline for them all.
inline bool WaitAll(const std::vector<std::shared_future<void>>& futures, int64_t ms) {
  const auto until = WaitDeadline(ms);
  for (const auto& f : futures)
    if (f.wait_until(until) != std::future_status::ready) return false;
  return true;
}

}  // namespace Pylonar::Sys
