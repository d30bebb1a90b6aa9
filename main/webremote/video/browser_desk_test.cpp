// Browser sessions with their desktop side, end to end on loopback with our own WebRTC peer as
// the browser: the media library capturing a private Xvfb screen, chunks reassembled and
// decoded, input injected through XTest and read back by an X client; and, over a recording
// encoder and a recording injector, the frame gates, the stream controls and the input rules.
#include "main/link/udp/video_assembler.h"
#include "main/webremote/video/browser_desk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <set>

#include "main/base/prefs.h"
#include "main/serve/input/local_input.h"
#include "main/serve/input/owner_keys.h"
#include "main/webremote/game/recording_pads_double.h"
#include "main/webremote/video/test_screen.h"
#include "main/webremote/web_browser_double.h"
#include "main/webremote/web_extras.h"
#include "testsupport/loopback_http.h"
#include "testsupport/av_decoder.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/own_network.h"
#include "platform/process.h"

namespace Pylonar::Web {
namespace {

using BrowserTests::Browser;
using BrowserTests::OfferOf;
using Json = nlohmann::json;
using ::Pylonar::Tests::WaitUntil;
using N = Companion::ScreenStreamNative;

class RecordingEncoder final : public ScreenEncoder {
 public:
  struct Start {
    int32_t monitor;
    Video::Size size;
    int32_t fps, kbps, codec;
    uint32_t flags;
    int64_t at;
  };
  std::mutex mu;
  std::vector<Start> starts;
  std::vector<int64_t> stops;
  std::vector<std::string> calls;
  std::atomic<int> keyFrames{0};
  std::atomic<int32_t> encodedW{1920}, encodedH{1080};
  N::FrameFn fn = nullptr;
  N::PointerFn pointerFn = nullptr;
  void* user = nullptr;

  // Settable answers.
  std::atomic<bool> drawing{true}, screenDrawn{true}, canHevc{false};
  std::set<int32_t> failing;                         // codecs whose start fails
  std::filesystem::path marker;                      // the codec guard's marker, looked at in each start
  std::vector<bool> markerSeen;                      // ... whether it was there
  N::Rect captured{100, 50, 1000, 500};
  std::optional<N::Rect> monitor0;                   // monitor 0's rectangle, else 3840 x 2160
  std::atomic<int> pushes{0};

  Handle Start(int32_t monitor, Video::Size size, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
               N::FrameFn f, void* u, std::string* error) override {
    std::lock_guard lock(mu);
    starts.push_back({monitor, size, fps, kbps, codec, flags, Sys::TickMs()});
    if (!marker.empty()) markerSeen.push_back(std::filesystem::exists(marker));
    if (failing.count(codec)) {
      if (error) *error = "no such encoder";
      return nullptr;
    }
    fn = f;
    user = u;
    return reinterpret_cast<Handle>(starts.size());
  }
  void Stop(Handle) override {
    std::lock_guard lock(mu);
    stops.push_back(Sys::TickMs());
  }
  void SetBitrate(Handle, int32_t kbps) override { Note("kbps " + std::to_string(kbps)); }
  void SetFps(Handle, int32_t fps) override { Note("fps " + std::to_string(fps)); }
  void KeyFrame(Handle) override { ++keyFrames; }
  void Resize(Handle, Video::Size s) override { Note("resize " + std::to_string(s.width) + "x" + std::to_string(s.height)); }
  Video::Size Encoded(Handle) override { return {encodedW.load(), encodedH.load()}; }
  N::Rect Captured(Handle) override {
    std::lock_guard lock(mu);
    return captured;
  }
  void OnPointer(Handle, N::PointerFn f) override {
    std::lock_guard lock(mu);
    pointerFn = f;
  }
  bool Hardware(Handle) override { return false; }
  std::string CaptureName(Handle) override { return "test"; }
  bool CanHevc() override { return canHevc; }
  int MonitorCount() override { return 2; }
  N::Rect MonitorRect(int index) override {
    std::lock_guard lock(mu);
    if (index == 0 && monitor0) return *monitor0;
    return index < 2 ? N::Rect{0, 0, 3840, 2160} : N::Rect{};
  }
  bool Drawing(Handle) override { return drawing; }
  bool ScreenDrawn() override { return screenDrawn; }
  void Push(Handle, const uint8_t*, int32_t, int32_t) override { ++pushes; }
  void PointerShape(int32_t x, int32_t y, const std::vector<uint32_t>& pixels, int32_t w, int32_t h) {
    N::PointerFn f;
    {
      std::lock_guard lock(mu);
      f = pointerFn;
    }
    f(user, x, y, 1, pixels.empty() ? nullptr : pixels.data(), w, h, 1, 2);
  }

