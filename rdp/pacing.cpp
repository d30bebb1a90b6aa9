/*
 * Computes the pause that keeps frames under a rate cap, and reads and sleeps on the monotonic
 * clock, which changes of the wall clock do not move.
 */
#include "rdp/pacing.h"

#include <cerrno>
#include <ctime>

namespace Pylonar::Rdp {

int32_t ClampFrameCap(int32_t fps) {
  if (fps <= 0) return 0;
  if (fps < 10) return 10;
  if (fps > 60) return 60;
  return fps;
}

// With a cap of 30 the period is 33333 us: 10000 us after the last release, 23333 remain. A last
// release of 0 means none yet.
int64_t PacePauseUs(int32_t cap, uint64_t lastReleaseUs, uint64_t nowUs) {
  if (cap < 1 || lastReleaseUs == 0) return 0;
  const uint64_t period = 1000000u / static_cast<uint64_t>(cap);
  const uint64_t due = lastReleaseUs + period;
  if (nowUs >= due) return 0;
  const uint64_t left = due - nowUs;
  // Limits the pause to one period if `nowUs` lies before the last release.
  return static_cast<int64_t>(left < period ? left : period);
}

int CodecCounterIndex(uint32_t codecId) {
  switch (codecId) {
    case 0: return 0;
    case 3: return 1;
    case 8: return 2;
    case 9:
    case 13: return 3;
    case 10: return 4;
    case 11: return 5;
    case 14:
    case 15: return 6;
    default: return 7;
  }
}

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  // Keeps 0 free for "no release yet" in PacePauseUs.
  return us == 0 ? 1 : us;
}

void SleepUs(int64_t us) {
  if (us <= 0) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(us / 1000000);
  ts.tv_nsec += static_cast<long>((us % 1000000) * 1000);
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  // The deadline is absolute, so a restart after a signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace Pylonar::Rdp
