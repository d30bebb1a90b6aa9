// The figures of the browser video as tables: rate and size by link and quality, the
// congestion steps down and the pacing steps up, and the chunks of one frame.
#include "main/webremote/video/video_rules.h"

#include <gtest/gtest.h>

namespace Pylonar::Web::Video {
namespace {

// On a relayed link high and normal share 1200 kbit/s, even with lanFast set. The empty and the
// unknown word must land on the normal figures, 1200 and 12000.
TEST(VideoRulesTest, BitrateByLinkAndQuality) {
  struct Case {
    const char* word;
    bool relayed, lanFast;
    int32_t kbps;
  } cases[] = {
      {"high", true, true, 1200},   {"", true, false, 1200},     {"low", true, false, 600},
      {"high", false, true, 50000}, {"normal", false, true, 30000}, {"low", false, true, 8000},
      {"high", false, false, 20000}, {"whatever", false, false, 12000}, {"low", false, false, 3000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bitrate(QualityOf(c.word), c.relayed, c.lanFast), c.kbps) << c.word << c.relayed << c.lanFast;
  EXPECT_EQ(FrameRate(true), 30);
  EXPECT_EQ(FrameRate(false), 60);
}

// A relayed size is fitted into 1280 x 720: 1000 x 3000 would shrink to 240 x 720, and the least
// width of 320 then applies. Odd sides lose a pixel, so 1001 x 501 becomes 1000 x 500, and an
// unknown 0 x 0 viewport gives 1920 x 1080. Every monitor over a relay follows the viewport, not
// the wide size.
TEST(VideoRulesTest, OutputSizeFollowsTheViewportTheRelayAndTheWideRule) {
  const Size wide{2560, 1440};
  struct Case {
    int32_t monitor;
    bool relayed;
    Size viewport, out;
  } cases[] = {
      {0, true, {3840, 2160}, {1280, 720}},  {0, false, {300, 200}, {320, 240}},
      {0, false, {1921, 1081}, {1920, 1080}}, {0, false, {0, 0}, {1920, 1080}},
      {0, true, {1000, 3000}, {320, 720}},   {-1, false, {800, 600}, wide},
      {-1, true, {800, 600}, {800, 600}},    {0, true, {1001, 501}, {1000, 500}},
  };
  for (const auto& c : cases) {
    const Size got = OutputSize(c.monitor, c.relayed, c.viewport, wide);
    EXPECT_EQ(got, c.out) << c.viewport.width << "x" << c.viewport.height << " relayed " << c.relayed << ": "
                          << got.width << "x" << got.height;
  }
  // The wide rule sets only a lower bound, so 5120 x 2880 passes unchanged. Without it the second
  // size counts and has an upper bound too, which cuts the same figures to 4096 x 2304.
  EXPECT_EQ(WideSize(true, {1000, 600}, {}), (Size{1280, 720}));
  EXPECT_EQ(WideSize(true, {5120, 2880}, {}), (Size{5120, 2880}));
  EXPECT_EQ(WideSize(false, {5120, 2880}, {5120, 2880}), (Size{4096, 2304}));
  EXPECT_EQ(WideSize(false, {}, {1000, 500}), (Size{1280, 720}));
  EXPECT_EQ(WideSize(false, {}, {}), (Size{4096, 2304}));
}

TEST(VideoRulesTest, CongestionStepsDownToTheFloorAndPacingBackToTheTarget) {
  auto steps = [](int32_t from, bool relayed) {
    std::vector<int32_t> seen;
    // Each step starts from the last result, so the rounding down carries on: 8000 gives 5333,
    // then 3555 and 2370. The next would be 1580 and stops at the floor of 2000.
    for (int32_t k = from, i = 0; i < 6; ++i) seen.push_back(k = Lowered(k, relayed));
    return seen;
  };
  EXPECT_EQ(steps(12000, false), (std::vector<int32_t>{8000, 5333, 3555, 2370, 2000, 2000}));
  EXPECT_EQ(steps(1200, true), (std::vector<int32_t>{800, 533, 355, 300, 300, 300}));
  // 8000 gains a quarter, 2000, while 11000 would reach 13750 and is capped at 12000. Relayed, a
  // quarter of 300 is only 75, so the least step of 100 applies.
  EXPECT_EQ(Raised(2000, 12000, false), 2500);
  EXPECT_EQ(Raised(8000, 12000, false), 10000);
  EXPECT_EQ(Raised(11000, 12000, false), 12000);
  EXPECT_EQ(Raised(300, 1200, true), 400);
  // 600 kbit/s is 75 000 bytes a second, a third of which is below the 64 KiB minimum. 12000
  // kbit/s is 1 500 000 bytes a second, a third being 500 000.
  EXPECT_EQ(BacklogLimit(600), 65536);
  EXPECT_EQ(BacklogLimit(12000), 500000);
}

TEST(VideoRulesTest, AFrameGoesOutInChunksWithItsFlagsNumberAndStamp) {
  std::vector<uint8_t> frame(130000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  const auto chunks = Chunks(frame.data(), frame.size(), 0x01020304, -2, true);
  ASSERT_EQ(chunks.size(), 3u);
  // 130 000 bytes make two full chunks and a rest of 7120, so a first, a middle and a last chunk
  // are seen. The key bit is on all three: 0x03 adds the first bit, 0x05 the last bit.
  EXPECT_EQ(chunks[0][1], 0x03);
  EXPECT_EQ(chunks[1][1], 0x01);
  EXPECT_EQ(chunks[2][1], 0x05);
  EXPECT_EQ(chunks[0].size(), ChunkHeader + ChunkData);
  EXPECT_EQ(chunks[2].size(), ChunkHeader + 130000 - 2 * ChunkData);
  std::vector<uint8_t> joined;
  for (const auto& c : chunks) {
    EXPECT_EQ(c[0], ChunkKind);
    EXPECT_EQ((std::vector<uint8_t>(c.begin() + 2, c.begin() + 6)), (std::vector<uint8_t>{1, 2, 3, 4}));
    // The stamp of -2 shows that the sign survives: in 64-bit two's complement, high byte first,
    // it is seven bytes of FF and then FE.
    EXPECT_EQ((std::vector<uint8_t>(c.begin() + 6, c.begin() + 14)),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    joined.insert(joined.end(), c.begin() + ChunkHeader, c.end());
  }
  EXPECT_EQ(joined, frame);
  const uint8_t one = 9;
  const auto single = Chunks(&one, 1, 1, 0, false);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0][1], 0x06);
  EXPECT_TRUE(Chunks(nullptr, 0, 1, 0, true).empty());
}


// Ticks of the pacing loop without hold from a given rate: the rates it sets, until it stops.
std::vector<int32_t> Climb(int32_t from, int32_t ceiling, bool relayed) {
  std::vector<int32_t> seen;
  PaceIn in;
  in.relayed = relayed;
  in.kbps = from;
  in.ceiling = ceiling;
  in.fps = 30;
  for (int tick = 1; tick <= 20; ++tick) {
    in.now = tick * 2000;
    const PaceOut out = PaceStep(in);
    if (out.kbps == in.kbps) break;
    seen.push_back(in.kbps = out.kbps);
  }
  return seen;
}

TEST(VideoRulesTest, PacingClimbsToTheCeilingAndHoldsAfterACut) {
  // The last step is cut short by the ceiling: 19531 plus a quarter would pass 20000, as 976 plus
  // 244 would pass 1200.
  EXPECT_EQ(Climb(8000, 20000, false), (std::vector<int32_t>{10000, 12500, 15625, 19531, 20000}));
  EXPECT_EQ(Climb(300, 1200, true), (std::vector<int32_t>{400, 500, 625, 781, 976, 1200}));
  EXPECT_TRUE(Climb(12000, 12000, false).empty());
  EXPECT_EQ(SendRate(1'000'000), 4000);

  // Relayed: a tick with a backlog cut holds the rate and drops to 15 fps; the link gets 30
  // back only after more than 20 s without a held tick (a still-backlogged tick holds too).
  PaceIn in;
  in.relayed = true;
  in.kbps = 800;
  in.ceiling = 1200;
  in.fps = 30;
  in.now = 100'000;
  in.cuts = 1;
  PaceOut out = PaceStep(in);
  EXPECT_EQ(out.kbps, 800);
  EXPECT_EQ(out.fps, 15);
  EXPECT_EQ(out.lastHold, 100'000);
  // The tick at 102 000 is still backlogged and stamps a new hold, so the calm counts from there.
  // 122 000 is exactly 20 s later and stays at 15 fps; 124 000 is past it and gets 30.
  struct Tick {
    int64_t at;
    bool backlogged;
    int32_t fps;
  } ticks[] = {{102'000, true, 15}, {104'000, false, 15}, {122'000, false, 15}, {124'000, false, 30}};
  in.cuts = 0;
  for (const auto& t : ticks) {
    in.now = t.at;
    in.backlogged = t.backlogged;
    in.fps = out.fps;
    in.lastHold = out.lastHold;
    in.kbps = out.kbps;
    out = PaceStep(in);
    EXPECT_EQ(out.fps, t.fps) << t.at;
  }
  // Loss-report cuts hold the rate too; the frame rate is the relay's business only.
  in = PaceIn{};
  in.kbps = 9000;
  in.ceiling = 20000;
  in.fps = 60;
  in.recentlyCut = true;
  EXPECT_EQ(PaceStep(in).kbps, 9000);
  in.recentlyCut = false;
  in.cuts = 2;
  EXPECT_EQ(PaceStep(in).fps, 60);
}

TEST(VideoRulesTest, LossReportsSetTheParityAndCutTheRate) {
  // A cut for loss needs both a sixth lost and 60 datagrams: 10 of 60 cuts, 9 of 60 does not, and
  // 59 of 59 raises the parity to 80 without a cut. A single failure cuts even with a total of 0,
  // and the empty report must give 25 despite its zero total.
  struct Case {
    LossReport r;
    int32_t parity;
    bool cuts;
  } cases[] = {
      {{100, 13, 0}, 80, false}, {{100, 7, 0}, 50, false}, {{100, 6, 0}, 25, false}, {{0, 0, 1}, 80, true},
      {{0, 0, 0}, 25, false},    {{10, 0, 4}, 80, true},   {{10, 0, 3}, 50, true},   {{59, 59, 0}, 80, false},
      {{60, 10, 0}, 80, true},   {{60, 9, 0}, 80, false},  {{600, 100, 0}, 80, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WantedParity(c.r), c.parity) << c.r.total << "/" << c.r.lost << "/" << c.r.failed;
    EXPECT_EQ(LossCuts(c.r), c.cuts) << c.r.total << "/" << c.r.lost << "/" << c.r.failed;
  }
  EXPECT_EQ(LossCut(5000), 4000);
  EXPECT_EQ(LossCut(4000), 4000);
  EXPECT_EQ(LossCut(20000), 15000);
  EXPECT_EQ(LossCut(3000), 3000);  // a cut never raises a rate the backlog already lowered

  // The parity rises at once and falls in one step after more than 10 s without a bad report.
  LossAdapter a;
  EXPECT_EQ(a.Parity(), 25);
  EXPECT_EQ(a.Report({100, 13, 0}, 1000).parityAfter, 80);
  // 11 000 is exactly 10 s after the bad report at 1000, which is not yet more than 10 s, so the
  // parity stays. The same edge separates 25 000 from 25 001 after the bad report at 15 000.
  EXPECT_EQ(a.Report({100, 0, 0}, 11'000).parityAfter, 80);
  EXPECT_EQ(a.Report({100, 7, 0}, 15'000).parityAfter, 80);  // bad again: the 10 s start over
  EXPECT_EQ(a.Report({100, 0, 0}, 25'000).parityAfter, 80);
  EXPECT_EQ(a.Report({100, 0, 0}, 25'001).parityAfter, 25);
  // A cut holds the pacing for 6 s.
  EXPECT_FALSE(a.RecentlyCut(25'001));
  EXPECT_TRUE(a.Report({0, 0, 1}, 30'000).cut);
  EXPECT_TRUE(a.RecentlyCut(35'999));
  EXPECT_FALSE(a.RecentlyCut(36'000));
}

TEST(VideoRulesTest, CodecCandidatesEndWithH264) {
  auto resting = [](std::set<int32_t> r) { return [r](int32_t c) { return r.count(c) > 0; }; };
  // In game mode the viewer's words decide and hevcUsable has no effect, as the empty list shows.
  // Outside it hevcUsable brings in HEVC even for a viewer that lists only AV1, and AV1 is not
  // offered.
  struct Case {
    const char* what;
    CodecChoice choice;
    std::set<int32_t> bad, rest;
    std::vector<int32_t> codecs;
  } cases[] = {
      {"game mode, both", {true, false, {Av1Word, HevcWord}, false}, {}, {}, {2, 1, 0}},
      {"a friend decodes only HEVC", {true, false, {HevcWord}, false}, {}, {}, {1, 0}},
      {"AV1 resting", {true, false, {Av1Word, HevcWord}, false}, {}, {2}, {1, 0}},
      {"HEVC bad", {true, false, {Av1Word, HevcWord}, false}, {1}, {}, {2, 0}},
      {"secure frames", {true, true, {Av1Word, HevcWord}, false}, {}, {}, {0}},
      {"empty list", {true, false, {}, true}, {}, {}, {0}},
      {"desktop with HEVC", {false, false, {Av1Word}, true}, {}, {}, {1, 0}},
      {"desktop without", {false, false, {Av1Word, HevcWord}, false}, {}, {}, {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(CodecCandidates(c.choice, c.bad, resting(c.rest)), c.codecs) << c.what;

  // The first row meets every condition and each later row breaks exactly one, so a check that
  // gets lost fails on its own row.
  struct Hevc {
    int32_t monitor;
    bool relayed, secure;
    int32_t width;
    bool library, off, usable;
  } hevc[] = {
      {-1, false, false, 2560, true, false, true}, {0, false, false, 2560, true, false, false},
      {-1, true, false, 2560, true, false, false}, {-1, false, true, 2560, true, false, false},
      {-1, false, false, 0, true, false, false},   {-1, false, false, 2560, false, false, false},
      {-1, false, false, 2560, true, true, false},
  };
  for (const auto& h : hevc)
    EXPECT_EQ(HevcUsable(h.monitor, h.relayed, h.secure, h.width, h.library, h.off), h.usable)
        << h.monitor << h.relayed << h.secure << h.width << h.library << h.off;
}

}  // namespace
}  // namespace Pylonar::Web::Video
