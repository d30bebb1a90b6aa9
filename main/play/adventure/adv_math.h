// Number conversions shared by the adventure's rules: every double that becomes a whole
// number goes through one of these, so that no out-of-range cast is ever made.
#pragma once

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>

namespace Pylonar::Play {

// A double cut toward zero into an int32: 2^31 and above give INT32_MAX, below -2^31
// INT32_MIN, NaN 0.
inline int32_t AdvTrunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A double rounded to the nearest whole number, halves to even, into an int32 with the same
// saturation as AdvTrunc.
inline int32_t AdvRound(double v) {
  if (std::isnan(v)) return 0;
  const int mode = std::fegetround();
  if (mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  if (mode != FE_TONEAREST) std::fesetround(mode);
  return AdvTrunc(r);
}

// Saturating additions for the counters of the state, which a foreign document may bring in
// at their limit.
inline int32_t AdvAdd(int32_t a, int64_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}

}  // namespace Pylonar::Play