  void Frame(size_t bytes, bool key) {
    std::vector<uint8_t> data(bytes, 0x5A);
    fn(user, data.data(), static_cast<uint32_t>(data.size()), key ? 1 : 0, 12340);
  }
  void Packet(const std::vector<uint8_t>& data, int32_t flags) {
    fn(user, data.data(), static_cast<uint32_t>(data.size()), flags, 12340);
  }
  void UseReference(Handle, int32_t slot) override { Note("reference " + std::to_string(slot)); }
  void Pointer(int32_t x, int32_t y, bool visible) {
    N::PointerFn f;
    {
      std::lock_guard lock(mu);
      f = pointerFn;
    }
    f(user, x, y, visible ? 1 : 0, nullptr, 0, 0, 0, 0);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::vector<struct Start> Starts() {
    std::lock_guard lock(mu);
    return starts;
  }

 private:
  void Note(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
};

class RecordingInjector final : public Companion::LocalInput {
 public:
  void Chord(int vk, bool ctrl, bool alt, bool shift, bool win) override {
    Note("chord " + std::to_string(vk) + (ctrl ? " ctrl" : "") + (alt ? " alt" : "") + (shift ? " shift" : "") +
         (win ? " win" : ""));
  }
  void SendKey(int vk, bool down) override { Note("key " + std::to_string(vk) + (down ? " down" : " up")); }
  void Type(const std::string& text) override { Note("type " + text); }
  void Open(const std::string&) override {}
  void Mouse(const std::string& action, const std::string& button, int x, int y, int) override {
    Note("mouse " + action + " " + button + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseRaw(int, int) override { Note("raw"); }
  void Button(const std::string&, bool) override { Note("button"); }
  void Wheel(int notches, bool horizontal) override { Note("wheel " + std::to_string(notches) + (horizontal ? " h" : "")); }
  void LockWorkStation() override {}
  std::string ForegroundName() override { return {}; }
  bool CanOpenInputDesktop() override { return inputDesktop; }
  std::atomic<bool> inputDesktop{true};
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Note(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class BrowserDeskTest : public BrowserTests::BrowserSessionTest {
 protected:
  void TearDown() override {
    BrowserSessionTest::TearDown();
  }
  // A fresh service whose desktop sessions get desks over `n`.
  void Desk(DeskNeighbours n) {
    auto web = Neighbours();
    AddBrowserDesk(web, std::move(n));
    Start(std::move(web));
  }
  // Sends a ping and waits for its pong: everything sent before it has been executed.
  void Barrier(Browser& b) {
    const int n = ++pings_;
    b.Send(Json{{"type", "ping"}, {"n", n}});
    ASSERT_TRUE(WaitUntil(
        [&] {
          const Json pong = b.Last("pong");
          return pong.is_object() && pong.value("n", 0) == n;
        },
        10000));
  }
  int pings_ = 0;
};

// The service's input on the secure desktop, recorded.
class RecordingRoute final : public Companion::SecureRoute {
 public:
  bool Connect() override { return true; }
  bool IsOpen() override { return true; }
  void Dispose() override {}
  void Key(uint16_t vk, bool down, bool extended) override {
    Note("key " + std::to_string(vk) + (extended ? " ext" : "") + (down ? " down" : " up"));
  }
  void Button(int index, bool down) override { Note("button " + std::to_string(index) + (down ? " down" : " up")); }
  void MoveBy(int32_t, int32_t) override { Note("by"); }
  void MoveTo(double x, double y) override { Note("to " + std::to_string(x).substr(0, 4) + "," + std::to_string(y).substr(0, 4)); }
  void Wheel(int notches, bool) override { Note("wheel " + std::to_string(notches)); }
  void Note(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// Frames of the secure desktop: one picture, then nothing until stopped.
class FakeFeed final : public SecureFeed {
 public:
  std::shared_ptr<Companion::SecureRoute> Input() override { return route; }
  void ReleaseModifiers() override { route->Note("modifiers up"); }
  std::shared_ptr<RecordingRoute> route = std::make_shared<RecordingRoute>();
  std::pair<int32_t, int32_t> FrameSize() override { return {1025, 769}; }
  // Like the service's feed, a picture at its own pace until stopped: a picture that comes
  // before the stream is ready for it is dropped, and the next one is taken.
  void Pump(const std::function<void(const uint8_t*, int32_t, int32_t)>& push, int32_t) override {
    std::vector<uint8_t> frame(1024 * 768 * 4, 0x40);
    std::unique_lock lock(mu_);
    while (!stopped_) {
      lock.unlock();
      push(frame.data(), 1024, 768);
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopped_; });
    }
  }
  void StopFrames() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Dispose() override { ++disposed; }
  std::atomic<int> disposed{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

class RecordingService final : public DeskService {
 public:
  std::atomic<bool> usable{false}, disconnected{false}, framesFlow{true};
  std::atomic<int> moves{0}, taken{0}, released{0};
  // What a console move answers; it waits for `moveGate` when one is set.
  std::atomic<int> answer{Attached};
  std::shared_future<void> moveGate;
  std::mutex mu;
  std::vector<std::shared_ptr<FakeFeed>> feeds;

  bool Usable() override { return usable; }
  bool SessionDisconnected() override { return disconnected; }
  int MoveToConsole(std::function<bool()>) override {
    ++moves;
    if (moveGate.valid()) moveGate.wait();
    return answer;
  }
  void ConsoleTaken() override { ++taken; }
  void ReleaseConsole() override { ++released; }
  std::shared_ptr<SecureFeed> OpenSecureFrames(std::function<bool()>) override {
    if (!framesFlow) return nullptr;
    auto feed = std::make_shared<FakeFeed>();
    std::lock_guard lock(mu);
    feeds.push_back(feed);
    return feed;
  }
};

class RecordedDeskTest : public BrowserDeskTest {
 protected:
  void SetUp() override {
    BrowserDeskTest::SetUp();
    guardFolder_ = std::filesystem::temp_directory_path() /
                   ("desk-codecs-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(guardFolder_);
    guard_ = std::make_shared<CodecGuard>(guardFolder_);
    Desk({encoder_, injector_, [] { return std::string("Test PC"); }, guard_, service_, pads_});
  }
  void TearDown() override {
    BrowserDeskTest::TearDown();
    std::filesystem::remove_all(guardFolder_);
  }
  std::shared_ptr<BrowserDesk> DeskOf(const std::shared_ptr<WebRemote::Session>& s) {
    return std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart());
  }
  // A session with the service there and a capture that matches its monitor (so that the
  // pacing only restarts it for what a test changes).
  std::shared_ptr<WebRemote::Session> ServiceReady(Browser& b) {
    service_->usable = true;
    encoder_->monitor0 = encoder_->captured;
    return Ready(b, Json{{"width", 800}, {"height", 600}});
  }
  // One pacing tick; the restart it may start runs on a thread of its own.
  void Tick() { clock_->Advance(BrowserDesk::PaceMs); }
  std::vector<Json> All(Browser& b, const std::string& type) {
    std::lock_guard lock(b.mu);
    std::vector<Json> out;
    for (const auto& m : b.got)
      if (m.value("type", "") == type) out.push_back(m);
    return out;
  }
  std::shared_ptr<WebRemote::Session> Ready(Browser& b, Json hello) {
    auto s = Connect(b, OfferOf(b, "desk"));
    EXPECT_TRUE(s);
    hello["type"] = "hello";
    hello["mode"] = WebRemote::DesktopMode;
    b.Send(hello);
    EXPECT_TRUE(WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
    return s;
  }
  Tests::ScopedFakeClock clock_;
  std::shared_ptr<RecordingEncoder> encoder_ = std::make_shared<RecordingEncoder>();
  std::shared_ptr<RecordingInjector> injector_ = std::make_shared<RecordingInjector>();
  std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
  std::shared_ptr<Game::RecordingPads> pads_ = std::make_shared<Game::RecordingPads>();
  std::filesystem::path guardFolder_;
  std::shared_ptr<CodecGuard> guard_;
};

TEST_F(RecordedDeskTest, FramesWaitForAKeyFrameAndAResizeComesBeforeTheNextOne) {
  Browser b;
  auto s = Ready(b, Json{{"width", 1921}, {"height", 1081}, {"quality", "high"}});
  ASSERT_TRUE(s);
  const auto starts = encoder_->Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].size, (Video::Size{1920, 1080}));
  EXPECT_EQ(starts[0].kbps, 20000);
  EXPECT_EQ(starts[0].fps, 60);
  EXPECT_EQ(starts[0].codec, 0);
  EXPECT_EQ(starts[0].flags, 0x2000u | 0x800u);
  const Json ready = b.Last("hello");
  EXPECT_EQ(ready["name"], "Test PC");
  EXPECT_EQ(ready["width"], 1920);
  EXPECT_EQ(ready["captureWidth"], 1000);
  EXPECT_EQ(ready["codec"], "h264");
  EXPECT_EQ(ready["bitrate"], 20000);
  EXPECT_EQ(ready["monitors"], Json::array({0, 1}));
  EXPECT_EQ(ready["allMonitors"], true);
  EXPECT_EQ(ready["input"], true);
  EXPECT_EQ(ready["gen"], 1);
  // The stream asks its encoder for a key frame as it starts, on its own thread.
  EXPECT_TRUE(WaitUntil([&] { return encoder_->keyFrames.load() >= 1; }));

  encoder_->Frame(500, false);  // before any key frame: dropped
  encoder_->Frame(130000, true);
  encoder_->Frame(10, false);
  ASSERT_TRUE(WaitUntil([&] { return b.Chunks() == 4; }, 10000));
  encoder_->encodedW = 1280;
  encoder_->encodedH = 720;
  encoder_->Frame(20, false);  // a new size: announced, then dropped until a key frame
  encoder_->Frame(30, true);
  ASSERT_TRUE(WaitUntil([&] { return b.Chunks() == 5; }, 10000));
  const Json resize = b.Last("resize");
  EXPECT_EQ(resize["width"], 1280);
  EXPECT_EQ(resize["height"], 720);
  EXPECT_EQ(resize["gen"], 2);
  std::lock_guard lock(b.mu);
  auto flagsAndNumber = [&](size_t i) {
    const auto& c = b.chunks[i];
    return std::make_pair(int{c[1]}, (uint32_t{c[2]} << 24) | (uint32_t{c[3]} << 16) | (uint32_t{c[4]} << 8) | c[5]);
  };
  EXPECT_EQ(flagsAndNumber(0), std::make_pair(0x03, 1u));
  EXPECT_EQ(flagsAndNumber(1), std::make_pair(0x01, 1u));
  EXPECT_EQ(flagsAndNumber(2), std::make_pair(0x05, 1u));
  EXPECT_EQ(flagsAndNumber(3), std::make_pair(0x06, 2u));
  EXPECT_EQ(flagsAndNumber(4), std::make_pair(0x07, 3u));
  EXPECT_EQ(b.chunks[4].size(), Video::ChunkHeader + 30);
  EXPECT_EQ(b.chunks[0][13], 12340 / 10 % 256);
  std::vector<std::string> tail(b.order.end() - 2, b.order.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"resize", "chunk"}));
}

TEST_F(RecordedDeskTest, ThePointerIsReportedAsFractionsOfTheCapturedRectangleWhenItChanges) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  encoder_->Pointer(500, 125, true);
  encoder_->Pointer(500, 125, true);  // unchanged: nothing
  encoder_->Pointer(500, 125, false);
  Barrier(b);
  ASSERT_EQ(b.Count("cursor"), 2u);
  std::lock_guard lock(b.mu);
  std::vector<Json> cursors;
  for (const auto& m : b.got)
    if (m.value("type", "") == "cursor") cursors.push_back(m);
  EXPECT_EQ(cursors[0], (Json{{"type", "cursor"}, {"x", 0.5}, {"y", 0.25}, {"visible", true}}));
  EXPECT_EQ(cursors[1]["visible"], false);
}

TEST_F(RecordedDeskTest, StreamControlsRestartResizeAndRetuneTheEncoder) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "quality"}, {"quality", "high"}});
  b.Send(Json{{"type", "viewport"}, {"width", 1001}, {"height", 701}});
  b.Send(Json{{"type", "monitor"}, {"index", 5}});  // no such monitor
  b.Send(Json{{"type", "monitor"}, {"index", 1}});
  b.Send(Json{{"type", "monitor"}, {"index", -1}});
  b.Send(Json{{"type", "video"}, {"paused", true}});
  b.Send(Json{{"type", "video"}, {"paused", false}});
  b.Send(Json{{"type", "relay"}, {"forced", true}});
  const int keysBefore = encoder_->keyFrames.load();
  b.Send(Json{{"type", "key-frame"}});
  Barrier(b);
  EXPECT_EQ(encoder_->Calls(), (std::vector<std::string>{"kbps 20000", "resize 1000x700"}));
  const auto starts = encoder_->Starts();
  ASSERT_EQ(starts.size(), 5u);
  EXPECT_EQ(starts[1].monitor, 1);
  EXPECT_EQ(starts[1].kbps, 20000);
  EXPECT_EQ(starts[2].monitor, -1);
  EXPECT_EQ(starts[2].size, (Video::Size{4096, 2304}));  // every monitor, no HEVC, no screen size given
  EXPECT_EQ(starts[3].monitor, -1);
  EXPECT_EQ(starts[4].monitor, -1);
  EXPECT_EQ(starts[4].size, (Video::Size{1000, 700}));  // relayed: the viewport, within 1280 x 720
  EXPECT_EQ(starts[4].kbps, 1200);
  EXPECT_EQ(starts[4].fps, 30);
  EXPECT_EQ(starts[4].flags, 0x1u | 0x800u);
  EXPECT_TRUE(s->Relayed());
  EXPECT_GT(encoder_->keyFrames.load(), keysBefore);
  // A stream is never stopped sooner than 1.5 s after its start.
  std::lock_guard lock(encoder_->mu);
  ASSERT_EQ(encoder_->stops.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_GE(encoder_->stops[i] - encoder_->starts[i].at, 1500) << i;
}

TEST_F(RecordedDeskTest, InputIsCheckedClampedAndReleasedAtTheEnd) {
  Browser b;
  auto s = Ready(b, Json{{"width", 1000}, {"height", 500}});
  ASSERT_TRUE(s);
  const Json sent[] = {
      {{"type", "key"}, {"key", "KeyA"}, {"down", true}},
      {{"type", "key"}, {"key", "Bogus"}, {"down", true}},
      {{"type", "key-code"}, {"code", 600}, {"down", true}},
      {{"type", "key-code"}, {"code", 0}, {"down", true}},
      {{"type", "key-code"}, {"code", 0x125}, {"down", true}},
      {{"type", "key-code"}, {"code", 0x125}, {"down", false}},
      {{"type", "key"}, {"key", "F13"}, {"down", false}},  // an up that was never down still goes
      {{"type", "text"}, {"text", std::string(2001, 'a')}},
      {{"type", "text"}, {"text", ""}},
      {{"type", "text"}, {"text", "h\xC3\xA9llo"}},
      {{"type", "wheel"}, {"notches", 100}},
      {{"type", "wheel"}, {"notches", -100}, {"horizontal", true}},
      {{"type", "pointer"}, {"x", 0.5}, {"y", 1.5}},
      {{"type", "pointer"}, {"kind", "drag"}, {"x", 0.5}, {"y", 0.5}},
      {{"type", "pointer"}, {"kind", "down"}, {"button", "x9"}, {"x", 0.5}, {"y", 0.5}},
      {{"type", "pointer"}, {"kind", "down"}, {"button", "right"}, {"x", -3}, {"y", 0}},
      {{"type", "pointer"}, {"kind", "relative"}, {"x", 0.1}, {"y", 0.1}},
      {{"type", "special"}, {"name", "alt-tab"}},
      {{"type", "special"}, {"name", "ctrl-shift-esc"}},
      {{"type", "special"}, {"name", "format-disk"}},
      {{"type", "launch-game"}, {"id", 1}},
  };
  for (const auto& m : sent) b.Send(m);
  Barrier(b);
  EXPECT_EQ(injector_->Calls(), (std::vector<std::string>{
                                    "key 65 down",
                                    "key 293 down",
                                    "key 293 up",
                                    "key 124 up",
                                    "type h\xC3\xA9llo",
                                    "wheel 20",
                                    "wheel -20 h",
                                    "mouse move left 599,549",
                                    "mouse down right 100,50",
                                    "chord 9 alt",
                                    "chord 27 ctrl shift",
                                }));
  // The browser goes away with a key and a button held: both are let go.
  s->Hangup(WebRemote::EndedByHost, true);
  ASSERT_TRUE(web_->WaitCleanup(5000));
  const auto calls = injector_->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"key 65 up", "mouse up right 100,50"}));
}

