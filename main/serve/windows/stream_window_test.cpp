// The window follower against real windows under Xvfb and openbox; the capture calls of the
// stream library are a recording stand-in, time is the fake clock and passes are run by hand.
#include "main/serve/windows/stream_window.h"
#include "main/serve/windows/test_desktop.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {

namespace {

using Json = nlohmann::json;

// The capture session and what the follower asked of it.
struct FakeCapture {
  // The fake passes this pointer on and tests it for null but never looks behind it, so any
  // non-zero value can stand for a session.
  void* session = reinterpret_cast<void*>(0x1000);
  // Each request in order, refused ones and releases (window 0) included, so an unchanged count
  // proves that nothing was asked again.
  std::vector<std::pair<void*, uint64_t>> windowCalls;
  // Affects requests for a real window only; going back to the display (window 0) still succeeds.
  bool refuse = false;
  // `state` is reported only while a window is captured, otherwise the answer is 0; `age` is
  // handed out either way and is in milliseconds.
  int32_t state = 1, age = 0;
  bool capturing = false;

  // The lambdas hold `this`, so the fake has to outlive each StreamWindow built from it and must
  // not be moved.
  StreamWindow::CaptureCalls Calls() {
    return {[this](void* s, uint64_t w) {
              windowCalls.emplace_back(s, w);
              if (w == 0) {
                capturing = false;
                return 1;
              }
              if (refuse) return 0;
              capturing = true;
              return 1;
            },
            [this](void*, int32_t* a) {
              *a = age;
              return capturing ? state : 0;
            }};
  }
  StreamWindow::WithSessionFn With() {
    // `session` is read at each call, which lets a test swap it or set it to null between two
    // passes. Without a session `fn` is not run and the answer is -1.
    return [this](const std::function<int32_t(void*)>& fn) { return session ? fn(session) : -1; };
  }
};

// Adds a follower of the folder Games/Hero to the desktop, with a process really running from that
// folder. Tests call Tick themselves and read the results from `sent_`, `sizes_` and
// `capture_.windowCalls`.
class FollowerTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip or a failed ASSERT in the base leaves only the base's SetUp, so it has to be checked
    // here before anything uses the display.
    if (IsSkipped() || HasFatalFailure()) return;
    game_ = std::make_unique<StandIn>(T::TestRoot() / "Games" / "Hero");
    follower_ = std::make_unique<StreamWindow>((T::TestRoot() / "Games" / "Hero").string(), "Hero", true, capture_.With(),
                                               [this](const Json& m) { sent_.push_back(m); }, capture_.Calls());
    follower_->OnSize = [this](int32_t w, int32_t h) { sizes_.emplace_back(w, h); };
  }
  void TearDown() override {
    // The follower goes first: its callbacks write to `sent_` and `sizes_`, which are declared
    // after it and would otherwise be destroyed before it.
    follower_.reset();
    game_.reset();
    DesktopTest::TearDown();
  }
  // The window carries the pid of the process in Games/Hero, which is what makes it the followed
  // program's window.
  Window GameWindow(const std::string& title, int w = 400, int h = 300) {
    return Show({.x = 100, .y = 100, .width = w, .height = h, .title = title, .pid = game_->Pid()});
  }
  // The reasons and titles sent since the last call.
  std::vector<std::string> Told() {
    std::vector<std::string> out;
    for (const auto& m : sent_) {
      EXPECT_EQ(m["type"], StreamWindow::StatusType);
      out.push_back(m["bound"].get<bool>() ? "bound " + m["title"].get<std::string>() : m["reason"].get<std::string>());
    }
    // Emptying the list makes each call cover only the passes since the one before, so an empty
    // result means that nothing new was told.
    sent_.clear();
    return out;
  }
  using V = std::vector<std::string>;

  T::ScopedFakeClock clock_;
  FakeCapture capture_;
  std::unique_ptr<StandIn> game_;
  std::unique_ptr<StreamWindow> follower_;
  std::vector<Json> sent_;
  std::vector<std::pair<int32_t, int32_t>> sizes_;
};

}  // namespace

