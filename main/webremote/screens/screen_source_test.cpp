// The protocol-neutral screen against a recording gateway and a counting encoder: size tables,
// chunks, the first key frame, pause and resume, a failed encoder, the screen's life.
#include "main/webremote/screens/screen_source.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "main/webremote/screens/screen_source_rig.h"
#include "main/webremote/screens/screen_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Tests::WaitUntil;

// Each row is a view, a scale, whether the link is relayed, and the wanted size and percent.
// Relayed, 1600 x 900 at 1.5 shrinks by 0.8 to 1280 x 720, and the percent shrinks with it, 150 to
// 120. Direct, 1922 x 1083 at 1.125 becomes 1920 x 1082, and 112.5 % comes out as 112. A view of 0
// x 0 falls back to 1280 x 720.
TEST(ScreenSizes, DesiredEncodedAndScaleTables) {
  struct Case {
    int32_t w, h;
    double scale;
    bool relayed;
    ScreenSource::Desired want;
  } cases[] = {
      {0, 0, 1, false, {1280, 720, 100}},     {5000, 3000, 2, false, {3840, 2160, 200}},
      {2560, 1440, 2, true, {1280, 720, 100}}, {2560, 1440, 2, false, {2560, 1440, 200}},
      {600, 400, 1, false, {640, 480, 100}},  {1922, 1083, 1.125, false, {1920, 1082, 112}},
      {800, 600, 9, false, {800, 600, 300}},  {1600, 900, 1.5, true, {1280, 720, 120}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScreenSource::DesiredFor(c.w, c.h, c.scale, c.relayed), c.want)
        << c.w << "x" << c.h << " at " << c.scale << (c.relayed ? " relayed" : "");
  // Odd sides round down to even, 1921 to 1920, and the floor of 2 catches a side of 1, which
  // would otherwise become 0.
  EXPECT_EQ(ScreenSource::EncodeSize(1, 1), std::make_pair(2, 2));
  EXPECT_EQ(ScreenSource::EncodeSize(1921, 1081), std::make_pair(1920, 1080));
  EXPECT_EQ(ScreenSource::ClampScale(0.5), 1.0);
  // The scale itself is kept up to 4, while the table above shows the desktop percent stopping at
  // 300.
  EXPECT_EQ(ScreenSource::ClampScale(6), 4.0);

  Rig rig(false);
  // A size with a zero side is dropped whole: no size message goes out and no encoder starts.
  rig.screen->SetFrameSize(0, 600);
  EXPECT_TRUE(rig.gateway.Of(ScreenSource::SizeKind).empty());
  EXPECT_EQ(rig.coder->Starts(), 0);
  rig.screen->Resize(1000, 800, 2.5);
  rig.screen->Resize(1000, 800, 0);
  EXPECT_EQ(rig.screen->Scale(), 2.5) << "a scale of 0 keeps the last one";
  EXPECT_EQ(rig.screen->DesiredSize(), (ScreenSource::Desired{1000, 800, 250}));
}

TEST(ScreenChunks, OnePacketUpTo61440BytesAndTheKeyBitOnEveryChunk) {
  // One byte more than a chunk holds, so the last two lengths split into 61 440 and 1. The factor
  // 7 gives 256 different values in a row, so a shifted or repeated piece shows up in the joined
  // bytes.
  std::vector<uint8_t> data(61'441);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    size_t length;
    bool key;
    // 6 is first and last chunk in one, and the key bit makes it 7. Split in two, the pair is 2
    // and 4, or 3 and 5 for a key frame. An empty packet has no chunk to carry a flag.
    std::vector<uint8_t> flags;
  } cases[] = {{61'440, false, {6}}, {61'440, true, {7}}, {61'441, false, {2, 4}}, {61'441, true, {3, 5}}, {0, true, {}}};
  for (const auto& c : cases) {
    const auto chunks = ScreenSource::Chunks(0x01020304, data.data(), c.length, 9, 0x1122334455667788LL, c.key);
    ASSERT_EQ(chunks.size(), c.flags.size()) << c.length;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto& k = chunks[i];
      // 61 440 data bytes and the 18 of the header.
      ASSERT_LE(k.size(), 61'458u);
      EXPECT_EQ(k[0], 8);
      EXPECT_EQ(std::vector<uint8_t>(k.begin() + 1, k.begin() + 5), (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_EQ(k[5], c.flags[i]) << c.length << " chunk " << i;
      EXPECT_EQ(std::vector<uint8_t>(k.begin() + 6, k.begin() + 10), (std::vector<uint8_t>{0, 0, 0, 9}));
      EXPECT_EQ(k[10], 0x11);
      // The stamp fills bytes 10 to 17 and is written as given, so the division by 10 has to
      // happen before `Chunks`.
      EXPECT_EQ(k[17], 0x88);
      joined.insert(joined.end(), k.begin() + 18, k.end());
    }
    EXPECT_EQ(joined, std::vector<uint8_t>(data.begin(), data.begin() + c.length));
  }
}

TEST(ScreenStream, NothingGoesOutBeforeTheFirstKeyFrameAndAResumeStartsWithOne) {
  Rig rig(false);
  rig.Size(640, 480);
  // A decoder can't begin with a packet that builds on earlier pictures, so these three are
  // dropped. Of five packets, two go out.
  for (int i = 0; i < 3; ++i) rig.coder->Packet(500, false);
  rig.coder->Packet(500, true);
  rig.coder->Packet(500, false);
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return rig.gateway.Chunks() == 2; }));
  {
    std::lock_guard lock(rig.gateway.mu);
    EXPECT_EQ(rig.gateway.chunks[0][5], 7) << "the first packet out is the key frame";
    // Byte 9 is the low byte of the packet number. The dropped packets used up no number.
    EXPECT_EQ(rig.gateway.chunks[0][9], 1) << "numbered from 1";
    EXPECT_EQ(rig.gateway.chunks[1][9], 2);
  }
  // The pump pushes only what was drawn.
  rig.screen->PumpOnce();
  // The rig calls `Init` but not `Start`, and the test runs the pump's rounds by hand, so the
  // copies can be counted exactly.
  rig.screen->MarkDirty();
  rig.screen->PumpOnce();
  EXPECT_EQ(rig.screen->copies.load(), 2) << "the start marks the frame dirty, then one drawing";

  rig.screen->SetPaused(true);
  EXPECT_FALSE(rig.screen->Encoding());
  rig.screen->MarkDirty();
  rig.screen->PumpOnce();
  EXPECT_EQ(rig.screen->copies.load(), 2) << "a paused screen pushes nothing";
  // The coder counts over all its sessions, so the count before the resume is the base for the
  // comparison below.
  const int keys = rig.coder->KeyFrames();
  rig.screen->SetPaused(false);
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] {
    return rig.coder->Starts() == 2 && rig.screen->Encoding() && rig.gateway.Of(ScreenSource::StreamKind).size() == 2;
  }));
  EXPECT_GT(rig.coder->KeyFrames(), keys) << "the new encoder is asked for a key frame";
  // The wait for a key frame begins again with the new session: this packet is dropped, and the
  // total ends at 3, not 4.
  rig.coder->Packet(500, false);
  rig.coder->Packet(500, true);
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return rig.gateway.Chunks() == 3; }));
  std::lock_guard lock(rig.gateway.mu);
  EXPECT_EQ(rig.gateway.chunks[2][5], 7) << "after the resume the stream begins with a key frame";
}

