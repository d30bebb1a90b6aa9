// Doubles made whole numbers without undefined casts: every conversion of a computed or read
// double into an int32 goes through one of these.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace Pylonar::Base {

// Cut toward zero: 2^31 and above give INT32_MAX, below -2^31 INT32_MIN, NaN 0.
inline int32_t SaturatingInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// floor(v + 0.5), with the same saturation: 2.5 gives 3, -2.5 gives -2.
inline int32_t RoundHalfUpInt32(double v) { return SaturatingInt32(std::floor(v + 0.5)); }

}  // namespace Pylonar::Base
