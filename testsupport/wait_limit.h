// How long the tests wait for an event before they fail. A wait ends on its event, so only a
// failing one runs to its limit; a busy machine (a CI runner beside other work, a packager's
// build) can take many times as long as a quiet one to start a program or schedule a peer's
// thread. Every limit of the waiting helpers is therefore a figure times one scale for the whole
// suite, PYLONAR_TEST_TIME_SCALE (a number of at least 1, 1 when unset), and so is ctest's own
// limit of each test (cmake/PylonarTestTime.cmake). A wait that names no figure of its own
// waits WaitLimitMs: half of its test program's own limit, so that a wait its fault prevents
// fails in words while the test still runs, and at most LongestWaitMs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace Pylonar::Tests {

// The longest default wait, before the suite's scale: what a program that runs without a
// limit of its own (by hand) waits.
inline constexpr int64_t LongestWaitMs = 120'000;

// The test program's own limit before the scale (ctest's TIMEOUT of its tests, which the test
// main is told), in ms; 0 while none is known.
inline std::atomic<int64_t> g_ownLimitMs{0};
inline int64_t OwnLimitMs() { return g_ownLimitMs.load(std::memory_order_relaxed); }

// The default wait of a test program whose own limit is `ownLimitMs` (0 for none), before the
// suite's scale: half of that limit, at most LongestWaitMs.
constexpr int64_t DefaultWaitMs(int64_t ownLimitMs) {
  return ownLimitMs > 0 ? std::min(LongestWaitMs, ownLimitMs / 2) : LongestWaitMs;
}

// WaitLimitMs reads as the default wait (DefaultWaitMs of this program's own limit) wherever a
// number of milliseconds is taken.
struct DefaultWait {
  operator int64_t() const { return DefaultWaitMs(OwnLimitMs()); }
};
inline constexpr DefaultWait WaitLimitMs{};

// The scale a setting of PYLONAR_TEST_TIME_SCALE gives: a number of at least 1, written in
// digits with at most one decimal point (as ctest's side reads it too); 1 for none, a smaller
// number or anything else.
inline double ParseTimeScale(const char* text) {
  if (text == nullptr || *text == '\0') return 1;
  bool point = false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.' && !point) {
      point = true;
    } else if (*c < '0' || *c > '9') {
      return 1;
    }
  }
  const double v = std::strtod(text, nullptr);
  if (!(v >= 1) || v > 1000) return 1;
  return v;
}

// The suite's scale, read once per test program.
inline double TimeScale() {
  static const double scale = ParseTimeScale(std::getenv("PYLONAR_TEST_TIME_SCALE"));
  return scale;
}

// A limit of `ms` on a quiet machine, as this run waits it.
inline int64_t Scaled(int64_t ms) { return ms <= 0 ? ms : static_cast<int64_t>(static_cast<double>(ms) * TimeScale()); }

// The same for the standard library's waits (a future's or a condition variable's wait_for):
// `limit` on a quiet machine, as this run waits it.
template <class Rep, class Period>
std::chrono::milliseconds ScaledLimit(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::milliseconds(Scaled(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
}
inline std::chrono::milliseconds ScaledLimit(DefaultWait) { return std::chrono::milliseconds(Scaled(WaitLimitMs)); }

}  // namespace Pylonar::Tests