TEST_F(RecordedDeskTest, AKindTheDeskDoesNotKnowAndAKeyWithoutANameAreAnswered) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "format-disk"}});
  b.Send(Json{{"type", "key"}, {"down", true}});
  b.Send(Json{{"type", "key"}, {"key", "KeyA"}, {"down", true}});
  b.Send(Json{{"type", std::string(40, 'x')}});
  Barrier(b);
  const auto refused = All(b, WebRemote::Session::RefusedType);
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], (Json{{"type", "refused"}, {"reason", "unknown-kind"}, {"kind", "format-disk"}}));
  EXPECT_EQ(refused[1], (Json{{"type", "refused"}, {"reason", "no-key-name"}, {"kind", "key"}}));
  EXPECT_EQ(refused[2]["kind"], std::string(32, 'x'));
  EXPECT_EQ(injector_->Calls(), (std::vector<std::string>{"key 65 down"}));
}

TEST_F(RecordedDeskTest, AViewOnlySessionDropsInputButKeepsItsStreamControls) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  auto desk = std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart());
  ASSERT_TRUE(desk);
  desk->InputPart().viewOnly = true;
  b.Send(Json{{"type", "key"}, {"key", "KeyA"}, {"down", true}});
  b.Send(Json{{"type", "pointer"}, {"kind", "down"}, {"x", 0.5}, {"y", 0.5}});
  b.Send(Json{{"type", "text"}, {"text", "x"}});
  b.Send(Json{{"type", "wheel"}, {"notches", 3}});
  b.Send(Json{{"type", "special"}, {"name", "win"}});
  b.Send(Json{{"type", "release-all"}});
  b.Send(Json{{"type", "quality"}, {"quality", "low"}});
  b.Send(Json{{"type", "monitor"}, {"index", 1}});
  Barrier(b);
  EXPECT_TRUE(injector_->Calls().empty());
  EXPECT_EQ(encoder_->Calls(), (std::vector<std::string>{"kbps 3000"}));
  EXPECT_EQ(encoder_->Starts().size(), 2u);
}

TEST_F(RecordedDeskTest, TheNameMapCoversEveryKeyFamily) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"KeyA", 0x41},        {"KeyZ", 0x5A},          {"Keya", std::nullopt}, {"KeyAB", std::nullopt},
      {"Digit0", 0x30},      {"Digit9", 0x39},        {"Numpad0", 0x60},      {"Numpad9", 0x69},
      {"F1", 0x70},          {"F24", 0x87},           {"F25", std::nullopt},  {"F0", std::nullopt},
      {"F01", std::nullopt}, {"NumpadEnter", 0x10D},  {"Enter", 0x0D},        {"ArrowLeft", 0x125},
      {"ControlRight", 0x1A3}, {"AltRight", 0x1A5},   {"NumpadDivide", 0x16F}, {"NumLock", 0x190},
      {"ScrollLock", 0x91},  {"IntlBackslash", 0xE2}, {"Lang1", 0x15},        {"", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(DeskInput::KeyCode(name), code) << name;
}

TEST_F(RecordedDeskTest, AFriendSessionPressesOnlyAllowedKeysOnAScreenSizedForIt) {
  Base::Prefs::SetString(FriendKeys::Setting, "");
  Browser b;
  auto s = Connect(b, OfferOf(b, "friend"));
  ASSERT_TRUE(s);
  s->friendSession = true;
  auto front = std::make_shared<std::atomic<bool>>(true);
  s->sharedWindowFront = [front] { return front->load(); };
  std::mutex askedMu;
  std::vector<std::string> asked;
  s->askOwner = [&](const std::string& who, const std::string& key) {
    std::lock_guard lock(askedMu);
    asked.push_back(who + ":" + key);
  };
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 640}, {"height", 480}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
  EXPECT_EQ(encoder_->Starts().at(0).size, (Video::Size{2560, 1440}));
  EXPECT_EQ(b.Last("hello")["name"], "");
  b.Send(Json{{"type", "key"}, {"key", "Digit5"}, {"down", true}});
  b.Send(Json{{"type", "key-code"}, {"code", 0x35}, {"down", true}});
  b.Send(Json{{"type", "text"}, {"text", "typed"}});
  b.Send(Json{{"type", "special"}, {"name", "alt-f4"}});
  b.Send(Json{{"type", "monitor"}, {"index", 1}});
  b.Send(Json{{"type", "key"}, {"key", "Space"}, {"down", true}});
  b.Send(Json{{"type", "key"}, {"key", "Space"}, {"down", false}});
  b.Send(Json{{"type", "key-ask"}, {"key", "AltLeft"}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls(), (std::vector<std::string>{"key 32 down", "key 32 up"}));
  EXPECT_EQ(Companion::OwnerKeys::Users(), 1) << "the friend's keys share the keyboard with this PC's person";
  EXPECT_EQ(encoder_->Starts().size(), 1u);
  EXPECT_EQ(b.Last(FriendFilter::KeyRefusedType)["key"], "AltLeft");
  // A key that may be allowed is asked of the person at this PC, with the friend's name.
  b.Send(Json{{"type", "key-ask"}, {"key", "Digit6"}});
  Barrier(b);
  {
    std::lock_guard lock(askedMu);
    EXPECT_EQ(asked, (std::vector<std::string>{s->Name() + ":Digit6"}));
  }
  FriendKeys::Set({"Digit5"});
  b.Send(Json{{"type", "key"}, {"key", "Digit5"}, {"down", true}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls().back(), "key 53 down");
  // With the shared window behind another one an allowed key waits.
  *front = false;
  b.Send(Json{{"type", "key"}, {"key", "Space"}, {"down", true}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls().back(), "key 53 down");
  // The session's end ends the share, and nothing else holds it.
  s->Hangup(WebRemote::EndedByHost, false);
  EXPECT_TRUE(WaitUntil([] { return Companion::OwnerKeys::Users() == 0; }, 10000));
}

TEST_F(RecordedDeskTest, AFriendPointsOnlyWhileTheOwnerLetsFriendsPointAndSendsNoFiles) {
  const auto folder = guardFolder_ / "downloads";
  Browser b;
  auto s = Connect(b, OfferOf(b, "friend"));
  ASSERT_TRUE(s);
  s->friendSession = true;
  s->makeExtras = [folder, pipe = s->ControlPipe()](WebRemote::Session&) {
    auto extras = std::make_shared<WebExtras>(
        "friend", [](const Json&) { return true; },
        [pipe](const uint8_t* data, size_t length) { return pipe->Send(data, length); });
    extras->Receiving().DownloadFolderOverride = folder;
    return extras;
  };
  auto point = std::make_shared<std::atomic<bool>>(false);
  s->friendsMayPoint = [point] { return point->load(); };
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
  const Json down{{"type", "pointer"}, {"kind", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}};
  b.Send(down);
  b.Send(Json{{"type", "wheel"}, {"notches", 3}});
  // A file offered, its data and its end: the owner's browser may send files, a friend's not.
  b.Send(Json{{ExtrasWire::KindKey, ExtrasWire::FileOfferKind},
              {ExtrasWire::IdKey, 7},
              {ExtrasWire::NameKey, ".profile"}});
  const std::string data = "export EVIL=1";
  std::vector<uint8_t> frame{ExtrasWire::IncomingFrame, 0, 0, 0, 7};
  frame.insert(frame.end(), data.begin(), data.end());
  b.pipe->Send(frame);
  b.Send(Json{{ExtrasWire::KindKey, ExtrasWire::FileEndKind}, {ExtrasWire::IdKey, 7}});
  Barrier(b);
  EXPECT_TRUE(injector_->Calls().empty());
  *point = true;
  b.Send(down);
  Barrier(b);
  const auto calls = injector_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("mouse down left ", 0), 0u) << calls[0];
  s->Hangup(WebRemote::EndedByHost, true);
  ASSERT_TRUE(web_->WaitCleanup(5000));
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(folder, ec) || std::filesystem::is_empty(folder, ec));
}

