// The protocol-neutral screen against a recording gateway and a counting encoder: size tables,
// chunks, the rate under congestion, the first key frame, pause and resume, the clipboard of
// restricted screens.
#include "main/webremote/screens/screen_source.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "main/webremote/screens/screen_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Tests::WaitUntil;

// An encoder that records the calls and delivers the packets a test gives it.
struct CountingCoder final : ScreenCoder {
  std::mutex mu;
  int starts = 0, stops = 0, pushes = 0, keyFrames = 0;
  std::vector<int32_t> rates;
  std::vector<std::pair<int32_t, int32_t>> resizes;
  int32_t startKbps = 0, startFps = 0, startWidth = 0, startHeight = 0;
  uint32_t startFlags = 0;
  FrameFn fn = nullptr;
  void* user = nullptr;
  bool fail = false;
  int live = 0;

  Handle Start(int32_t w, int32_t h, int32_t fps, int32_t kbps, uint32_t flags, FrameFn f, void* u,
               std::string* error) override {
    std::lock_guard lock(mu);
    if (fail) {
      *error = "no encoder here";
      return nullptr;
    }
    ++starts;
    startWidth = w, startHeight = h, startFps = fps, startKbps = kbps, startFlags = flags, fn = f, user = u;
    return &live;
  }
  void Stop(Handle) override {
    std::lock_guard lock(mu);
    ++stops;
  }
  void Push(Handle, const uint8_t*, int32_t, int32_t) override {
    std::lock_guard lock(mu);
    ++pushes;
  }
  void SetBitrate(Handle, int32_t kbps) override {
    std::lock_guard lock(mu);
    rates.push_back(kbps);
  }
  void KeyFrame(Handle) override {
    std::lock_guard lock(mu);
    ++keyFrames;
  }
  void Resize(Handle, int32_t w, int32_t h) override {
    std::lock_guard lock(mu);
    resizes.emplace_back(w, h);
  }
  bool Hardware(Handle) override { return false; }
  int Starts() {
    std::lock_guard lock(mu);
    return starts;
  }
  int KeyFrames() {
    std::lock_guard lock(mu);
    return keyFrames;
  }
  void Packet(size_t size, bool key, int64_t stamp = 1000) {
    std::vector<uint8_t> data(size, 0x5A);
    fn(user, data.data(), static_cast<uint32_t>(data.size()), key ? 1 : 0, stamp);
  }
};

// A protocol side that has nothing to connect to.
class BareScreen final : public ScreenSource {
 public:
  using ScreenSource::ScreenSource;
  using ScreenSource::ClipboardToBrowser;
  using ScreenSource::MarkDirty;
  using ScreenSource::SendCursor;
  using ScreenSource::SetFrameSize;
  bool IsVnc() const override { return false; }
  void Pointer(const std::string&, const std::string&, double, double) override {}
  void Wheel(int32_t, bool) override {}
  void Key(const std::string&, const std::string&, bool) override {}
  void TypeText(const std::string&) override {}
  void ReleaseKeys() override {}
  void CtrlAltDel() override {}
  void PutClipboard(const std::string&) override {}
  std::atomic<int> copies{0}, stops{0};

 protected:
  std::string Label() const override { return "TEST"; }
  void Run() override {}
  void CopyFrame(uint8_t*, int32_t, int32_t) override { ++copies; }
  void Stop() override { ++stops; }
  void Refit() override {}
};

struct Rig {
  std::shared_ptr<CountingCoder> coder = std::make_shared<CountingCoder>();
  RecordingGateway gateway;
  std::shared_ptr<BareScreen> screen = std::make_shared<BareScreen>(coder);
  explicit Rig(bool relayed, bool grant = false) { screen->Init(gateway.Setup(relayed, grant)); }
  ~Rig() {
    // The screen's threads still use the gateway until they have let go of the screen.
    screen->Dispose();
    std::weak_ptr<BareScreen> weak = screen;
    screen.reset();
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, 10000));
  }
  // A source size, and the encoder that follows it.
  void Size(int32_t w, int32_t h, int starts = 1) {
    screen->SetFrameSize(w, h);
    // A start ends with its stream message, after the encoder is held, resized and asked for a
    // key frame.
    EXPECT_TRUE(gateway.sent.WaitUntil([&] {
      return coder->Starts() >= starts && screen->Encoding() && gateway.Of(ScreenSource::StreamKind).size() >= static_cast<size_t>(starts);
    }));
  }
};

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
  EXPECT_EQ(ScreenSource::EncodeSize(1, 1), std::make_pair(2, 2));
  EXPECT_EQ(ScreenSource::EncodeSize(1921, 1081), std::make_pair(1920, 1080));
  EXPECT_EQ(ScreenSource::ClampScale(0.5), 1.0);
  EXPECT_EQ(ScreenSource::ClampScale(6), 4.0);

  Rig rig(false);
  rig.screen->SetFrameSize(0, 600);
  EXPECT_TRUE(rig.gateway.Of(ScreenSource::SizeKind).empty());
  EXPECT_EQ(rig.coder->Starts(), 0);
  rig.screen->Resize(1000, 800, 2.5);
  rig.screen->Resize(1000, 800, 0);
  EXPECT_EQ(rig.screen->Scale(), 2.5) << "a scale of 0 keeps the last one";
  EXPECT_EQ(rig.screen->DesiredSize(), (ScreenSource::Desired{1000, 800, 250}));
}

