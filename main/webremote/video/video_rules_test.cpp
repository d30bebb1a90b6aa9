// The figures of the browser video as tables: rate and size by link and quality, the
// congestion steps down and the pacing steps up, and the chunks of one frame.
#include "main/webremote/video/video_rules.h"

#include <gtest/gtest.h>

namespace Pylonar::Web::Video {
namespace {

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
  EXPECT_EQ(WideSize(true, {1000, 600}, {}), (Size{1280, 720}));
  EXPECT_EQ(WideSize(true, {5120, 2880}, {}), (Size{5120, 2880}));
  EXPECT_EQ(WideSize(false, {5120, 2880}, {5120, 2880}), (Size{4096, 2304}));
  EXPECT_EQ(WideSize(false, {}, {1000, 500}), (Size{1280, 720}));
  EXPECT_EQ(WideSize(false, {}, {}), (Size{4096, 2304}));
}

TEST(VideoRulesTest, CongestionStepsDownToTheFloorAndPacingBackToTheTarget) {
  auto steps = [](int32_t from, bool relayed) {
    std::vector<int32_t> seen;
    for (int32_t k = from, i = 0; i < 6; ++i) seen.push_back(k = Lowered(k, relayed));
    return seen;
  };
  EXPECT_EQ(steps(12000, false), (std::vector<int32_t>{8000, 5333, 3555, 2370, 2000, 2000}));
  EXPECT_EQ(steps(1200, true), (std::vector<int32_t>{800, 533, 355, 300, 300, 300}));
  EXPECT_EQ(Raised(2000, 12000, false), 2500);
  EXPECT_EQ(Raised(8000, 12000, false), 10000);
  EXPECT_EQ(Raised(11000, 12000, false), 12000);
  EXPECT_EQ(Raised(300, 1200, true), 400);
  EXPECT_EQ(BacklogLimit(600), 65536);
  EXPECT_EQ(BacklogLimit(12000), 500000);
}

TEST(VideoRulesTest, AFrameGoesOutInChunksWithItsFlagsNumberAndStamp) {
  std::vector<uint8_t> frame(130000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  const auto chunks = Chunks(frame.data(), frame.size(), 0x01020304, -2, true);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0][1], 0x03);
  EXPECT_EQ(chunks[1][1], 0x01);
  EXPECT_EQ(chunks[2][1], 0x05);
  EXPECT_EQ(chunks[0].size(), ChunkHeader + ChunkData);
  EXPECT_EQ(chunks[2].size(), ChunkHeader + 130000 - 2 * ChunkData);
  std::vector<uint8_t> joined;
  for (const auto& c : chunks) {
    EXPECT_EQ(c[0], ChunkKind);
    EXPECT_EQ((std::vector<uint8_t>(c.begin() + 2, c.begin() + 6)), (std::vector<uint8_t>{1, 2, 3, 4}));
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

}  // namespace
}  // namespace Pylonar::Web::Video
