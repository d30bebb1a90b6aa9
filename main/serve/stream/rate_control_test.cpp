/*
 * Drives RateControl and RfiMap with made-up times and numbers, without a session, a clock or the
 * native library. The rate tests set public fields directly, then play messages, reports or ticks
 * and check the resulting rate, cap or size. State carries over from one check to the next inside
 * a test, so the order of the lines matters, and a changed constant in the controller shifts the
 * later values too.
 */
#include "main/serve/stream/rate_control.h"

#include <gtest/gtest.h>

#include "main/serve/stream/rfi_map.h"

namespace Pylonar::Companion {

TEST(RateControl, CutsHoldAndTheIncreaseFollowTheRateTable) {
  RateControl r;
  r.TargetKbps = 20000;
  r.CurrentKbps = 10000;
  r.StartCap = false;
  const int64_t t = 1'000'000;
  r.LowerTo(2 * r.CurrentKbps / 3, t);  // a backlog cut
  EXPECT_EQ(r.CurrentKbps, 6666);
  EXPECT_EQ(r.RecoveryKbps, 8500);
  EXPECT_EQ(r.HoldUntil, t + 45000);
  std::vector<int32_t> seen;
  for (int i = 1; i <= 5; ++i) {
    r.Tick(t + i * 2000, false, 1920, 1080);
    seen.push_back(r.CurrentKbps);
  }
  // The first step is a quarter, 1666; the next would reach 10415 and stops at 8500; then come 5 %
  // steps of 425, 446 and 468.
  EXPECT_EQ(seen, (std::vector<int32_t>{8332, 8500, 8925, 9371, 9839}));
  // After the hold: 25 % steps up to the ceiling.
  r.Tick(t + 50000, false, 1920, 1080);
  EXPECT_EQ(r.CurrentKbps, 9839 + 9839 / 4);
  // Congestion keeps the rate; a cut never goes below the floor.
  const int32_t before = r.CurrentKbps;
  r.Tick(t + 52000, true, 1920, 1080);
  EXPECT_EQ(r.CurrentKbps, before);
  r.LowerTo(10, t + 53000);
  EXPECT_EQ(r.CurrentKbps, 2000);
}

TEST(RateControl, EncoderRateFloorCeilingAndThrottle) {
  RateControl r;
  r.TargetKbps = r.CurrentKbps = 10000;
  r.StartCap = false;
  r.DatagramPath = true;
  EXPECT_EQ(r.EncoderKbps(), 7716);
  r.TargetKbps = r.CurrentKbps = 20000;
  r.DatagramPath = false;
  r.StartCap = true;
  EXPECT_EQ(r.EncoderKbps(), 8000);
  // Half of 1500 is 750, below the 1000 minimum; half of 20000 is above the 2000 and 4500 limits,
  // so those apply.
  struct { int32_t target; bool game; int32_t floor; } floors[] = {{1500, false, 1000}, {20000, false, 2000}, {20000, true, 4500}};
  for (const auto& f : floors) {
    r.TargetKbps = f.target;
    r.GameMode = f.game;
    EXPECT_EQ(r.FloorKbps(), f.floor) << f.target;
  }
  r.GameMode = false;
  r.TargetKbps = 20000;
  r.CurrentKbps = 20000;
  // The start rate is usable, being at least 1000, but lies under the floor of 2000.
  r.StartAt(1500);
  EXPECT_EQ(r.CurrentKbps, 2000);
  r.Chroma444 = true;
  r.TargetKbps = 60000;
  EXPECT_EQ(r.CeilingKbps(), 80000);
  r.TargetKbps = 40000;
  EXPECT_EQ(r.CeilingKbps(), 60000);
  EXPECT_EQ(RateControl::ClampKbps(500), 1000);
  EXPECT_EQ(RateControl::ClampKbps(100000), 80000);
  EXPECT_EQ(RateControl::ClampFps(5), 15);
  EXPECT_EQ(RateControl::ClampFps(300), 240);

  RateControl t;
  t.TargetKbps = t.CurrentKbps = 20000;
  t.Fps = 60;
  t.Throttle(4);
  EXPECT_EQ(t.EffectiveFps(), 30);
  EXPECT_EQ(t.TargetKbps, 12000);
  // Throttle works out the cap from Fps at the time of the call, so Fps changes first: max(60, 90)
  // is 90.
  t.Fps = 120;
  t.Throttle(3);
  EXPECT_EQ(t.EffectiveFps(), 90);
  t.Throttle(2);
  EXPECT_EQ(t.EffectiveFps(), 120);
  EXPECT_EQ(t.TargetKbps, 20000);
}

TEST(RateControl, ParityFollowsTheLossAverageAndRepeatedDropsCut) {
  EXPECT_EQ(RateControl::ParityFor(0.05), 18);
  EXPECT_EQ(RateControl::ParityFor(0.2), 40);
  EXPECT_EQ(RateControl::ParityFor(0), 10);
  RateControl r;
  r.TargetKbps = r.CurrentKbps = 20000;
  int64_t now = 100000;
  auto out = r.OnLoss(100, 20, 0, now, 0);  // average 0.04 -> 16
  EXPECT_TRUE(out.parityChanged);
  EXPECT_EQ(r.FecPercent, 16);
  // The average falls to 0.032, which asks for parity 14, but the last change was 100 ms ago.
  EXPECT_FALSE(r.OnLoss(100, 0, 0, now + 100, 0).parityChanged) << "falling waits a second";
  // The drop raises the average to 0.12 and the parity with it; one drop in the last three reports
  // makes no cut.
  EXPECT_FALSE(r.OnLoss(std::nullopt, std::nullopt, 1, now + 200, 0).cut);
  EXPECT_TRUE(r.OnLoss(std::nullopt, std::nullopt, 1, now + 300, 0).cut) << "two of three reports dropped";
  EXPECT_EQ(r.CurrentKbps, 13333);
}

TEST(RateControl, TheLadderStepsDownWhenStarvedAndBackWhenCalm) {
  RateControl r;
  r.TargetKbps = 20000;
  r.CurrentKbps = 2000;  // starved (at the floor)
  r.StartCap = false;
  r.Fps = 120;
  r.HoldUntil = INT64_MAX;
  r.RecoveryKbps = 2000;
  int64_t now = 1'000'000;
  std::vector<std::string> steps;
  // Starvation is noted on the first tick and a later step takes 12 s, so the five steps fall on
  // ticks 6, 12, 18, 24 and 30.
  for (int i = 0; i < 60 && steps.size() < 5; ++i) {
    now += 2000;
    const auto out = r.Tick(now, true, 1920, 1080);
    if (out.fpsChanged) steps.push_back("cap " + std::to_string(r.AdaptFpsCap));
    if (out.resize) steps.push_back(std::to_string(out.resize->first) + "x" + std::to_string(out.resize->second));
    r.CurrentKbps = 2000;
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"cap 60", "cap 45", "cap 30", "1600x900", "1280x720"}));
  steps.clear();
  r.CurrentKbps = 20000;
  // The way back takes 20 s a step, ten ticks, resolution before frame rate; the frame size passed
  // in stays the full one.
  for (int i = 0; i < 80 && steps.size() < 5; ++i) {
    now += 2000;
    const auto out = r.Tick(now, false, 1920, 1080);
    if (out.fpsChanged) steps.push_back("cap " + std::to_string(r.AdaptFpsCap));
    if (out.resize) steps.push_back(std::to_string(out.resize->first) + "x" + std::to_string(out.resize->second));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"1600x900", "1920x1080", "cap 45", "cap 60", "cap 0"}));
}

