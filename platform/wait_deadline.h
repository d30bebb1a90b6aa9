// The deadline of a blocking wait that the kernel times: a future's or a condition variable's
// wait_until, shared by several waits in a row. A thread blocked there wakes only by the steady
// clock itself, which no test clock can move, so such a deadline is taken here and nowhere else
// in the program; every other time-out reads Sys::TickMs() (platform/clock.h).
#pragma once

#include <chrono>
#include <cstdint>

namespace Pylonar::Sys {

inline std::chrono::steady_clock::time_point WaitDeadline(int64_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace Pylonar::Sys