TEST_F(FollowerTest, BindsTheProgramsWindowKeepsItForTheGraceThenGoesBackToTheDisplay) {
  const Window w = GameWindow("Hero");
  follower_->Tick();
  EXPECT_EQ(Told(), V{"bound Hero"});
  ASSERT_EQ(capture_.windowCalls.size(), 1u);
  EXPECT_EQ(capture_.windowCalls[0].second, w);
  EXPECT_TRUE(follower_->IsBound());
  ASSERT_EQ(sizes_.size(), 1u);
  clock_->Advance(1000);
  follower_->Tick();
  EXPECT_EQ(Told(), V{}) << "the same status is not sent again";
  EXPECT_EQ(capture_.windowCalls.size(), 1u);
  EXPECT_EQ(sizes_.size(), 1u) << "an unchanged size is not reported again";

  client_->Close(w);
  // The server works in real time, apart from the fake clock; the pass must not run before the
  // window is really gone.
  ASSERT_TRUE(Eventually([&] { return !XWindows::IsWindow(w); }));
  // The passes run 0, 1000 and 2000 ms after the window was found missing and keep the binding.
  // The last advance makes it 3000 ms, and the next pass gives the window up.
  for (int i = 0; i < 3; ++i) {
    follower_->Tick();
    EXPECT_TRUE(follower_->IsBound()) << "within the grace, pass " << i;
    clock_->Advance(1000);
  }
  EXPECT_EQ(Told(), V{});
  follower_->Tick();
  EXPECT_EQ(Told(), V{StreamWindow::WindowLost});
  EXPECT_FALSE(follower_->IsBound());
  EXPECT_EQ(capture_.windowCalls.back().second, 0u) << "back to the display";
  clock_->Advance(1000);
  follower_->Tick();
  EXPECT_EQ(Told(), V{}) << "the lack of a window is told once";

  // Losing the window did not end the following: another window of the same program is bound by
  // the next pass.
  GameWindow("Hero again");
  follower_->Tick();
  EXPECT_EQ(Told(), V{"bound Hero again"});
}

TEST_F(FollowerTest, AFullScreenWindowWithoutFramesIsDroppedUntilPickedByHand) {
  const Window w = GameWindow("Hero", 1024, 768);
  XWindows::Maximize(w, true);
  client_->Activate(w);
  // Both conditions are awaited because the manager handles the maximizing and the activation on
  // its own time.
  ASSERT_TRUE(Eventually([&] { return XWindows::Active() == w && StreamWindow::CoversMonitor(w); }));
  follower_->Tick();
  EXPECT_EQ(Told(), V{"bound Hero"});
  capture_.age = 1999;
  clock_->Advance(1000);
  follower_->Tick();
  EXPECT_EQ(Told(), V{}) << "frames came within 2 s";
  // The limit is inclusive: 1999 ms without a frame keeps the window, 2000 ms drops it.
  capture_.age = 2000;
  clock_->Advance(1000);
  follower_->Tick();
  EXPECT_EQ(Told(), V{StreamWindow::FullScreen});
  EXPECT_FALSE(follower_->IsBound());
  // Fresh frames alone do not lift the drop, even over five passes and 5 s.
  capture_.age = 0;
  for (int i = 0; i < 5; ++i) {
    clock_->Advance(1000);
    follower_->Tick();
  }
  EXPECT_FALSE(follower_->IsBound()) << "not bound again by itself";
  follower_->Target(w);
  follower_->Tick();
  EXPECT_TRUE(follower_->IsBound());
  EXPECT_TRUE(follower_->IsTargetBound());
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back()["window"].get<uint64_t>(), w) << "a picked window names itself";
}

TEST_F(FollowerTest, FollowingOffSecureDesktopAndRefusalsAreEachToldOnce) {
  GameWindow("Hero");
  follower_->Tick();
  EXPECT_EQ(Told(), V{"bound Hero"});
  follower_->SetMode(false);
  follower_->Tick();
  follower_->Tick();
  EXPECT_EQ(Told(), V{StreamWindow::FollowingOff});
  // The first size came from the binding, the second is the 0 x 0 of the stop; the second pass
  // with following off adds none.
  ASSERT_EQ(sizes_.size(), 2u);
  EXPECT_EQ(sizes_.back(), std::make_pair(0, 0)) << "the owner hears that following stopped, once";

  follower_->SetMode(true);
  bool open = false;
  // Replaces the real question with a local flag that the test flips between passes.
  follower_->CanOpenInputDesktop = [&] { return open; };
  follower_->Tick();
  follower_->Tick();
  EXPECT_EQ(Told(), V{StreamWindow::SecureDesktop});
  open = true;
  capture_.refuse = true;
  follower_->Tick();
  const size_t asked = capture_.windowCalls.size();
  follower_->Tick();
  EXPECT_EQ(Told(), V{StreamWindow::NotCapturable});
  EXPECT_EQ(capture_.windowCalls.size(), asked) << "the refusing session is not asked again";
  capture_.refuse = false;
  // The refusal holds for the session that gave it, so the test changes the pointer as well as
  // `refuse`.
  capture_.session = reinterpret_cast<void*>(0x2000);
  follower_->Tick();
  EXPECT_EQ(Told(), V{"bound Hero"}) << "a new capture session is asked again";
  // Without a capture session a pass does nothing.
  capture_.session = nullptr;
  follower_->Tick();
  EXPECT_EQ(Told(), V{});
}

TEST_F(FollowerTest, AWindowCaptureThatEndsIsLostAndTakenAgain) {
  GameWindow("Hero");
  follower_->Tick();
  // The window itself stays, only its capture ends, so no grace applies: one pass tells the loss
  // and binds the window again.
  capture_.state = 2;
  clock_->Advance(1000);
  follower_->Tick();
  capture_.state = 1;
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(Told(), (V{"bound Hero", StreamWindow::WindowLost, "bound Hero"}));
}

