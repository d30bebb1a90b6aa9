#include "rdp/pacing.h"

#include <gtest/gtest.h>

using namespace Pylonar::Rdp;

TEST(FrameCap, Clamping) {
  const std::pair<int, int> cases[] = {{5, 10}, {1, 10}, {9, 10}, {10, 10}, {30, 30},
                                       {60, 60}, {61, 60}, {0, 0}, {-3, 0}};
  for (auto [in, out] : cases) EXPECT_EQ(ClampFrameCap(in), out) << in;
}

TEST(FrameCap, PauseSpacesFramesOnePeriodApart) {
  // First frame: nothing to wait for.
  EXPECT_EQ(PacePauseUs(30, 0, 1000000), 0);
  // Cap off: never waits.
  EXPECT_EQ(PacePauseUs(0, 1000000, 1000001), 0);
  // Period of cap 30 is 33 333 us; a frame 10 ms after the last release waits the rest.
  EXPECT_EQ(PacePauseUs(30, 1000000, 1010000), 23333);
  // A frame 50 ms after the last release goes at once.
  EXPECT_EQ(PacePauseUs(30, 1000000, 1050000), 0);
  // Frames every 10 ms: each release is one period after the previous one.
  uint64_t last = 0;
  uint64_t now = 5000000;
  std::vector<uint64_t> releases;
  for (int i = 0; i < 6; ++i) {
    const int64_t pause = PacePauseUs(30, last, now);
    last = now + static_cast<uint64_t>(pause);
    releases.push_back(last);
    now = last + 10000;
  }
  for (size_t i = 1; i < releases.size(); ++i) EXPECT_EQ(releases[i] - releases[i - 1], 33333u);
  // A release time far in the future (clock jump) never waits longer than one period.
  EXPECT_EQ(PacePauseUs(10, 9000000, 1000000), 100000);
}

TEST(FrameCap, CodecCounterSlots) {
  const std::pair<uint32_t, int> cases[] = {{0, 0},  {3, 1},  {8, 2},  {9, 3},  {13, 3}, {10, 4}, {11, 5},
                                            {14, 6}, {15, 6}, {12, 7}, {1, 7},  {2, 7},  {4, 7},  {99, 7}};
  for (auto [id, slot] : cases) EXPECT_EQ(CodecCounterIndex(id), slot) << id;
}
