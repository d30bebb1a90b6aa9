// How long the tests wait for an event before they fail. A wait ends on its event, so only a
// failing one runs to its limit; a busy machine (a CI runner beside other work, a packager's
// build) can take many times as long as a quiet one to start a program or schedule a peer's
// thread. Every limit of the waiting helpers is therefore a figure times one scale for the whole
// suite, PYLONAR_TEST_TIME_SCALE (a number of at least 1, 1 when unset), and a wait that names no
// figure of its own waits WaitLimitMs, which is generous as it is.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace Pylonar::Tests {

// The limit of a wait for something that is to happen, before the suite's scale.
inline constexpr int64_t WaitLimitMs = 120'000;

// The scale a setting of PYLONAR_TEST_TIME_SCALE gives: a number of at least 1; 1 for none, a
// smaller number or anything that is not a number.
inline double ParseTimeScale(const char* text) {
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 1) || v > 1000) return 1;
  return v;
}

// The suite's scale, read once per test program.
inline double TimeScale() {
  static const double scale = ParseTimeScale(std::getenv("PYLONAR_TEST_TIME_SCALE"));
  return scale;
}

// A limit of `ms` on a quiet machine, as this run waits it.
inline int64_t Scaled(int64_t ms) { return ms <= 0 ? ms : static_cast<int64_t>(static_cast<double>(ms) * TimeScale()); }

}  // namespace Pylonar::Tests