TEST_F(FollowerTest, APickedWindowIsMaximizedOnTheCaptureAndPutBackAndItsClosingIsTold) {
  // With no folder, no name and following off, this one can bind only what Target gives it.
  StreamWindow picker("", "", false, capture_.With(), [this](const Json& m) { sent_.push_back(m); }, capture_.Calls());
  StreamWindow::CaptureRectResult rect{true, 0, 0, 80, 600};
  // Reads `rect` by reference, so the later assignment changes what the picker sees.
  picker.CaptureRect = [&] { return rect; };
  const Window w = GameWindow("Editor");
  const auto before = XWindows::FrameRect(w);
  ASSERT_TRUE(before);
  picker.Target(w);
  picker.Tick();
  EXPECT_EQ(Told(), V{"bound Editor"});
  EXPECT_FALSE(XWindows::GetPlacement(w)->maximized) << "a capture narrower than 100 pixels";

  picker.Target(0);
  picker.Tick();
  EXPECT_EQ(Told(), V{StreamWindow::FollowingOff});
  rect = {true, 0, 0, 1024, 768};
  picker.Target(w);
  // No pass has run since Target, so picking the window is itself what maximizes it; Target(0)
  // below likewise puts it back without a pass.
  ASSERT_TRUE(Eventually([&] {
    const auto r = XWindows::FrameRect(w);
    return XWindows::GetPlacement(w)->maximized && r && *r == XWindows::Rect{0, 0, 1024, 768};
  })) << "maximized on the capture";
  picker.Tick();
  // Points outside are moved to the window's edges.
  const auto frame = XWindows::FrameRect(w);
  ASSERT_TRUE(frame);
  EXPECT_EQ(picker.ClampToWindow(-50, frame->top + 5), std::make_pair(frame->left, frame->top + 5));
  // Right and bottom are exclusive: in a frame of 1024 x 768 at the origin the last point is 1023,
  // 767.
  EXPECT_EQ(picker.ClampToWindow(5000, 5000), std::make_pair(frame->right - 1, frame->bottom - 1));
  picker.Target(0);
  const bool back = Eventually([&] {
    const auto p = XWindows::GetPlacement(w);
    return p && !p->maximized && p->frame == *before;
  });
  const auto after = XWindows::FrameRect(w);
  ASSERT_TRUE(back) << "the placement it had before: " << before->left << "," << before->top << " " << before->Width()
                    << "x" << before->Height() << " now " << after->left << "," << after->top << " " << after->Width()
                    << "x" << after->Height();
  picker.Tick();
  // Discards the status of the release so that the next check sees only the new binding.
  Told();

  picker.Target(w);
  picker.Tick();
  EXPECT_EQ(Told(), V{"bound Editor"});
  client_->Close(w);
  ASSERT_TRUE(Eventually([&] { return !XWindows::IsWindow(w); }));
  // Target tells the loss at once, yet the picked handle stays in BoundTarget until the next pass
  // clears it.
  picker.Target(w);
  EXPECT_EQ(Told(), V{StreamWindow::TargetGone}) << "picking a closed window only tells";
  EXPECT_EQ(picker.BoundTarget(), w);
  picker.Tick();
  EXPECT_EQ(Told(), V{}) << "the same reason once";
  EXPECT_FALSE(picker.IsBound());
  EXPECT_EQ(picker.BoundTarget(), 0u);
}

TEST_F(FollowerTest, ThePointerWorkingOutsideAPickedWindowBringsItToTheFrontAtMostTwiceASecond) {
  StreamWindow picker("", "", false, capture_.With(), [](const Json&) {}, capture_.Calls());
  const Window w = GameWindow("Editor");
  StandIn other;
  // Covers x 600 to 900 and y 400 to 600, so the point 700, 500 lies on it and outside the picked
  // window.
  const Window cover = Show({.x = 600, .y = 400, .width = 300, .height = 200, .title = "other", .pid = other.Pid()});
  picker.Target(w);
  picker.Tick();
  ASSERT_TRUE(picker.IsTargetBound());
  client_->Activate(cover);
  ASSERT_TRUE(Eventually([&] { return XWindows::Active() == cover; }));
  picker.FocusAt(700, 500);
  EXPECT_TRUE(Eventually([&] { return XWindows::Active() == w; })) << "brought to the front";
  client_->Activate(cover);
  ASSERT_TRUE(Eventually([&] { return XWindows::Active() == cover; }));
  // 499 ms and then 1 ms more: the second request is held back just below the limit of 500 ms and
  // let through on it.
  clock_->Advance(499);
  picker.FocusAt(700, 500);
  // That nothing happens cannot be waited for, so the requests are flushed through before the
  // active window is read.
  XWindows::Sync();
  EXPECT_EQ(XWindows::Active(), cover) << "not again within 500 ms";
  clock_->Advance(1);
  picker.FocusAt(700, 500);
  EXPECT_TRUE(Eventually([&] { return XWindows::Active() == w; }));
}

}  // namespace Pylonar::Companion