TEST(ScreenStream, AnEncoderThatFailsLeavesTheScreenOpenWithAnError) {
  Rig rig(false);
  rig.coder->fail = true;
  rig.screen->SetFrameSize(800, 600);
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return !rig.gateway.Of(ScreenSource::ErrorKind).empty(); }));
  EXPECT_NE(rig.gateway.Of(ScreenSource::ErrorKind)[0]["message"].get<std::string>().find("no encoder here"),
            std::string::npos);
  EXPECT_FALSE(rig.screen->Finished());
  rig.coder->fail = false;
  // The failed start was not counted by the coder, so the rig waits for a first start here.
  rig.Size(1024, 768);
  EXPECT_EQ(rig.coder->startWidth, 1024);
}

TEST(ScreenLife, DisposeStopsOnceAndTheThreadsLetTheScreenGo) {
  // Built without the rig, whose destructor disposes the screen itself, since the counts have to
  // be read between the steps.
  auto coder = std::make_shared<CountingCoder>();
  RecordingGateway gateway;
  auto screen = std::make_shared<BareScreen>(coder);
  screen->Init(gateway.Setup(false));
  screen->Start();
  ASSERT_TRUE(gateway.sent.WaitUntil([&] { return !gateway.Of(ScreenSource::StatusKind).empty(); }));
  screen->SetFrameSize(320, 240);
  ASSERT_TRUE(gateway.sent.WaitUntil([&] { return screen->Encoding() && !gateway.Of(ScreenSource::StreamKind).empty(); }));
  std::weak_ptr<BareScreen> weak = screen;
  screen->Dispose();
  screen->Dispose();
  EXPECT_EQ(screen->stops.load(), 1);
  EXPECT_FALSE(screen->Encoding());
  screen.reset();
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, 10000)) << "a thread still holds the screen";
  // Read only after the last reference has gone, when no thread of the screen can start or stop an
  // encoder.
  std::lock_guard lock(coder->mu);
  EXPECT_EQ(coder->stops, coder->starts);
}

}  // namespace
}  // namespace Pylonar::Web
