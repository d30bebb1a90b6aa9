// The seeded generator and the number conversions of the rules.
#include "main/play/adventure/adv_rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/play/adventure/adv_math.h"

namespace Pylonar::Play {
namespace {

// The pinned draws of seed 0 fail on a change to the shifts, the output factor or the cut in
// NextInt, which would also change every seeded result.
TEST(AdvRng, KnownSequenceAndSeeding) {
  AdvRng zero(0);
  EXPECT_EQ(zero.State(), AdvRng::SeedMix);
  std::vector<int> draws;
  for (int i = 0; i < 5; ++i) draws.push_back(zero.NextInt(100));
  EXPECT_EQ(draws, (std::vector<int>{5, 33, 65, 48, 56}));

  // The one seed that would make the state 0 gives 1; any other is XORed in.
  EXPECT_EQ(AdvRng(AdvRng::SeedMix).State(), 1u);
  EXPECT_EQ(AdvRng(12345).State(), 12345u ^ AdvRng::SeedMix);

  AdvRng a(77), b(77), one(9);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(a.NextU64(), b.NextU64());
    // With n = 1 the product stays below 1, so the cut must give 0.
    EXPECT_EQ(one.NextInt(1), 0);
    const double d = one.NextDouble();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
}

TEST(AdvRng, ClockSeedKeepsLow62BitsOfTicks) {
  // 1970-01-01 is 621355968000000000 ticks after 0001-01-01.
  EXPECT_EQ(AdvRng::ClockSeed(0, 0), 621355968000000000ull);
  // The boot time enters by XOR. The tick count is below 2^62, so the mask leaves it whole.
  EXPECT_EQ(AdvRng::ClockSeed(5, 0), 621355968000000000ull ^ 5u);
  // Half the maximum is 2^62 - 1; adding the epoch passes 2^62, so the bound holds only through
  // the mask.
  EXPECT_LT(AdvRng::ClockSeed(0, std::numeric_limits<int64_t>::max() / 2), 1ull << 62);
}

TEST(AdvMath, RoundingAndSaturation) {
  struct Case {
    double v;
    int32_t trunc, round;
  };
  // The halves 2.5 and 3.5 round to the even 2 and 4, and 2147483648 is one above INT32_MAX.
  const Case cases[] = {
      {2.5, 2, 2},       {3.5, 3, 4},   {-2.5, -2, -2}, {-0.7, 0, -1},
      {2147483648.0, INT32_MAX, INT32_MAX}, {1e300, INT32_MAX, INT32_MAX}, {-1e300, INT32_MIN, INT32_MIN},
      {std::nan(""), 0, 0}, {std::numeric_limits<double>::infinity(), INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdvTrunc(c.v), c.trunc) << c.v;
    EXPECT_EQ(AdvRound(c.v), c.round) << c.v;
  }
  // The sum is made in 64 bits, so the overflow is seen before the cast.
  EXPECT_EQ(AdvAdd(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(AdvAdd(INT32_MIN, -1), INT32_MIN);
}

}  // namespace
}  // namespace Pylonar::Play
