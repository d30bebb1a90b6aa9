// Number conversions shared by the adventure's rules: every double that becomes a whole
// number goes through one of these, so that no out-of-range cast is ever made.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "main/base/whole_numbers.h"

namespace Pylonar::Play {

// A double cut toward zero into an int32: 2^31 and above give INT32_MAX, below -2^31
// INT32_MIN, NaN 0.
inline int32_t AdvTrunc(double v) { return Base::SaturatingInt32(v); }

// A double rounded to the nearest whole number, halves to even, into an int32 with the same
// saturation as AdvTrunc.
inline int32_t AdvRound(double v) { return Base::RoundHalfEvenInt32(v); }

// Saturating additions for the counters of the state, which a foreign document may bring in
// at their limit.
inline int32_t AdvAdd(int32_t a, int64_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}

}  // namespace Pylonar::Play