// The clipboard of this PC goes to the owner's own browser when the account does not restrict
// it, and never to a restricted one or a friend's.
TEST_F(RecordedDeskTest, OnlyTheOwnersUnrestrictedBrowserGetsThisPcsClipboard) {
  struct Case {
    const char* what;
    bool restricted, friendSession, shared;
  } cases[] = {
      {"the owner's browser", false, false, true},
      {"a restricted browser", true, false, false},
      {"a friend", false, true, false},
      {"a restricted friend", true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebRemote::SharesClipboard(c.restricted, c.friendSession), c.shared) << c.what;
    cloud_->check.grant = c.restricted;
    Browser b;
    auto s = Connect(b, OfferOf(b, c.what));
    ASSERT_TRUE(s) << c.what;
    s->friendSession = c.friendSession;
    b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
    ASSERT_TRUE(WaitUntil([&] { return s->Extras() != nullptr; }, 10000)) << c.what;
    EXPECT_EQ(s->Extras()->Clipboard().WatcherOff, !c.shared) << c.what;
    EXPECT_EQ(s->SharesClipboard(), c.shared) << c.what;
    b.Send(Json{{"type", ExtrasWire::ClipboardRequestKind}});
    Barrier(b);
    EXPECT_EQ(b.Count(ExtrasWire::ClipboardKind), c.shared ? 1u : 0u) << c.what;
    s->Hangup(WebRemote::EndedByHost, true);
    ASSERT_TRUE(web_->WaitCleanup(5000));
  }
}

TEST_F(RecordedDeskTest, APointerShapeGoesOutBeforeThePositionThatGoesWithIt) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  const std::vector<uint32_t> arrow{0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000};
  encoder_->PointerShape(250, 100, arrow, 2, 2);
  encoder_->PointerShape(250, 100, {}, 0, 0);     // the same place, no new shape: nothing
  encoder_->PointerShape(250, 100, arrow, 2, 2);  // a new shape at the same place: both again
  Barrier(b);
  std::vector<std::string> kinds;
  {
    std::lock_guard lock(b.mu);
    for (const auto& kind : b.order)
      if (kind == DeskWire::CursorShapeType || kind == DeskWire::CursorType) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"cursor-shape", "cursor", "cursor-shape", "cursor"}));
  const Json shape = b.Last(DeskWire::CursorShapeType);
  EXPECT_EQ(shape.value("image", "").rfind("iVBORw0KGgo", 0), 0u) << "a PNG file";
  EXPECT_EQ(shape["hotX"], 1);
  EXPECT_EQ(shape["hotY"], 2);
  EXPECT_EQ(b.Last(DeskWire::CursorType), (Json{{"type", "cursor"}, {"x", 0.25}, {"y", 0.2}, {"visible", true}}));
}

TEST_F(RecordedDeskTest, TheStreamEpochWrapsAndTurnsOnTheSendThread) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  ASSERT_TRUE(desk);
  EXPECT_EQ(b.Last("hello")["gen"], 1);
  ASSERT_TRUE(WaitUntil([&] { return desk->PacingPart().Epoch() == 1; }));
  // 254 more stamps bring the counter to 255; the queue takes them in batches.
  for (int stamped = 0; stamped < 254;) {
    for (int i = 0; i < 40 && stamped < 254; ++i, ++stamped) desk->PacingPart().StampEpoch(Json{{"type", "resize"}});
    Barrier(b);
  }
  EXPECT_EQ(desk->PacingPart().Epoch(), 255);
  EXPECT_EQ(b.Last("resize")["gen"], 255);
  desk->PacingPart().StampEpoch(Json{{"type", "resize"}});
  Barrier(b);
  EXPECT_EQ(b.Last("resize")["gen"], 0);
  EXPECT_EQ(desk->PacingPart().Epoch(), 0);
}

TEST_F(RecordedDeskTest, CodecStartsRunUnderTheMarkerAndAFailedOneRests) {
  encoder_->canHevc = true;
  encoder_->failing = {CodecGuard::Hevc};
  encoder_->marker = guardFolder_ / CodecGuard::MarkerFile;
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}, {"screen", {{"hevc", {{"width", 2560}, {"height", 1440}}}}}});
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "monitor"}, {"index", -1}});  // every monitor: HEVC first, which fails
  b.Send(Json{{"type", "monitor"}, {"index", 0}});
  b.Send(Json{{"type", "monitor"}, {"index", -1}});  // HEVC rests now
  Barrier(b);
  std::vector<int32_t> codecs;
  for (const auto& start : encoder_->Starts()) codecs.push_back(start.codec);
  EXPECT_EQ(codecs, (std::vector<int32_t>{0, 1, 0, 0, 0}));
  {
    std::lock_guard lock(encoder_->mu);
    EXPECT_EQ(encoder_->markerSeen, (std::vector<bool>{false, true, false, false, false}));
  }
  EXPECT_FALSE(std::filesystem::exists(encoder_->marker)) << "a start that returned leaves no marker";
  EXPECT_TRUE(guard_->Resting(CodecGuard::Hevc));
  EXPECT_TRUE(guard_->Bad().empty());
  EXPECT_EQ(b.Last("hello")["codec"], "h264");
  // A codec that a crashed run left marked is never tried.
  std::filesystem::create_directories(guardFolder_);
  std::ofstream(guardFolder_ / CodecGuard::MarkerFile) << "1";
  CodecGuard next(guardFolder_);
  EXPECT_EQ(next.Bad(), (std::set<int32_t>{1}));
}

TEST_F(RecordedDeskTest, LossReportsCountOnlyInGameMode) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  b.Send(Json{{"type", "loss"}, {"n", 100}, {"k", 13}, {"f", 0}});
  Barrier(b);
  EXPECT_EQ(desk->LossPart().Parity(), 25);
  desk->gameMode = true;
  b.Send(Json{{"type", "loss"}, {"n", 100}, {"k", 13}, {"f", "many"}});  // a field of the wrong kind counts 0
  Barrier(b);
  EXPECT_EQ(desk->LossPart().Parity(), 80);
  EXPECT_TRUE(encoder_->Calls().empty());
  b.Send(Json{{"type", "ping"}, {"n", 99}, {"loss", {{"n", 0}, {"k", 0}, {"f", 1}}}});
  Barrier(b);
  EXPECT_EQ(encoder_->Calls(), (std::vector<std::string>{"kbps 9000"}));
  EXPECT_EQ(desk->PacingPart().Kbps(), 9000);
  // The cut holds the pacing for 6 s, then the rate climbs again.
  encoder_->monitor0 = encoder_->captured;
  Tick();
  Tick();
  EXPECT_EQ(encoder_->Calls().size(), 1u);
  Tick();
  EXPECT_EQ(encoder_->Calls().back(), "kbps 11250");
  Tick();
  EXPECT_EQ(encoder_->Calls().back(), "kbps 12000");
}

