// The bit rate against congestion: its admission of the encoder's packets on its own, then
// through a screen over a counting encoder and a recording gateway.
#include "main/webremote/screens/screen_rate.h"

#include "main/webremote/screens/screen_source_rig.h"
#include "main/webremote/video/video_rules.h"

namespace Pylonar::Web {
namespace {

// Congestion begins past the backlog limit, not at it, and ends below a quarter of the lowered
// rate's limit, not at it; meanwhile only key frames go; nothing goes before the first one.
TEST(ScreenRateAdmission, TheLimitAndItsQuarter) {
  ScreenRate rate;
  rate.Start(false);
  const int64_t limit = Video::BacklogLimit(ScreenRate::DirectKbps);
  EXPECT_FALSE(rate.Packet(false, 0).queue) << "before the first key frame";
  EXPECT_TRUE(rate.Packet(true, 0).queue);
  const auto at = rate.Packet(false, limit);
  EXPECT_TRUE(at.queue);
  EXPECT_FALSE(at.lowered) << "at the limit";
  const auto past = rate.Packet(false, limit + 1);
  EXPECT_FALSE(past.queue);
  EXPECT_TRUE(past.lowered);
  EXPECT_EQ(rate.Kbps(), 4000);
  const int64_t quarter = Video::BacklogLimit(4000) / 4;
  EXPECT_FALSE(rate.Packet(false, quarter).queue) << "waiting for a key frame";
  EXPECT_FALSE(rate.Raise(0).has_value()) << "still congested at a quarter of the limit";
  EXPECT_TRUE(rate.Packet(true, quarter - 1).queue);
  EXPECT_EQ(rate.TakePeriod(), (std::pair<int32_t, int32_t>{6, 1}));
  EXPECT_FALSE(rate.Raise(1).has_value()) << "a period with a congestion raises nothing";
  const auto up = rate.Raise(0);
  ASSERT_TRUE(up.has_value()) << "calm below the quarter";
  EXPECT_GT(*up, 4000);
  EXPECT_LE(*up, ScreenRate::DirectKbps);
}

TEST(ScreenRate, RelayedStartsAt1200AndCongestionStepsDownToTheFloor) {
  Rig rig(true);
  rig.Size(1600, 900);
  EXPECT_EQ(rig.coder->startKbps, 1200);
  EXPECT_EQ(rig.coder->startFps, 20);
  EXPECT_EQ(rig.coder->startFlags, 9u);
  EXPECT_EQ(rig.coder->resizes, (std::vector<std::pair<int32_t, int32_t>>{{1280, 720}}));
  const auto started = rig.gateway.Of(ScreenSource::StreamKind);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (Json{{"type", "stream"}, {"id", 7}, {"width", 1600}, {"height", 900}, {"relayed", true},
                              {"bitrate", 1200}}));

  rig.coder->Packet(1000, true);
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return rig.gateway.Chunks() == 1; }));
  // Each congestion, once the channel has drained in between, takes a third off.
  std::vector<int32_t> seen;
  for (int step = 0; step < 5; ++step) {
    const int keysBefore = rig.coder->KeyFrames();
    rig.gateway.buffered = 10'000'000;
    rig.coder->Packet(1000, false);  // dropped, and the rate steps down
    rig.coder->Packet(1000, false);  // still congested: no second step
    seen.push_back(rig.screen->Rate().Kbps());
    EXPECT_EQ(rig.coder->KeyFrames(), keysBefore + 1);
    rig.gateway.buffered = 0;
    rig.coder->Packet(1000, false);  // drained, but waiting for a key frame
    rig.coder->Packet(1000, true);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{800, 533, 355, 300, 300}));
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return rig.gateway.Chunks() == 6; }));
  EXPECT_EQ(rig.gateway.Chunks(), 6u) << "only the key frames after each congestion went out";

  // Calm periods raise it again by 100 kbit/s or a quarter, up to where it started; the period
  // that saw congestion does not.
  rig.screen->MonitorOnce();
  EXPECT_EQ(rig.screen->Rate().Kbps(), 300);
  std::vector<int32_t> raised;
  for (int i = 0; i < 8; ++i) {
    rig.screen->MonitorOnce();
    raised.push_back(rig.screen->Rate().Kbps());
  }
  EXPECT_EQ(raised, (std::vector<int32_t>{400, 500, 625, 781, 976, 1200, 1200, 1200}));
}

TEST(ScreenRate, DirectStartsAt6000AndNeverGoesBelow1500) {
  Rig rig(false);
  rig.Size(1600, 900);
  EXPECT_EQ(rig.coder->startKbps, 6000);
  EXPECT_EQ(rig.coder->startFps, 30);
  EXPECT_TRUE(rig.coder->resizes.empty()) << "only relayed screens are scaled down";
  rig.coder->Packet(100, true);
  std::vector<int32_t> seen;
  for (int step = 0; step < 5; ++step) {
    rig.gateway.buffered = 10'000'000;
    rig.coder->Packet(100, true);  // a key frame still goes out
    seen.push_back(rig.screen->Rate().Kbps());
    rig.gateway.buffered = 0;
    rig.coder->Packet(100, false);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{4000, 2666, 1777, 1500, 1500}));
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return rig.gateway.Chunks() == 11; }));
}

}  // namespace
}  // namespace Pylonar::Web
