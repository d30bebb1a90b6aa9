// Virtual displays of browser sessions as a decision table, plus parking and screen sizes.
#include "main/webremote/game/browser_displays.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"

namespace Pylonar::Web::Game {
namespace {

using Json = nlohmann::json;

class Display final : public VirtualDisplay {
 public:
  explicit Display(std::string what) : what(std::move(what)) {}
  std::string what;
  bool disposed = false;
  void Dispose() override { disposed = true; }
};

class RecordingMaker final : public DisplayMaker {
 public:
  bool wanted = true, available = true, remote = false, internalOnly = false, attached = true;
  int active = 1;
  std::shared_ptr<Display> parked;
  std::vector<std::string> opened;
  bool IsWanted() override { return wanted; }
  bool IsAvailable() override { return available; }
  bool InRemoteSession() override { return remote; }
  std::shared_ptr<VirtualDisplay> TakeParked(int32_t w, int32_t h, int32_t, Keep) override {
    if (parked && parked->what.starts_with(std::to_string(w) + "x" + std::to_string(h))) return std::move(parked);
    return nullptr;
  }
  std::shared_ptr<VirtualDisplay> Open(int32_t w, int32_t h, int32_t hz, Keep keep) override {
    if (!keep()) return nullptr;
    opened.push_back(std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(hz));
    return std::make_shared<Display>(opened.back());
  }
  void Park(std::shared_ptr<VirtualDisplay> d) override { parked = std::static_pointer_cast<Display>(d); }
  int ActiveCount() override { return active; }
  bool InternalOnly() override { return internalOnly; }
  bool AnyAttached() override { return attached; }
};

class Lid final : public LidState {
 public:
  std::optional<bool> closed;
  std::optional<bool> Closed() override { return closed; }
};

struct World {
  bool game = true, secure = false, play = false, support = false, ended = false;
  int fps = 60;
  DisplaySession Session() {
    DisplaySession s;
    s.gameModeActive = [this] { return game; };
    s.secureFrames = [this] { return secure; };
    s.playSession = [this] { return play; };
    s.supportSession = [this] { return support; };
    s.ended = [this] { return ended; };
    s.frameRate = [this] { return fps; };
    return s;
  }
};

// The stream start's order: headless, then viewer-sized, then headless again.
int32_t StreamStart(BrowserDisplays& d, int32_t monitor = 2) {
  d.EnsureHeadless(monitor, 1920, 1080);
  d.EnsureViewer(monitor, 1920, 1080);
  d.EnsureHeadless(monitor, 1920, 1080);
  return monitor;
}

TEST(BrowserDisplaysTest, DecisionTable) {
  struct Case {
    const char* what;
    const char* wish;
    bool game, play, support, remote;
    int fps, active;
    std::optional<bool> lid;
    bool internalOnly, attached;
    const char* opened;  // "" none
  } cases[] = {
      {"always + game at 30 fps: 60 Hz", "always", true, false, false, false, 30, 1, {}, false, true, "1920x1080@60"},
      {"always + game at 120 fps", "always", true, false, false, false, 120, 1, {}, false, true, "1920x1080@120"},
      {"always but a play session", "always", true, true, false, false, 60, 1, {}, false, true, ""},
      {"always without game mode", "always", false, false, false, false, 60, 1, {}, false, true, ""},
      {"auto with a display", "auto", true, false, false, false, 60, 1, {}, false, true, ""},
      {"no active display", "auto", false, false, false, false, 60, 0, {}, false, true, "1920x1080@60"},
      {"off even with none active", "off", false, false, false, false, 60, 0, {}, false, true, ""},
      {"support session", "auto", false, false, true, false, 60, 0, {}, false, true, ""},
      {"remote session", "auto", false, false, false, true, 60, 0, {}, false, true, ""},
      {"lid closed, internal only", "auto", false, false, false, false, 60, 1, true, true, true, "1920x1080@60"},
      {"no lid word yet", "auto", false, false, false, false, 60, 1, {}, true, true, ""},
      {"lid open", "auto", false, false, false, false, 60, 1, false, true, true, ""},
      {"lid closed, an outside monitor", "auto", false, false, false, false, 60, 1, true, false, true, ""},
      {"unknown count, nothing attached", "auto", false, false, false, false, 60, -1, {}, false, false, "1920x1080@60"},
      {"unknown count, attached", "auto", false, false, false, false, 60, -1, {}, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Base::Prefs::SetString(BrowserDisplays::Setting, c.wish);
    World w;
    w.game = c.game, w.play = c.play, w.support = c.support, w.fps = c.fps;
    auto maker = std::make_shared<RecordingMaker>();
    maker->remote = c.remote, maker->active = c.active, maker->internalOnly = c.internalOnly, maker->attached = c.attached;
    auto lid = std::make_shared<Lid>();
    lid->closed = c.lid;
    BrowserDisplays d(w.Session(), maker, lid);
    const int32_t monitor = StreamStart(d);
    EXPECT_EQ(maker->opened, std::string(c.opened).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.opened});
    EXPECT_EQ(monitor, std::string(c.opened).empty() ? 2 : 0);
    EXPECT_LE(int(d.HasViewer()) + int(d.HasHeadless()), 1);
  }
}

TEST(BrowserDisplaysTest, TheViewerSizedDisplayReplacesTheHeadlessOneAndGoesWhenNotWanted) {
  Base::Prefs::SetString(BrowserDisplays::Setting, "auto");
  World w;
  auto maker = std::make_shared<RecordingMaker>();
  maker->active = 0;
  BrowserDisplays d(w.Session(), maker, nullptr);
  StreamStart(d);
  ASSERT_TRUE(d.HasHeadless());
  Base::Prefs::SetString(BrowserDisplays::Setting, "always");
  StreamStart(d);
  EXPECT_TRUE(d.HasViewer());
  EXPECT_FALSE(d.HasHeadless());
  EXPECT_EQ(maker->opened.size(), 2u);
  w.play = true;
  int32_t m = 3;
  d.EnsureViewer(m, 1920, 1080);
  EXPECT_FALSE(d.HasViewer());
  EXPECT_EQ(m, 3);
}

TEST(BrowserDisplaysTest, AReleasedDisplayIsParkedAndTakenAgainEvenInARemoteSession) {
  Base::Prefs::SetString(BrowserDisplays::Setting, "auto");
  World w;
  auto maker = std::make_shared<RecordingMaker>();
  maker->active = 0;
  int dropped = 0;
  {
    auto s = w.Session();
    s.dropGameFollower = [&] { ++dropped; };
    BrowserDisplays d(s, maker, nullptr);
    StreamStart(d);
    d.ReleaseHeadless();
    d.ReleaseViewer();
    EXPECT_EQ(dropped, 1);
  }
  ASSERT_TRUE(maker->parked);
  maker->remote = true;
  BrowserDisplays again(w.Session(), maker, nullptr);
  EXPECT_EQ(StreamStart(again), 0);
  EXPECT_TRUE(again.HasHeadless());
  EXPECT_EQ(maker->opened.size(), 1u);
  // A session that has ended gets no display.
  World gone;
  gone.ended = true;
  maker->remote = false;
  BrowserDisplays late(gone.Session(), maker, nullptr);
  EXPECT_EQ(StreamStart(late), 2);
}

}  // namespace
}  // namespace Pylonar::Web::Game