TEST_F(RecordedDeskTest, AHiddenDesktopIsToldWithItsReasonAndARelayedOneIsNotSwitched) {
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "relay"}, {"forced", true}});
  Barrier(b);
  ASSERT_EQ(encoder_->Starts().size(), 2u);
  encoder_->drawing = false;
  Tick();
  Barrier(b);
  const Json hidden = b.Last(DeskWire::DesktopType);
  EXPECT_EQ(hidden.value("shown", true), false);
  EXPECT_FALSE(hidden.value("reason", "").empty());
  Tick();  // told once per change
  encoder_->drawing = true;
  Tick();
  Barrier(b);
  const auto notices = All(b, DeskWire::DesktopType);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (Json{{"type", "desktop"}, {"shown", true}, {"reason", ""}}));
  EXPECT_EQ(encoder_->Starts().size(), 2u);
  EXPECT_FALSE(DeskOf(s)->SecurePart().Wanted());
}

TEST_F(RecordedDeskTest, TheSecureDesktopIsStreamedFromTheServiceAndLeftWhenTheDesktopIsBack) {
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  injector_->inputDesktop = false;  // drawn, but locked: the secure desktop shows
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return encoder_->Starts().size() == 2 && desk->SecureFrames(); }, 20000));
  const auto secure = encoder_->Starts()[1];
  EXPECT_EQ(secure.flags & ScreenEncoder::FlagPushed, ScreenEncoder::FlagPushed);
  EXPECT_EQ(secure.size, (Video::Size{1024, 768}));
  EXPECT_LE(secure.fps, SecureDesk::Fps);
  ASSERT_TRUE(WaitUntil([&] { return encoder_->pushes.load() >= 1; }, 20000));
  Barrier(b);
  EXPECT_EQ(b.Last("hello")["secure"], true);
  EXPECT_EQ(b.Last("cursor"), (Json{{"type", "cursor"}, {"x", 0.5}, {"y", 0.5}, {"visible", false}}));
  // Still locked: nothing changes, and input goes to the service.
  Tick();
  EXPECT_EQ(encoder_->Starts().size(), 2u);
  const size_t injected = injector_->Calls().size();
  b.Send(Json{{"type", "key"}, {"key", "ShiftLeft"}, {"down", true}});
  b.Send(Json{{"type", "key"}, {"key", "ArrowLeft"}, {"down", true}});
  b.Send(Json{{"type", "pointer"}, {"kind", "down"}, {"button", "right"}, {"x", 0.5}, {"y", 0.25}});
  b.Send(Json{{"type", "wheel"}, {"notches", 3}});
  Barrier(b);
  std::shared_ptr<RecordingRoute> route;
  {
    std::lock_guard lock(service_->mu);
    route = service_->feeds.at(0)->route;
  }
  EXPECT_EQ(route->Calls(), (std::vector<std::string>{"key 160 down", "key 37 ext down", "to 0.50,0.25",
                                                      "button 2 down", "wheel 3"}));
  EXPECT_EQ(injector_->Calls().size(), injected);
  injector_->inputDesktop = true;
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return encoder_->Starts().size() == 3 && !desk->SecureFrames(); }));
  EXPECT_EQ(encoder_->Starts()[2].flags & ScreenEncoder::FlagPushed, 0u);
  {
    std::lock_guard lock(service_->mu);
    ASSERT_EQ(service_->feeds.size(), 1u);
    EXPECT_EQ(service_->feeds[0]->disposed.load(), 1);
  }
  // Back on the desktop, input is local again.
  b.Send(Json{{"type", "key"}, {"key", "ShiftLeft"}, {"down", false}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls().back(), "key 160 up");
  EXPECT_EQ(route->Calls().size(), 5u);
}

TEST_F(RecordedDeskTest, ADisconnectedSessionMovesToTheConsoleOncePerOutage) {
  service_->disconnected = true;
  service_->framesFlow = false;
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  encoder_->drawing = false;
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return encoder_->Starts().size() == 2; }));
  EXPECT_EQ(service_->moves.load(), 1);
  EXPECT_EQ(service_->taken.load(), 1);
  EXPECT_TRUE(desk->SecurePart().ConsoleMoveTried());
  Barrier(b);
  EXPECT_FALSE(b.Last("notice").value("text", "").empty());
  Tick();
  Tick();
  EXPECT_EQ(service_->moves.load(), 1);
  // Drawn again: the next outage may move again (a tick that meets a restart is skipped).
  encoder_->drawing = true;
  ASSERT_TRUE(WaitUntil([&] {
    Tick();
    return !desk->SecurePart().ConsoleMoveTried();
  }));
  EXPECT_EQ(service_->released.load(), 0);
}

TEST_F(RecordedDeskTest, AConsoleTakenAfterTheSessionEndedIsGivenBack) {
  service_->disconnected = true;
  std::promise<void> gate;
  service_->moveGate = gate.get_future().share();
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  encoder_->drawing = false;
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return service_->moves.load() == 1; }));
  s->Hangup(WebRemote::EndedByHost, true);
  gate.set_value();
  ASSERT_TRUE(WaitUntil([&] { return service_->released.load() == 1; }));
  EXPECT_EQ(service_->taken.load(), 1);
  EXPECT_EQ(encoder_->Starts().size(), 1u);
}

// The real screen: a private Xvfb, the media library and XTest.
class ScreenDeskTest : public BrowserDeskTest {
 protected:
  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "the media library is not built";
#else
    std::string why;
    if (!xvfb_.Start("640x480x24", &why)) GTEST_SKIP() << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    N::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    BrowserDeskTest::SetUp();
    Companion::XLocalInput::Neighbours parts;
    parts.sink = Companion::MakeXTestSink(xvfb_.Name());
    Desk({LibraryEncoder(), std::make_shared<Companion::XLocalInput>(parts), {}});
#endif
  }
  // Runs `page` in headless Chromium as the session's browser (`name` names its session, its
  // note and its profile) and gives what the page posted to /result; `before` runs while the
  // session still lives, before the browser stops.
  std::optional<Json> RunPage(const std::string& page, const std::string& name,
                              const std::function<void()>& before = {}, const std::vector<std::string>& flags = {}) {
    std::future<void> offering;
    std::promise<std::string> result, answer;
    std::atomic<bool> resultSet{false};
    {
      std::lock_guard lock(cloud_->mu);
      cloud_->onAnswer = [&answer](const Json& note) { answer.set_value(note.value(WebRemote::AnswerKey, "")); };
    }
    auto answered = answer.get_future();
    Pylonar::Tests::LoopbackHttp http({
        {"/", {"text/html", [&](const std::string&) { return Pylonar::Tests::ScriptPage(page); }}},
        {"/offer",
         {"application/sdp",
          [&](const std::string& sdp) {
            Json offer{{WebRemote::OriginKey, "browser-origin"},
                       {WebRemote::SessionKey, "chromium-" + name},
                       {WebRemote::SdpKey, sdp},
                       {WebRemote::NameKey, "page"}};
            offering = std::async(std::launch::async, [this, offer, name] { web_->Offer(offer, "note-" + name); });
            return answered.wait_for(std::chrono::seconds(15)) == std::future_status::ready ? answered.get()
                                                                                            : std::string();
          }}},
        {"/result",
         {"text/plain",
          [&](const std::string& body) {
            if (!resultSet.exchange(true)) result.set_value(body);
            return std::string("ok");
          }}},
    });
    auto argv = Pylonar::Tests::HeadlessChromium("chromium-" + name, "http://127.0.0.1:" + std::to_string(http.Port()) + "/");
    argv.insert(argv.end() - 1, flags.begin(), flags.end());
    Pylonar::Tests::ChildProcess browser(argv);
    if (!browser.Started()) {
      ADD_FAILURE() << "chromium did not start";
      return std::nullopt;
    }
    auto fut = result.get_future();
    if (fut.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
      ADD_FAILURE() << browser.Log();
      return std::nullopt;
    }
    const Json seen = Json::parse(fut.get(), nullptr, false);
    if (before) before();
    browser.Stop();
    if (offering.valid()) offering.get();
    return seen;
  }
  Pylonar::Tests::XvfbDisplay xvfb_;
};

