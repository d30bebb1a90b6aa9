// The browser desk tests' doubles and fixtures: a recording encoder, injector, secure route,
// feed and service, the browser session fixture with a desk over them, and the recorded desk's
// helpers.
#pragma once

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
#include "main/serve/input/recorded_input_double.h"
#include "main/webremote/game/recording_pads_double.h"
#include "main/webremote/video/test_screen.h"
#include "main/webremote/web_browser_double.h"
#include "main/webremote/web_extras.h"
#include "testsupport/loopback_http.h"
#include "testsupport/av_decoder.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/own_network.h"
#include "platform/process.h"

namespace Pylonar::Web::DeskTests {


using BrowserTests::Browser;
using BrowserTests::OfferOf;
using Json = nlohmann::json;
using ::Pylonar::Tests::WaitUntil;
using N = Companion::ScreenStreamNative;

// Records what the desk asks of the encoder, raising `called` after each start, stop, key
// frame, push and setting.
class RecordingEncoder final : public ScreenEncoder {
 public:
  Tests::EventCount called;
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
  // A window capture takes the window; its state (1 captured, 2 lost) is settable.
  std::atomic<int32_t> windowState{1};
  int32_t CaptureWindow(Handle, uint64_t window) override { return window != 0 ? 1 : 0; }
  int32_t WindowState(Handle) override { return windowState; }
  std::optional<N::Rect> monitor0;                   // monitor 0's rectangle, else 3840 x 2160
  std::atomic<int> pushes{0};

  Handle Start(int32_t monitor, Video::Size size, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
               N::FrameFn f, void* u, std::string* error) override {
    const Handle h = Started(monitor, size, fps, kbps, codec, flags, f, u, error);
    called.Add();
    return h;
  }
  Handle Started(int32_t monitor, Video::Size size, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
                 N::FrameFn f, void* u, std::string* error) {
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
    {
      std::lock_guard lock(mu);
      stops.push_back(Sys::TickMs());
    }
    called.Add();
  }
  void SetBitrate(Handle, int32_t kbps) override { Note("kbps " + std::to_string(kbps)); }
  void SetFps(Handle, int32_t fps) override { Note("fps " + std::to_string(fps)); }
  void KeyFrame(Handle) override {
    ++keyFrames;
    called.Add();
  }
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
  void Push(Handle, const uint8_t*, int32_t, int32_t) override {
    ++pushes;
    called.Add();
  }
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
    {
      std::lock_guard lock(mu);
      calls.push_back(std::move(s));
    }
    called.Add();
  }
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
    ASSERT_TRUE(b.heard.WaitUntil(
        [&] {
          const Json pong = b.Last("pong");
          return pong.is_object() && pong.value("n", 0) == n;
        },
        10000));
  }
  int pings_ = 0;
};

// The service's input on the secure desktop, recorded (raising `called` after each).
class RecordingRoute final : public Companion::SecureRoute {
 public:
  Tests::EventCount called;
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
    {
      std::lock_guard lock(mu);
      calls.push_back(std::move(s));
    }
    called.Add();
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

// The service's side of the desk, raising `called` after each move, take, release and feed.
class RecordingService final : public DeskService {
 public:
  Tests::EventCount called;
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
    called.Add();
    if (moveGate.valid()) moveGate.wait();
    return answer;
  }
  void ConsoleTaken() override {
    ++taken;
    called.Add();
  }
  void ReleaseConsole() override {
    ++released;
    called.Add();
  }
  std::shared_ptr<SecureFeed> OpenSecureFrames(std::function<bool()>) override {
    if (!framesFlow) return nullptr;
    auto feed = std::make_shared<FakeFeed>();
    {
      std::lock_guard lock(mu);
      feeds.push_back(feed);
    }
    called.Add();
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
    DeskNeighbours n{encoder_, injector_, [] { return std::string("Test PC"); }, guard_, service_, pads_};
    n.ownerKeys = ownerKeys_;
    Desk(std::move(n));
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
    EXPECT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
    return s;
  }
  Tests::ScopedFakeClock clock_;
  std::shared_ptr<RecordingEncoder> encoder_ = std::make_shared<RecordingEncoder>();
  std::shared_ptr<Companion::RecordedInput> injector_ = std::make_shared<Companion::RecordedInput>();
  std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
  std::shared_ptr<Game::RecordingPads> pads_ = std::make_shared<Game::RecordingPads>();
  std::shared_ptr<Companion::OwnerKeys> ownerKeys_ = std::make_shared<Companion::OwnerKeys>();
  std::filesystem::path guardFolder_;
  std::shared_ptr<CodecGuard> guard_;
};

}  // namespace Pylonar::Web::DeskTests
