// The capture target: target texts, the monitor captured, the browser's monitor list, and a
// followed window (pending while lost, held input let go, a key frame when it is back).
#include "main/webremote/game/capture_target.h"

#include <gtest/gtest.h>

namespace Pylonar::Web::Game {
namespace {

class TwoMonitors final : public TargetDesk {
 public:
  std::map<uint64_t, Rect> windows{{0x42, {100, 100, 400, 300}}};
  int MonitorCount() override { return 2; }
  std::optional<Rect> MonitorRect(int i) override {
    if (i == 0) return Rect{0, 0, 1920, 1080};
    if (i == 1) return Rect{1920, 0, 1280, 1024};
    return std::nullopt;
  }
  std::optional<Rect> WindowRect(uint64_t w) override {
    const auto it = windows.find(w);
    return it == windows.end() ? std::nullopt : std::optional<Rect>(it->second);
  }
  std::string WindowTitle(uint64_t) override { return "Notes\x07 " + std::string(80, 'x'); }
};

class StubFollower final : public TargetFollower {
 public:
  Events events;
  bool stopped = false;
  // Its first look finds the window captured at once (a stream already runs).
  bool capturedAtStart = false;
  void Start() override {
    if (capturedAtStart && events.lost) events.lost(false);
  }
  bool HasWindow() override { return true; }
  Rect View() override { return {}; }
  std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) override { return {x, y}; }
  void Stop() override { stopped = true; }
};

struct World {
  bool support = true, ended = false;
  std::vector<Json> queued;
  std::vector<std::string> calls;
  std::vector<int> restarts;
  std::vector<std::shared_ptr<StubFollower>> followers;
  bool capturedAtStart = false;
  TargetSession Session() {
    TargetSession s;
    s.supportSession = [this] { return support; };
    s.ended = [this] { return ended; };
    s.queue = [this](const Json& m) { queued.push_back(m); };
    s.releaseAll = [this] { calls.push_back("release"); };
    s.keyFrame = [this] { calls.push_back("key"); };
    s.unbindCapture = [this] { calls.push_back("unbind"); };
    s.restartOn = [this](int m) { restarts.push_back(m); };
    s.currentMonitor = [] { return 0; };
    s.follow = [this](uint64_t, TargetFollower::Events e) {
      auto f = followers.emplace_back(std::make_shared<StubFollower>());
      f->events = std::move(e);
      f->capturedAtStart = capturedAtStart;
      return f;
    };
    return s;
  }
};

TEST(CaptureTargetTest, MonitorTargetsOnTwoMonitors) {
  World w;
  auto desk = std::make_shared<TwoMonitors>();
  struct Case {
    const char* target;
    int captured;
    bool screen;
  } cases[] = {{"mon:1", 1, false}, {"mon:5", 0, false}, {"mon:-1", 0, false}, {"mon:x", 0, false}, {"screen", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CaptureTarget t(w.Session(), desk, c.target);
    EXPECT_EQ(t.MonitorToCapture(0), c.captured);
    EXPECT_EQ(t.IsScreen(), c.screen);
    const auto [list, current] = t.MonitorList(1);
    EXPECT_EQ(list, c.screen ? Json::array({0, 1}) : Json::array({0}));
    EXPECT_EQ(current, c.screen ? 1 : 0);
  }
  CaptureTarget one(w.Session(), desk, "mon:1");
  EXPECT_EQ(one.Info(), (Json{{"target", "monitor"}, {"number", 2}}));
  w.support = false;
  CaptureTarget plain(w.Session(), desk, "mon:1");
  EXPECT_EQ(plain.MonitorToCapture(0), 0);
  EXPECT_TRUE(plain.IsScreen());
  plain.Set("mon:0");
  EXPECT_EQ(plain.Target(), "mon:1") << "only support sessions change target";
}

TEST(CaptureTargetTest, AWindowTargetFollowsItsMonitorAndItsCapture) {
  World w;
  auto desk = std::make_shared<TwoMonitors>();
  CaptureTarget t(w.Session(), desk);
  t.Set("win:66");  // 0x42
  ASSERT_EQ(w.followers.size(), 1u);
  EXPECT_TRUE(t.Away());
  EXPECT_EQ(t.Window(), 0x42u);
  EXPECT_EQ(w.restarts, (std::vector<int>{0}));
  desk->windows[0x42] = {2200, 100, 400, 300};
  EXPECT_EQ(t.MonitorToCapture(0), 1) << "the window moved to the second monitor";
  const Json info = t.Info();
  EXPECT_EQ(info["target"], "window");
  EXPECT_EQ(info["pending"], true);
  EXPECT_EQ(info["title"].get<std::string>().size(), 60u);

  auto& ev = w.followers[0]->events;
  ev.lost(false);
  ev.lost(false);
  ev.lost(true);  // minimised
  ev.lost(false);  // restored
  EXPECT_EQ(w.calls, (std::vector<std::string>{"key", "release", "key"}));
  ASSERT_EQ(w.queued.size(), 3u);
  EXPECT_EQ(w.queued[1]["pending"], true);
  EXPECT_EQ(w.queued[1]["type"], "target-status");
  EXPECT_EQ(w.queued[2]["pending"], false);
  ev.message(Json{{"type", "window"}, {"bound", false}, {"reason", "not capturable"}});
  ev.message(Json{{"type", "window"}, {"bound", true}});
  ASSERT_EQ(w.queued.size(), 4u);
  EXPECT_EQ(w.queued[3]["reason"], "not capturable");

  t.Set("win:66");
  EXPECT_EQ(w.restarts.size(), 1u) << "the same target twice does nothing";
  t.Set("screen");
  EXPECT_TRUE(w.followers[0]->stopped);
  ev.lost(true);
  EXPECT_EQ(w.calls.back(), "unbind") << "an old follower's events are ignored";
  EXPECT_FALSE(t.Away());
  t.Set("win:abc");
  EXPECT_EQ(t.Target(), "screen") << "a handle that does not parse is the whole screen";
}

}  // namespace
// A window target set while the stream runs: the follower's first look finds the window
// captured at once, and that report counts (the target is no longer pending, a key frame is
// asked) although it comes while the target is still starting the follower.
TEST(CaptureTargetTest, AWindowCapturedAtTheFirstLookIsNotLeftPending) {
  World w;
  w.capturedAtStart = true;
  CaptureTarget t(w.Session(), std::make_shared<TwoMonitors>());
  t.Set("win:77");
  ASSERT_EQ(w.followers.size(), 1u);
  EXPECT_FALSE(t.Away());
  EXPECT_EQ(w.calls, (std::vector<std::string>{"key"}));
  ASSERT_FALSE(w.queued.empty());
  EXPECT_EQ(w.queued.back().value(CaptureTarget::PendingKey, true), false);
}

}  // namespace Pylonar::Web::Game