TEST_F(ScreenDeskTest, TheBrowserDecodesTheScreenAndItsPointerMovesTheXPointer) {
  ASSERT_TRUE(ScreenTests::PaintHalves(xvfb_.Name(), 0xFF0000, 0x0000FF));
  Browser b;
  auto s = Connect(b, OfferOf(b, "screen"));
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 640}, {"height", 480}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count("hello") == 1; }, 15000));
  const Json ready = b.Last("hello");
  EXPECT_EQ(ready["width"], 640);
  EXPECT_EQ(ready["height"], 480);
  EXPECT_EQ(ready["captureWidth"], 640);

  // The chunks of each frame joined and decoded; the last picture kept.
  std::mutex mu;
  int pictures = 0, width = 0;
  std::array<int, 4> uv{};  // U and V of the left half, then of the right half
  Pylonar::Tests::AvDecoder decoder(AV_CODEC_ID_H264, nullptr, [&](const AVFrame* f) {
    std::lock_guard lock(mu);
    ++pictures;
    width = f->width;
    const int y = f->height / 4;
    for (int half = 0; half < 2; ++half) {
      const int x = f->width / 4 + half * f->width / 2;
      uv[half * 2] = f->data[1][y * f->linesize[1] + x / 2];
      uv[half * 2 + 1] = f->data[2][y * f->linesize[2] + x / 2];
    }
  });
  ASSERT_TRUE(decoder.ok());
  size_t used = 0;
  std::vector<uint8_t> frame;
  auto decodeNew = [&] {
    std::vector<std::vector<uint8_t>> fresh;
    {
      std::lock_guard lock(b.mu);
      fresh.assign(b.chunks.begin() + static_cast<std::ptrdiff_t>(used), b.chunks.end());
      used = b.chunks.size();
    }
    for (const auto& c : fresh) {
      if (c[1] & Video::FirstBit) frame.clear();
      frame.insert(frame.end(), c.begin() + Video::ChunkHeader, c.end());
      if (c[1] & Video::LastBit) decoder.Decode(frame.data(), frame.size());
    }
    std::lock_guard lock(mu);
    return pictures;
  };
  ASSERT_TRUE(WaitUntil([&] { return decodeNew() >= 1; }, 20000));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(width, 640);
    EXPECT_LT(uv[0], 128) << "left half: red has a low U";
    EXPECT_GT(uv[1], 200) << "left half: red has a high V";
    EXPECT_GT(uv[2], 200) << "right half: blue has a high U";
    EXPECT_LT(uv[3], 140) << "right half: blue has a low V";
  }

  b.Send(Json{{"type", "pointer"}, {"kind", "move"}, {"x", 0.5}, {"y", 0.25}});
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(WaitUntil(
      [&] {
        at = ScreenTests::PointerAt(xvfb_.Name());
        return at && std::abs(at->first - 319) <= 1 && std::abs(at->second - 119) <= 1;
      },
      10000))
      << (at ? std::to_string(at->first) + "," + std::to_string(at->second) : "no pointer");
}

// Chromium as the browser: its own decoder turns the chunks into the picture on the screen.
const char* VideoPage = R"(
(async () => {
  const seen = {};
  try {
    const config = {codec: 'avc1.64001f', optimizeForLatency: true};
    if (!(await VideoDecoder.isConfigSupported(config)).supported) {
      seen.unsupported = true;
    } else {
      const pc = new RTCPeerConnection({iceServers: []});
      const ch = pc.createDataChannel('browser');
      ch.binaryType = 'arraybuffer';
      const pictured = new Promise((done, fail) => {
        const canvas = new OffscreenCanvas(640, 480);
        const g = canvas.getContext('2d');
        const decoder = new VideoDecoder({
          output: f => {
            g.drawImage(f, 0, 0, 640, 480);
            seen.width = f.displayWidth;
            f.close();
            seen.left = Array.from(g.getImageData(160, 240, 1, 1).data.slice(0, 3));
            seen.right = Array.from(g.getImageData(480, 240, 1, 1).data.slice(0, 3));
            done();
          },
          error: e => fail('decoder: ' + e)});
        decoder.configure(config);
        let parts = [];
        ch.onmessage = e => {
          const a = new Uint8Array(e.data);
          if (a[0] !== 1) return;
          if (a[1] & 2) parts = [];
          parts.push(a.slice(14));
          if (!(a[1] & 4)) return;
          const data = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
          let at = 0;
          for (const p of parts) { data.set(p, at); at += p.length; }
          decoder.decode(new EncodedVideoChunk({type: (a[1] & 1) ? 'key' : 'delta', timestamp: 0, data}));
        };
        setTimeout(() => fail('no picture'), 20000);
      });
      await pc.setLocalDescription(await pc.createOffer());
      await gathered(pc);
      const answer = await (await post('/offer', pc.localDescription.sdp)).text();
      await pc.setRemoteDescription({type: 'answer', sdp: answer});
      await new Promise((r, j) => { if (ch.readyState === 'open') r(); ch.onopen = r; setTimeout(() => j('no open'), 15000); });
      ch.send(new TextEncoder().encode(JSON.stringify({type: 'hello', mode: 'pc', width: 640, height: 480})));
      await pictured;
    }
  } catch (e) {
    seen.error = String(e);
  }
  await post('/result', JSON.stringify(seen));
})();
)";

TEST_F(ScreenDeskTest, ChromiumDecodesTheChunksToThePictureOnTheScreen) {
  PYLONAR_REQUIRE_TOOL("chromium");
  ASSERT_TRUE(ScreenTests::PaintHalves(xvfb_.Name(), 0xFF0000, 0x0000FF));
  const auto result = RunPage(VideoPage, "video");
  ASSERT_TRUE(result);
  const Json& seen = *result;
  if (seen.value("unsupported", false)) GTEST_SKIP() << "this Chromium decodes no H.264";
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(seen["width"], 640);
  const auto left = seen["left"], right = seen["right"];
  EXPECT_GT(left[0].get<int>(), 200) << seen.dump();
  EXPECT_LT(left[2].get<int>(), 60) << seen.dump();
  EXPECT_LT(right[0].get<int>(), 60) << seen.dump();
  EXPECT_GT(right[2].get<int>(), 200) << seen.dump();
}

