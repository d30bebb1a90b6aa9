// Probe bursts, driven by the fake clock.
#include <gtest/gtest.h>

#include "main/link/udp/link_probe.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Tests {
namespace {

using Link::LinkProbe;

struct Recorded {
  std::vector<int> packetsPerFrame;
  std::vector<int64_t> frameTimes;
  int64_t lastPacketTime = 0;
};

Recorded Record(int64_t kbps, int64_t ms, const std::string& pattern, FakeClock& clock, int id = 3) {
  Recorded r;
  const int64_t start = clock.TickMs();
  auto result = LinkProbe::Burst(id, kbps, ms, pattern, [&](const uint8_t* p, size_t n) {
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(p[0], 0xD9);
    EXPECT_EQ(p[1], id);
    const int frame = (p[2] << 8) | p[3];
    const int index = (p[4] << 8) | p[5];
    const int count = (p[6] << 8) | p[7];
    if (index == 0) {
      r.packetsPerFrame.push_back(count);
      int64_t t = 0;
      for (int b = 0; b < 8; ++b) t = (t << 8) | p[8 + b];
      r.frameTimes.push_back(t);
    }
    EXPECT_EQ(frame, static_cast<int>(r.packetsPerFrame.size()) - 1);
    r.lastPacketTime = clock.TickMs() - start;
    for (size_t i = 16; i < n; ++i) ASSERT_EQ(p[i], 0);
  });
  int64_t packets = 0;
  for (int c : r.packetsPerFrame) packets += c;
  EXPECT_EQ(result.first, packets * 1024);
  EXPECT_EQ(result.second, static_cast<int32_t>(r.packetsPerFrame.size()));
  return r;
}

TEST(LinkProbe, NeutralPatternAtLowRateSendsOnePacketPerFrameForOneSecond) {
  ScopedFakeClock clock;
  auto r = Record(480, 1000, "neutral", *clock);
  ASSERT_EQ(r.packetsPerFrame.size(), 60u) << "frames 0 to 59";
  for (int c : r.packetsPerFrame) EXPECT_EQ(c, 1);
  EXPECT_EQ(r.frameTimes[1], 16);
  EXPECT_EQ(r.frameTimes[59], 983);
}

TEST(LinkProbe, PeriodicPeaksArePacedAndSmallFramesAreNot) {
  ScopedFakeClock clock;
  auto r = Record(20'000, 40, LinkProbe::PeriodicPeaks, *clock);
  ASSERT_GE(r.packetsPerFrame.size(), 2u);
  EXPECT_EQ(r.packetsPerFrame[0], 326);
  EXPECT_EQ(r.packetsPerFrame[1], 25);
  // 326 packets at 2.5 times 20 Mbit/s take about 53 ms instead of leaving at once.
  ScopedFakeClock again;
  auto one = Record(20'000, 1, LinkProbe::PeriodicPeaks, *again);
  EXPECT_GE(one.lastPacketTime, 50);
  EXPECT_LE(one.lastPacketTime, 56);
}

TEST(LinkProbe, TheSameIdRateAndPatternGiveTheSameFrameSizes) {
  ScopedFakeClock clock;
  auto a = Record(8000, 500, LinkProbe::RandomPeaks, *clock, 5);
  auto b = Record(8000, 500, LinkProbe::RandomPeaks, *clock, 5);
  EXPECT_EQ(a.packetsPerFrame, b.packetsPerFrame);
  auto spike = Record(8000, 100, LinkProbe::StartSpike, *clock, 5);
  EXPECT_GT(spike.packetsPerFrame[0], 4 * spike.packetsPerFrame[1]);
}

TEST(LinkProbe, TheStopTestEndsTheBurst) {
  ScopedFakeClock clock;
  int frames = 0;
  auto r = LinkProbe::Burst(1, 480, 10'000, "", [&](const uint8_t*, size_t) { ++frames; },
                            [&] { return frames >= 5; });
  EXPECT_EQ(r.second, 5);
}

}  // namespace
}  // namespace Pylonar::Tests
