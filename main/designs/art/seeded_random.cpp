/*
 * Fills a ring of 55 numbers from the seed in the constructor, then makes each new value by
 * subtracting one slot of the ring from another.
 */
#include "main/designs/art/seeded_random.h"

#include <cstdlib>
#include <limits>

namespace Pylonar::Designs {

namespace {
constexpr int32_t Big = std::numeric_limits<int32_t>::max();
constexpr int32_t Start = 161803398;
}  // namespace

SeededRandom::SeededRandom(int32_t seed) {
  // The lowest int32_t has no positive counterpart, so it counts as Big; seeds n and -n give the
  // same sequence.
  int32_t subtract = seed == std::numeric_limits<int32_t>::min() ? Big : std::abs(seed);
  int32_t mj = Start - subtract, mk = 1;
  seeds_[55] = mj;
  for (int i = 1; i < 55; ++i) {
    int ii = (21 * i) % 55;
    seeds_[size_t(ii)] = mk;
    mk = mj - mk;
    if (mk < 0) mk += Big;
    mj = seeds_[size_t(ii)];
  }
  for (int k = 1; k < 5; ++k)
    for (int i = 1; i < 56; ++i) {
      seeds_[size_t(i)] -= seeds_[size_t(1 + (i + 30) % 55)];
      if (seeds_[size_t(i)] < 0) seeds_[size_t(i)] += Big;
    }
}

int32_t SeededRandom::Next() {
  // Both indices wrap from 55 to 1; slot 0 is never read.
  if (++next_ >= 56) next_ = 1;
  if (++nextp_ >= 56) nextp_ = 1;
  int32_t r = seeds_[size_t(next_)] - seeds_[size_t(nextp_)];
  if (r == Big) --r;
  if (r < 0) r += Big;
  seeds_[size_t(next_)] = r;
  return r;
}

double SeededRandom::NextDouble() { return Next() * (1.0 / Big); }

}  // namespace Pylonar::Designs