TEST(ScreenChunks, OnePacketUpTo61440BytesAndTheKeyBitOnEveryChunk) {
  std::vector<uint8_t> data(61'441);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    size_t length;
    bool key;
    std::vector<uint8_t> flags;
  } cases[] = {{61'440, false, {6}}, {61'440, true, {7}}, {61'441, false, {2, 4}}, {61'441, true, {3, 5}}, {0, true, {}}};
  for (const auto& c : cases) {
    const auto chunks = ScreenSource::Chunks(0x01020304, data.data(), c.length, 9, 0x1122334455667788LL, c.key);
    ASSERT_EQ(chunks.size(), c.flags.size()) << c.length;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto& k = chunks[i];
      ASSERT_LE(k.size(), 61'458u);
      EXPECT_EQ(k[0], 8);
      EXPECT_EQ(std::vector<uint8_t>(k.begin() + 1, k.begin() + 5), (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_EQ(k[5], c.flags[i]) << c.length << " chunk " << i;
      EXPECT_EQ(std::vector<uint8_t>(k.begin() + 6, k.begin() + 10), (std::vector<uint8_t>{0, 0, 0, 9}));
      EXPECT_EQ(k[10], 0x11);
      EXPECT_EQ(k[17], 0x88);
      joined.insert(joined.end(), k.begin() + 18, k.end());
    }
    EXPECT_EQ(joined, std::vector<uint8_t>(data.begin(), data.begin() + c.length));
  }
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
    seen.push_back(rig.screen->Kbps());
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
  EXPECT_EQ(rig.screen->Kbps(), 300);
  std::vector<int32_t> raised;
  for (int i = 0; i < 8; ++i) {
    rig.screen->MonitorOnce();
    raised.push_back(rig.screen->Kbps());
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
    seen.push_back(rig.screen->Kbps());
    rig.gateway.buffered = 0;
    rig.coder->Packet(100, false);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{4000, 2666, 1777, 1500, 1500}));
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return rig.gateway.Chunks() == 11; }));
}

TEST(ScreenStream, NothingGoesOutBeforeTheFirstKeyFrameAndAResumeStartsWithOne) {
  Rig rig(false);
  rig.Size(640, 480);
  for (int i = 0; i < 3; ++i) rig.coder->Packet(500, false);
  rig.coder->Packet(500, true);
  rig.coder->Packet(500, false);
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] { return rig.gateway.Chunks() == 2; }));
  {
    std::lock_guard lock(rig.gateway.mu);
    EXPECT_EQ(rig.gateway.chunks[0][5], 7) << "the first packet out is the key frame";
    EXPECT_EQ(rig.gateway.chunks[0][9], 1) << "numbered from 1";
    EXPECT_EQ(rig.gateway.chunks[1][9], 2);
  }
  // The pump pushes only what was drawn.
  rig.screen->PumpOnce();
  rig.screen->MarkDirty();
  rig.screen->PumpOnce();
  EXPECT_EQ(rig.screen->copies.load(), 2) << "the start marks the frame dirty, then one drawing";

  rig.screen->SetPaused(true);
  EXPECT_FALSE(rig.screen->Encoding());
  rig.screen->MarkDirty();
  rig.screen->PumpOnce();
  EXPECT_EQ(rig.screen->copies.load(), 2) << "a paused screen pushes nothing";
  const int keys = rig.coder->KeyFrames();
  rig.screen->SetPaused(false);
  ASSERT_TRUE(rig.gateway.sent.WaitUntil([&] {
    return rig.coder->Starts() == 2 && rig.screen->Encoding() && rig.gateway.Of(ScreenSource::StreamKind).size() == 2;
  }));
  EXPECT_GT(rig.coder->KeyFrames(), keys) << "the new encoder is asked for a key frame";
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
  rig.Size(1024, 768);
  EXPECT_EQ(rig.coder->startWidth, 1024);
}

TEST(ScreenClipboard, ARestrictedScreenNeverSendsTheHostsClipboard) {
  for (bool restricted : {false, true}) {
    Rig rig(false, restricted);
    rig.screen->ClipboardToBrowser("from the host");
    rig.screen->SendClipboard();
    rig.screen->ClipboardToBrowser(std::string(1'048'577, 'x'));  // too long: not even kept
    rig.screen->SendClipboard();
    const auto sent = rig.gateway.Of(ScreenSource::ClipboardKind);
    if (restricted) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 3u);
      for (const auto& m : sent) EXPECT_EQ(m["text"], "from the host");
    }
  }
}

TEST(ScreenCursor, HiddenDefaultOrAPngUpTo256Pixels) {
  Rig rig(false);
  const std::vector<uint8_t> small(2 * 3 * 4, 0xFF), wide(300 * 2 * 4, 0xFF);
  rig.screen->SendCursor(nullptr, 0, 0, 4, 5, true);
  rig.screen->SendCursor(nullptr, 0, 0, 0, 0, false);
  rig.screen->SendCursor(&small, 2, 3, 1, 1, false);
  rig.screen->SendCursor(&wide, 300, 2, 1, 1, false);
  const auto sent = rig.gateway.Of(ScreenSource::CursorKind);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (Json{{"type", "cursor"}, {"id", 7}, {"x", 4}, {"y", 5}, {"hidden", true}}));
  EXPECT_FALSE(sent[1].contains("image")) << "the default arrow";
  EXPECT_FALSE(sent[1].contains("hidden"));
  EXPECT_EQ(sent[2]["image"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u) << "a PNG in Base64";
  EXPECT_FALSE(sent[3].contains("image")) << "wider than 256 pixels";
}

TEST(ScreenLife, DisposeStopsOnceAndTheThreadsLetTheScreenGo) {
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
  std::lock_guard lock(coder->mu);
  EXPECT_EQ(coder->stops, coder->starts);
}

}  // namespace
}  // namespace Pylonar::Web