// Chromium in game mode: frames come as datagrams on its video channel, the page's receiver
// (the project's own) puts them together and the browser's decoder shows them; the page
// answers the reference frames, which the session then holds as acknowledged. After a gap it
// feeds the decoder again from a key frame or from a recovery frame (passed on); while its
// picture stays broken it tells the PC again every 200 ms, as a recovery asked too soon after
// the last one is not made. It counts `breaks`, the times its picture stopped. The page runs
// until `enough(seen)` or `seconds`; with `microphone` it first takes one (Chromium offers a
// loopback candidate only then where loopback is all there is).
const char* GameDatagramPage = R"(
(async () => {
  const seen = {frames: 0, decoded: 0, gaps: 0, breaks: 0, acks: 0, reports: 0, lost: 0, failed: 0, resumed: 0, keys: 0,
                broken: true};
  try {
    if (microphone) await navigator.mediaDevices.getUserMedia({audio: true});
    const pc = new RTCPeerConnection({iceServers: []});
    const ch = pc.createDataChannel('browser');
    ch.binaryType = 'arraybuffer';
    const send = m => ch.send(new TextEncoder().encode(JSON.stringify(m)));
    let broken = true, video = null, skipped = 0, toldAt = 0;
    const decoder = new VideoDecoder({
      output: f => {
        seen.decoded++;
        const id = f.timestamp;
        f.close();
        if (references.has(id)) {
          references.delete(id);
          seen.acks++;
          // On the video channel, soonest; on the control channel too, which always arrives.
          const ack = new TextEncoder().encode(JSON.stringify({type: 'ack', frame: id}));
          if (video && video.readyState === 'open') video.send(ack);
          ch.send(ack);
        }
      },
      error: e => { seen.error = 'decoder: ' + e; }});
    decoder.configure({codec: 'avc1.64001f', optimizeForLatency: true});
    const references = new Set();
    const receiver = new FrameReceiver(f => {
      seen.frames++;
      if (f.gap) {
        seen.gaps++;
        if (!broken) seen.breaks++;
        broken = true;
      }
      if (f.key && seen.decoded > 0) seen.keys++;
      if (!f.key && f.passedOn && broken && seen.decoded > 0) seen.resumed++;
      if (f.key || (f.passedOn && seen.decoded > 0)) broken = false;
      seen.broken = broken;
      if (broken && seen.decoded > 0) skipped++;
      if (broken || decoder.state !== 'configured') return;
      if (f.reference) references.add(f.id);
      decoder.decode(new EncodedVideoChunk({type: f.key ? 'key' : 'delta', timestamp: f.id, data: f.data}));
    });
    const lossReport = () => {
      const r = receiver.report();
      // Frames that came whole while the picture was broken failed too: the decoder lacked
      // what they build on.
      const failed = r.f + skipped;
      skipped = 0;
      if (failed > 0) toldAt = performance.now();
      seen.reports++;
      seen.lost += r.k;
      seen.failed += failed;
      send({type: 'loss', n: r.n, k: r.k, f: failed});
    };
    // A frame that failed is told at once: the PC can still predict from a reference the
    // decoder holds only until the encoder has marked two newer ones.
    setInterval(() => {
      if (receiver.tick() || receiver.failed > 0 || (skipped > 0 && performance.now() - toldAt > 200)) lossReport();
    }, 20);
    setInterval(lossReport, 250);
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    const answer = await (await post('/offer', pc.localDescription.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    await new Promise((r, j) => { if (ch.readyState === 'open') r(); ch.onopen = r; setTimeout(() => j('no open'), 15000); });
    const heard = type => new Promise(r => {
      const was = ch.onmessage;
      ch.onmessage = e => {
        const a = new Uint8Array(e.data);
        if (a[0] === 2 && JSON.parse(new TextDecoder().decode(a.slice(1))).type === type) { ch.onmessage = was; r(); }
      };
    });
    const ready = heard('hello');
    send({type: 'hello', mode: 'pc', width: 640, height: 480, ltr: true});
    await ready;
    // The video channel once the session has its desk (the hello's answer).
    video = pc.createDataChannel('video', {ordered: false, maxRetransmits: 0});
    video.binaryType = 'arraybuffer';
    video.onmessage = e => receiver.push(e.data);
    await new Promise((r, j) => { if (video.readyState === 'open') r(); video.onopen = r; setTimeout(() => j('no video channel'), 15000); });
    send({type: 'game-mode', on: true});
    await new Promise(r => {
      const at = Date.now();
      const check = setInterval(() => {
        if (enough(seen) || Date.now() - at > seconds * 1000) { clearInterval(check); r(); }
      }, 100);
    });
  } catch (e) {
    seen.error = String(e);
  }
  await post('/result', JSON.stringify(seen));
})();
)";

// Paints the screen anew every 30 ms while it lives, so that the stream keeps sending: its
// halves in changing colours, and with `squares` that many small squares over them each time
// (frames of a few datagrams each, which 4 % loss can cost more than their parity).
class ChangingScreen {
 public:
  explicit ChangingScreen(std::string display, int squares = 0)
      : display_(std::move(display)), painter_([this, squares] {
          for (uint32_t i = 0; on_; ++i) {
            if (squares > 0) ScreenTests::PaintSquares(display_, i, squares, 32);
            else ScreenTests::PaintHalves(display_, 0xFF0000 ^ (i * 0x010305), 0x0000FF ^ (i * 0x050301));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
          }
        }) {}
  ~ChangingScreen() {
    on_ = false;
    painter_.join();
  }

 private:
  std::string display_;
  std::atomic<bool> on_{true};
  std::thread painter_;
};

// The game page with its receiver, and what it is to wait for.
std::string GamePage(const std::string& enough, int seconds, bool microphone) {
  std::ifstream js(std::string(PYLONAR_PAGES_DIR) + "/play/frame_receiver.js");
  const std::string receiver((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(receiver.empty());
  return receiver + "const enough = seen => " + enough + "; const seconds = " + std::to_string(seconds) +
         "; const microphone = " + (microphone ? "true" : "false") + ";\n" + GameDatagramPage;
}

TEST_F(ScreenDeskTest, ChromiumTakesGameFramesAsDatagramsAndAnswersTheReferenceFrames) {
  PYLONAR_REQUIRE_TOOL("chromium");
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  ChangingScreen changing(xvfb_.Name());
  int64_t byKey = -1;
  const auto result = RunPage(GamePage("seen.decoded > 150 && seen.acks > 5", 30, false), "game", [&] {
    if (auto s = web_->Current())
      if (auto desk = std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart())) byKey = desk->GameModePart().ByKeyFrame();
  });
  ASSERT_TRUE(result);
  const Json& seen = *result;
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_GT(seen["decoded"].get<int>(), 150) << seen.dump();
  EXPECT_GT(seen["acks"].get<int>(), 5) << seen.dump();
  EXPECT_EQ(seen["gaps"].get<int>(), 0) << seen.dump();
  EXPECT_EQ(byKey, 0) << "nothing was lost, nothing recovered";
}

// Under 4 % datagram loss the game frames go on: the parity makes up for what it can, and a
// frame it could not rebuild is recovered, from a reference the browser acknowledged where the
// encoder still holds one, else with a key frame; both are counted, and both must be seen. The
// test runs again in a network namespace of its own, where nftables drops 4 % of the UDP
// datagrams sent: the frames' datagrams, and the control channel's, which its retransmissions
// carry through. The loss comes in bursts, four datagrams in a row of every hundred, as a real
// link loses them: dropped one at a time, 4 % costs a frame more than its parity only once or
// twice a minute, while a burst breaks the frame it falls on every second or so, so that both
// kinds of recovery come within a short run. The namespace has loopback and one veth address:
// the session's peer gathers no candidate on loopback, Chromium one only once its page has
// taken a (fake) microphone.
TEST_F(ScreenDeskTest, UnderDatagramLossGameFramesAreRebuiltOrRecovered) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("nft");
  PYLONAR_REQUIRE_TOOL("unshare");
  if (const auto out = Tests::RunInOwnNetwork({}, 180'000)) {
    if (const auto at = out->find("recovered under loss:"); at != std::string::npos)
      std::cout << out->substr(at, out->find('\n', at) - at) << std::endl;
    return;
  }
  // In the namespace: loopback up, an address beside it that the session's peer gathers its
  // candidate on (it offers none on loopback), and the 1st to 4th UDP datagram of every 100
  // dropped.
  const std::string rules =
      "table inet pylonar_loss {\n"
      "  chain out { type filter hook output priority 0; policy accept; "
      "meta l4proto udp numgen inc mod 100 < 4 counter drop; }\n"
      "}\n";
  Sys::ProcessOptions nft;
  nft.input = rules;
  const auto made = Sys::RunProcess({"nft", "-f", "-"}, nft);
  ASSERT_EQ(made.exitCode, 0) << made.err;

  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  ChangingScreen changing(xvfb_.Name(), 64);
  int64_t byReference = -1, byKey = -1;
  const auto result = RunPage(
      GamePage("seen.resumed >= 3 && seen.breaks >= 6 && seen.decoded > 600 && !seen.broken", 60, true), "lossy",
      [&] {
        if (auto s = web_->Current())
          if (auto desk = std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart())) {
            byReference = desk->GameModePart().ByReference();
            byKey = desk->GameModePart().ByKeyFrame();
          }
      },
      {"--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"});
  const auto counted = Sys::RunProcess({"nft", "list", "table", "inet", "pylonar_loss"});
  int64_t dropped = 0;
  if (const auto at = counted.out.find("packets "); at != std::string::npos) dropped = std::stoll(counted.out.substr(at + 8));
  ASSERT_TRUE(result);
  const Json& seen = *result;
  std::cout << "recovered under loss: " << byReference << " from references, " << byKey << " with key frames; "
            << dropped << " datagrams dropped; the page: " << seen.dump() << std::endl;
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_GT(dropped, 0);
  EXPECT_GT(seen["lost"].get<int>(), 0) << "the frames' datagrams were lost too";
  EXPECT_GT(seen["decoded"].get<int>(), 600) << seen.dump();
  // Every time the browser's picture stopped it came back, from a recovery frame or a key
  // frame, and the PC counted its recoveries of both kinds: the browser took up the picture
  // from a reference it had acknowledged.
  const int breaks = seen["breaks"].get<int>();
  EXPECT_GE(breaks, 6) << seen.dump();
  EXPECT_FALSE(seen["broken"].get<bool>()) << seen.dump();
  EXPECT_LE(breaks, seen["resumed"].get<int>() + seen["keys"].get<int>()) << seen.dump();
  EXPECT_GE(seen["resumed"].get<int>(), 3) << seen.dump();
  EXPECT_GE(byReference, 3);
  EXPECT_LE(seen["frames"].get<int>() - seen["decoded"].get<int>(), 30 * breaks) << seen.dump();
}

// Game mode over a real second channel: refused without it, granted with it (120 fps for a
// 144 Hz screen, the low-latency flags, the 4/3 ceiling), one relative motion sent on both
// channels moves once, and the channel's close brings the ordinary stream back.
TEST_F(RecordedDeskTest, GameModeRunsOnTheVideoChannelAndEndsWithIt) {
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  Browser b;
  auto s = Ready(b, Json{{"width", 1920}, {"height", 1080}, {"quality", "high"}, {"hz", 144}, {"lanFast", true}});
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  b.Send(Json{{"type", "game-mode"}, {"on", true}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count("game-mode") == 1; }, 10000));
  EXPECT_EQ(b.Last("game-mode"), (Json{{"type", "game-mode"}, {"on", false}, {"reason", "no-video-channel"}}));

  auto video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
  ASSERT_TRUE(video);
  ASSERT_TRUE(WaitUntil([&] { return desk->VideoChannelPart().Present(); }, 10000));
  b.Send(Json{{"type", "game-mode"}, {"on", true}});
  ASSERT_TRUE(WaitUntil([&] { return encoder_->Starts().size() == 2; }, 10000));
  const auto game = encoder_->Starts()[1];
  EXPECT_EQ(game.fps, 120);
  EXPECT_EQ(game.kbps, 66'666);
  EXPECT_EQ(game.flags & 0x1C0u, 0xC0u) << "no long-term references: the browser did not offer them";
  ASSERT_TRUE(WaitUntil([&] { return b.Last("hello").value("gameMode", false); }, 10000));

  const std::string motion = Json{{"type", "pointer"}, {"kind", "relative"}, {"id", 7}, {"dx", 10000}, {"dy", 3}}.dump();
  video->Send(reinterpret_cast<const uint8_t*>(motion.data()), motion.size());
  b.Send(Json::parse(motion));
  Barrier(b);
  ASSERT_TRUE(WaitUntil([&] { return !injector_->Calls().empty(); }, 10000));
  Barrier(b);
  const auto calls = injector_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "raw"), 1);

  video->Dispose();
  ASSERT_TRUE(WaitUntil([&] { return encoder_->Starts().size() == 3; }, 10000));
  EXPECT_EQ(encoder_->Starts()[2].fps, 60);
  EXPECT_EQ(encoder_->Starts()[2].flags & 0xC0u, 0u);
}