TEST(RateControl, GpuScalingStepsAVirtualDisplay) {
  RateControl r;
  int64_t now = 0;
  bool down = false;
  std::optional<std::pair<int32_t, int32_t>> size;
  // The first two calls return none; the third high load in a row makes the step.
  for (int i = 0; i < 3; ++i) size = r.GpuStep(now += 2000, true, 95, 10, 2560, 1440, &down);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, std::make_pair(2200, 1232));
  for (int i = 0; i < 3; ++i) size = r.GpuStep(now += 2000, true, 95, 10, 2560, 1440, &down);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, std::make_pair(1664, 936));
  RateControl small;
  for (int i = 0; i < 3; ++i) size = small.GpuStep(now += 2000, true, 95, 10, 1600, 900, &down);
  EXPECT_EQ(*size, std::make_pair(1376, 768));
  for (int i = 0; i < 3; ++i) size = small.GpuStep(now += 2000, true, 95, 10, 1600, 900, &down);
  EXPECT_FALSE(size) << "the long side would be below 1280";
  EXPECT_FALSE(r.GpuStep(now, true, std::nullopt, 0, 2560, 1440, &down)) << "an unknown load changes nothing";
}

TEST(RfiMapTest, KeepsTheLast256FramesAndFindsByNumber) {
  RfiMap m;
  EXPECT_EQ(m.Find(-5), -1);
  // Numbers 0 to 43 are overwritten by 256 to 299, which leaves 44 as the oldest.
  for (int i = 0; i < 300; ++i) m.Add(i, 1000 + i);
  EXPECT_EQ(m.Find(10), -1);
  EXPECT_EQ(m.Find(44), 1044);
  EXPECT_FALSE(m.Invalidate(nullptr, 44));
  // The pointer is no real session: the unknown frame has to be refused before the native call.
  EXPECT_FALSE(m.Invalidate(reinterpret_cast<void*>(1), 10)) << "a frame out of the ring calls nothing";
  EXPECT_EQ(RfiMap::Status(nullptr), RfiMap::NoInvalidation);
}

}  // namespace Pylonar::Companion