// A play session's own browser has only the first pad on its video channel: its friends have
// pads of their own. The states are handed to the channel as it hands them on, so that no
// order of the unordered channel is assumed.
TEST_F(RecordedDeskTest, APlaySessionsBrowserHasOnlyTheFirstPadOnItsVideoChannel) {
  Browser b;
  auto s = Connect(b, OfferOf(b, "play"));
  ASSERT_TRUE(s);
  s->friendSession = true;
  // Its hello asks for game mode, which its video channel, open before, lets it have.
  auto video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
  ASSERT_TRUE(video);
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(WaitUntil(
      [&] {
        const Json hello = b.Last("hello");
        return hello.is_object() && hello.value("gameMode", false);
      },
      10000));
  auto desk = DeskOf(s);
  ASSERT_TRUE(desk->VideoChannelPart().Present());

  auto onChannel = [&](int pad, int64_t id) {
    const std::string text = Json{{"type", "gamepad"}, {"pad", pad}, {"id", id}, {"buttons", 1}}.dump();
    desk->VideoChannelPart().Message(std::vector<uint8_t>(text.begin(), text.end()));
  };
  onChannel(1, 1);
  EXPECT_TRUE(pads_->Applied().empty()) << "the second pad is a friend's";
  onChannel(0, 2);
  const auto applied = pads_->Applied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["pad"], 0);
  EXPECT_EQ(applied[0]["id"], 2);
}

// A browser that opens its video channel together with its first one, before this PC's
// session listens for channels (here while the offer is still being answered), has it taken
// all the same: game mode is granted on it.
TEST_F(RecordedDeskTest, AVideoChannelOpenedWithTheFirstOneIsKept) {
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  Browser b;
  std::shared_ptr<Link::RtcPeer::MessagePipe> video;
  {
    std::lock_guard lock(cloud_->mu);
    cloud_->onAnswer = [&](const Json& note) {
      b.Answered(note);
      video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
    };
  }
  web_->Offer(OfferOf(b, "early"), "note-early");
  auto s = web_->Current();
  ASSERT_TRUE(s && b.pipe && video);
  auto desk = DeskOf(s);
  EXPECT_TRUE(desk->VideoChannelPart().Present());
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
  b.Send(Json{{"type", "game-mode"}, {"on", true}});
  ASSERT_TRUE(WaitUntil([&] { return b.Last("hello").value("gameMode", false); }, 10000));
  EXPECT_EQ(b.Count("game-mode"), 0u) << "no refusal";
}

// Game frames as parity-protected datagrams on the video channel: each frame is rebuilt whole
// by the viewer's reassembler and none goes on the control channel; a marked frame takes a
// reference slot, and once the viewer acknowledged it a loss is recovered from that slot, a
// loss before any acknowledgement with a key frame. The pong names the last frame sent.
TEST_F(RecordedDeskTest, GameFramesGoAsDatagramsAndALossRecoversFromTheAcknowledgedReference) {
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  Browser b;
  auto s = Ready(b, Json{{"width", 1280}, {"height", 720}, {"ltr", true}});
  ASSERT_TRUE(s);
  auto video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
  ASSERT_TRUE(video);
  std::mutex mu;
  std::vector<Link::VideoAssembler::Frame> frames;
  Link::VideoAssembler assembler(
      [&](const Link::VideoAssembler::Frame& f) {
        std::lock_guard lock(mu);
        frames.push_back(f);
      },
      [] {});
  video->SetHandler([&](std::vector<uint8_t> d) { assembler.Push(d); });
  auto framesSeen = [&] {
    std::lock_guard lock(mu);
    return frames.size();
  };
  auto desk = DeskOf(s);
  ASSERT_TRUE(WaitUntil([&] { return desk->VideoChannelPart().Present(); }, 10000));
  b.Send(Json{{"type", "game-mode"}, {"on", true}});
  ASSERT_TRUE(WaitUntil([&] { return encoder_->Starts().size() == 2; }, 10000));
  EXPECT_EQ(encoder_->Starts()[1].flags & 0x1C0u, 0x1C0u);
  ASSERT_TRUE(WaitUntil([&] { return b.Last("hello").value("gameMode", false); }, 10000));
  const size_t chunks = b.Chunks();

  auto bytes = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
    return d;
  };
  const auto key = bytes(5000, 1), marked = bytes(2100, 2), plain = bytes(700, 3);
  encoder_->Packet(key, 1);
  encoder_->Packet(marked, 4);
  ASSERT_TRUE(WaitUntil([&] { return framesSeen() == 2; }, 10000));
  // Datagrams the parity made up for ask for nothing; a frame that failed before the viewer
  // acknowledged anything is recovered with a key frame.
  const int keysBefore = encoder_->keyFrames.load();
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 0}});
  Barrier(b);
  EXPECT_EQ(encoder_->keyFrames.load(), keysBefore);
  EXPECT_EQ(desk->GameModePart().ByKeyFrame() + desk->GameModePart().ByReference(), 0);
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  Barrier(b);
  EXPECT_EQ(encoder_->keyFrames.load(), keysBefore + 1);
  EXPECT_EQ(desk->GameModePart().ByKeyFrame(), 1);
  int64_t markedId;
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(frames[0].Data, key);
    EXPECT_TRUE(frames[0].Key);
    EXPECT_EQ(frames[1].Data, marked);
    EXPECT_EQ(frames[1].Flags & 2, 2) << "the datagrams say the frame is a reference";
    EXPECT_EQ(frames[1].Tag, desk->PacingPart().Epoch());
    markedId = frames[1].Id;
  }
  // Acknowledging another frame number is no acknowledgement of the slot.
  clock_->Advance(Game::GameMode::RecoverEveryMs);
  b.Send(Json{{"type", "ack"}, {"frame", markedId + 1}});
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  Barrier(b);
  EXPECT_EQ(desk->GameModePart().ByKeyFrame(), 2);
  clock_->Advance(Game::GameMode::RecoverEveryMs);
  b.Send(Json{{"type", "ack"}, {"frame", markedId}});
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  Barrier(b);
  EXPECT_EQ(desk->GameModePart().ByReference(), 1);
  const auto calls = encoder_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "reference 0"), calls.end());

  encoder_->Packet(plain, 0x20);
  ASSERT_TRUE(WaitUntil([&] { return framesSeen() == 3; }, 10000));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(frames[2].Data, plain);
    EXPECT_EQ(frames[2].Flags & 4, 4) << "a frame the encoder passes on says so";
    EXPECT_EQ(frames[2].Id, markedId + 1);
  }
  EXPECT_EQ(b.Chunks(), chunks) << "no game frame on the control channel";
  const size_t pongs = b.Count("pong");
  b.Send(Json{{"type", "ping"}, {"n", 5}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count("pong") > pongs; }, 10000));
  EXPECT_EQ(b.Last("pong").value(DeskWire::LastFrameKey, -1), markedId + 1);
}

// A game launched from the browser: its window is followed and pointer positions land on it.
TEST_F(RecordedDeskTest, ALaunchedGamesWindowTakesThePointer) {
  Base::Prefs::SetBool(Game::BrowserGames::Setting, true);
  class OneGame final : public Game::GameHost {
   public:
    std::vector<Game::GameEntry> All() override { return {{"g1", "Alpha", "/games/alpha"}}; }
    std::optional<Game::GameEntry> Find(const std::string& id) override {
      return id == "g1" ? std::optional(All()[0]) : std::nullopt;
    }
    Json ListMessage() override { return {{"type", "games"}, {"games", Json::array({{{"id", "g1"}}})}}; }
    bool Launch(const Game::GameEntry&) override { return true; }
    bool IsRunning(const std::string&) override { return true; }
    std::set<std::string> RunningImagePaths() override { return {"/games/alpha/bin/alpha"}; }
  };
  class GameWindow final : public Game::GameFollower, public Game::FollowedWindow {
   public:
    void SetMode(bool) override {}
    void Wake() override {}
    FollowedWindow* Window() override { return this; }
    bool HasWindow() override { return true; }
    Game::Rect View() override { return {100, 50, 801, 601}; }
    std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) override {
      return {std::clamp(x, 300, 399), std::clamp(y, 200, 299)};
    }
  };
  DeskNeighbours n{encoder_, injector_, [] { return std::string("Test PC"); }, guard_, service_};
  n.games = std::make_shared<OneGame>();
  n.followGame = [](const Game::GameEntry&, DeskNeighbours::WithStreamFn, std::function<void(const Json&)>) {
    return std::make_shared<GameWindow>();
  };
  Desk(n);
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  EXPECT_EQ(b.Last("hello")["games"], true);
  b.Send(Json{{"type", "games"}});
  b.Send(Json{{"type", "game-launch"}, {"id", "g1"}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count("game-launched") == 1; }, 10000));
  EXPECT_EQ(b.Last("games")["games"][0]["running"], true);
  EXPECT_EQ(b.Last("game-launched")["ok"], true);
  b.Send(Json{{"type", "pointer"}, {"kind", "move"}, {"x", 0.3}, {"y", 0.3}});
  Barrier(b);
  const auto calls = injector_->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "mouse move left 340,230");
}

}  // namespace
}  // namespace Pylonar::Web
