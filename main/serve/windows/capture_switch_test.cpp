// The capture switches of a viewer session, with a recording session around them, a virtual
// monitor and a secure frame source of the test's own; switch tasks are run by hand and time
// is the fake clock.
#include "main/serve/windows/capture_switch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {

namespace {

namespace T = Pylonar::Tests;

struct Started {
  int32_t monitor, width, height, fps;
  uint32_t flags;
};

class FakeFeed : public FrameFeed {
 public:
  bool open = true, starts = true;
  int32_t width = 1281, height = 721;
  std::atomic<int32_t> pumpFps{0};
  std::atomic<bool> stopped{false}, disposed{false};
  std::atomic<int> pushed{0};
  T::EventCount pushes;  // raised after each frame pushed
  bool IsOpen() override { return open; }
  bool ReadFrames() override { return starts; }
  bool StartFrames() override { return starts; }
  std::pair<int32_t, int32_t> FrameSize() override { return {width, height}; }
  void Pump(const std::function<void(const uint8_t*, int32_t, int32_t)>& push, int32_t fps) override {
    pumpFps = fps;
    std::vector<uint8_t> frame(static_cast<size_t>(width & ~1) * (height & ~1) * 4);
    std::unique_lock<std::mutex> hold(m_);
    push(frame.data(), width & ~1, height & ~1);
    ++pushed;
    pushes.Add();
    cv_.wait(hold, [&] { return stopped.load(); });
  }
  void StopFrames() override {
    {
      std::lock_guard<std::mutex> hold(m_);
      stopped = true;
    }
    cv_.notify_all();
  }
  void Dispose() override { disposed = true; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

class FakeMonitor : public SwitchMonitor {
 public:
  int32_t index = 2, w = 1080, h = 1920;
  std::vector<std::string> calls;
  std::optional<std::string> fail;
  int32_t CaptureIndex() override { return index; }
  std::pair<int32_t, int32_t> Size() override { return {w, h}; }
  std::optional<std::string> ApplyMode(int32_t width, int32_t height) override {
    calls.push_back("mode " + std::to_string(width) + "x" + std::to_string(height));
    if (!fail) w = width, h = height;
    return fail;
  }
  std::optional<std::string> SetOrientation(int32_t width, int32_t height) override {
    calls.push_back("orientation " + std::to_string(width) + "x" + std::to_string(height));
    if (!fail) w = width, h = height;
    return fail;
  }
  void ForgetMode() override { calls.push_back("forget"); }
  void Park() override { calls.push_back("park"); }
  void Dispose() override { calls.push_back("dispose"); }
};

class FakeHost : public CaptureHost {
 public:
  std::vector<Started> starts;
  std::vector<Session> stopped, keyFrames, pointers, pushedTo;
  std::deque<bool> startResults;  // empty: every start works
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> lines;
  int resets = 0, secureResets = 0, closed = 0, hidden = 0, monitorStarts = 0, opened = 0;
  bool gotFrame = false, drawn = true, drawing = true, inputDesktop = true, service = true, targetBound = false;
  int32_t fps = 120;
  std::shared_ptr<FakeFeed> nextSource = std::make_shared<FakeFeed>();
  std::shared_ptr<FakeMonitor> nextMonitor;
  int64_t startCap = 0;
  intptr_t next = 0x100;

  Session StartEncoder(int32_t monitor, int32_t width, int32_t height, int32_t f, uint32_t flags,
                       std::string* error) override {
    starts.push_back({monitor, width, height, f, flags});
    if (!startResults.empty()) {
      const bool ok = startResults.front();
      startResults.pop_front();
      if (!ok) {
        *error = "no encoder";
        return nullptr;
      }
    }
    return reinterpret_cast<Session>(next++);
  }
  void StopEncoder(Session s) override { stopped.push_back(s); }
  void RegisterPointer(Session s) override { pointers.push_back(s); }
  void KeyFrame(Session s) override { keyFrames.push_back(s); }
  Rect CaptureRect(Session) override { return {0, 0, 1920, 1080}; }
  std::pair<int32_t, int32_t> EncodedSize(Session) override { return {1920, 1080}; }
  void Push(Session s, const uint8_t*, int32_t, int32_t) override { pushedTo.push_back(s); }
  bool ScreenDrawn() override { return drawn; }
  bool Drawing(Session) override { return drawing; }
  int32_t ActiveDisplays() override { return 1; }
  void ResetAfterSwitch(bool secure) override { ++(secure ? secureResets : resets); }
  void SetStartCap(int64_t until) override { startCap = until; }
  void AfterMonitorStart() override { ++monitorStarts; }
  void CloseLink() override { ++closed; }
  void HiddenPointer() override { ++hidden; }
  int32_t EffectiveFps() override { return fps; }
  uint32_t EncoderFlags() override { return 0xFFFF; }
  uint32_t StartFlags(bool vm) override { return vm ? 0x10000 : 0; }
  bool GotFrame() override { return gotFrame; }
  bool CanOpenInputDesktop() override { return inputDesktop; }
  bool ServiceUsable() override { return service; }
  std::shared_ptr<FrameFeed> NewSecureSource() override { return nextSource; }
  std::shared_ptr<SwitchMonitor> OpenVirtualMonitor() override {
    ++opened;
    return nextMonitor;
  }
  bool FollowerTargetBound() override { return targetBound; }
  void WakeFollower() override {}
  void RunTask(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void Log(const std::string& line) override { lines.push_back(line); }
  // Runs the queued switch tasks (and those they queue).
  size_t RunTasks() {
    size_t n = 0;
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.erase(tasks.begin());
      t();
      ++n;
    }
    return n;
  }
};

class CaptureSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sw_.SetRequest(1080, 1920, 1080, 1920, 0);
    encoder_ = reinterpret_cast<void*>(0x1);
  }
  T::ScopedFakeClock clock_;
  FakeHost host_;
  std::atomic<void*> encoder_{nullptr};
  std::mutex encoderLock_;
  CaptureSwitch sw_{host_, encoder_, encoderLock_};
  std::vector<std::string> log_;
  std::function<void(const std::string&)> logFn_ = [this](const std::string& l) { log_.push_back(l); };
};

}  // namespace

TEST_F(CaptureSwitchTest, AMonitorStillBeingMadeIsSwitchedToOnceReady) {
  std::promise<std::shared_ptr<SwitchMonitor>> making;
  sw_.SetPending(making.get_future().share());
  sw_.SetVmSwitch(true);
  auto vm = std::make_shared<FakeMonitor>();
  making.set_value(vm);
  sw_.SwitchToVirtualMonitor();
  ASSERT_EQ(host_.starts.size(), 1u);
  EXPECT_EQ(host_.starts[0].monitor, 2) << "the virtual monitor's capture index";
  EXPECT_EQ(host_.starts[0].flags, 0x10000u);
  EXPECT_EQ(host_.stopped, std::vector<void*>{reinterpret_cast<void*>(0x1)}) << "the old encoder stopped";
  EXPECT_EQ(encoder_.load(), reinterpret_cast<void*>(0x100));
  EXPECT_EQ(host_.keyFrames.back(), encoder_.load()) << "a key frame on the new encoder";
  EXPECT_EQ(host_.pointers.back(), encoder_.load());
  EXPECT_EQ(host_.startCap, clock_->TickMs() + 3000);
  EXPECT_EQ(host_.monitorStarts, 1);
  EXPECT_EQ(sw_.Monitor(), vm);
  EXPECT_EQ(host_.opened, 0) << "the pending monitor was used, none opened";
  EXPECT_EQ(host_.closed, 0);
}

TEST_F(CaptureSwitchTest, AFailedStartOnTheMonitorFallsBackToMonitorOneAndThenEndsTheSession) {
  host_.nextMonitor = std::make_shared<FakeMonitor>();
  host_.startResults = {false, true};
  sw_.SwitchToVirtualMonitor();
  ASSERT_EQ(host_.starts.size(), 2u);
  EXPECT_EQ(host_.starts[1].monitor, 0);
  EXPECT_EQ(host_.nextMonitor->calls, std::vector<std::string>{"dispose"});
  EXPECT_EQ(sw_.Monitor(), nullptr);
  EXPECT_EQ(host_.closed, 0);

  host_.nextMonitor = std::make_shared<FakeMonitor>();
  host_.nextMonitor->index = -1;  // not among the monitors: never the first monitor by mistake
  host_.startResults = {false};
  sw_.SwitchToVirtualMonitor();
  EXPECT_EQ(host_.starts.back().monitor, 0);
  EXPECT_EQ(host_.closed, 1) << "nothing to stream: the link closes";
}

TEST_F(CaptureSwitchTest, NoFrameWithin2500MsSwitchesToAMonitorOnlyOnce) {
  sw_.SetVmSwitch(true);
  sw_.ScheduleNoFrameFallback();
  clock_->Advance(2499);
  EXPECT_TRUE(host_.tasks.empty());
  clock_->Advance(1);
  ASSERT_EQ(host_.tasks.size(), 1u) << "one switch attempt at 2.5 s";
  // No monitor can be made: the switch asks for a key frame and waits again, but the
  // deferred switch never starts a second time.
  host_.RunTasks();
  EXPECT_EQ(host_.opened, 1);
  clock_->Advance(10000);
  EXPECT_TRUE(host_.tasks.empty());
  EXPECT_EQ(host_.opened, 1);
  // The secure check's own attempt is refused by the same guard.
  host_.drawing = false;
  host_.nextSource->starts = true;
  sw_.CheckSecureDesktop();
  EXPECT_TRUE(sw_.SecureFrames());
  host_.drawn = true;
  sw_.CheckSecureDesktop();
  EXPECT_FALSE(sw_.SecureFrames());
  EXPECT_TRUE(host_.tasks.empty());
}

TEST_F(CaptureSwitchTest, FramesThatArriveInTimeKeepThePhysicalMonitor) {
  sw_.SetVmSwitch(true);
  sw_.ScheduleNoFrameFallback();
  host_.gotFrame = true;
  clock_->Advance(3000);
  EXPECT_TRUE(host_.tasks.empty());
}

TEST_F(CaptureSwitchTest, TheSecureDesktopIsStreamedFromPushedFramesAtMost60PerSecondAndLeftWhenDrawnAgain) {
  host_.drawing = false;  // the lock screen is up
  sw_.CheckSecureDesktop();
  ASSERT_TRUE(sw_.SecureFrames());
  ASSERT_EQ(host_.starts.size(), 1u);
  const Started s = host_.starts[0];
  EXPECT_EQ(s.monitor, 0);
  EXPECT_EQ(s.width, 1280) << "even sizes";
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.fps, 60) << "120 asked, 60 at most";
  EXPECT_EQ(s.flags, (0xFFFFu & 0xEE0u) | 0x8u);
  EXPECT_EQ(host_.hidden, 1) << "the viewer hides its pointer";
  EXPECT_EQ(host_.secureResets, 1);
  EXPECT_TRUE(host_.pointers.empty()) << "pushed frames report no pointer";
  ASSERT_TRUE(host_.nextSource->pushes.WaitUntil([&] { return host_.nextSource->pushed > 0; }));
  EXPECT_EQ(host_.nextSource->pumpFps, 60);
  // A retarget waits until the secure frames are over.
  sw_.SetMonitor(std::make_shared<FakeMonitor>());
  EXPECT_FALSE(sw_.Retarget(1920, 1080, 1920, 1080, "test", logFn_, true));

  // Unlocked, but not yet drawn: still secure.
  host_.drawn = false;
  sw_.CheckSecureDesktop();
  EXPECT_TRUE(sw_.SecureFrames());
  host_.drawn = true;
  sw_.CheckSecureDesktop();
  EXPECT_FALSE(sw_.SecureFrames());
  EXPECT_TRUE(host_.nextSource->stopped);
  EXPECT_EQ(host_.starts.back().monitor, 2) << "back on the virtual monitor";
  EXPECT_EQ(host_.pointers.size(), 1u);
}

TEST_F(CaptureSwitchTest, FailedSecureAttemptsWaitTenSeconds) {
  host_.drawing = false;
  host_.nextSource->starts = false;
  sw_.CheckSecureDesktop();
  EXPECT_TRUE(host_.starts.empty());
  host_.nextSource->starts = true;
  clock_->Advance(9999);
  sw_.CheckSecureDesktop();
  EXPECT_FALSE(sw_.SecureFrames());
  clock_->Advance(1);
  sw_.CheckSecureDesktop();
  EXPECT_TRUE(sw_.SecureFrames());
  sw_.End(true);
}

TEST_F(CaptureSwitchTest, ARetargetIsRefusedWhileAnotherRunsAndForBadSizes) {
  EXPECT_FALSE(sw_.Retarget(1920, 1080, 1920, 1080, "no monitor", logFn_, true));
  auto vm = std::make_shared<FakeMonitor>();
  sw_.SetMonitor(vm);
  EXPECT_FALSE(sw_.Retarget(0, 1080, 1920, 1080, "bad", logFn_, true));
  ASSERT_TRUE(sw_.Retarget(1920, 1080, 1920, 1080, "first", logFn_, true));
  EXPECT_FALSE(sw_.Retarget(1280, 720, 1280, 720, "second", logFn_, true)) << "the first is still running";
  EXPECT_EQ(log_.size(), 3u);
  host_.RunTasks();
  EXPECT_EQ(vm->calls, std::vector<std::string>{"mode 1920x1080"});
  EXPECT_EQ(sw_.StreamSize(), std::make_pair(1920, 1080));
  EXPECT_EQ(host_.starts.back().monitor, 2);
  EXPECT_TRUE(sw_.Retarget(1280, 720, 1280, 720, "third", logFn_, true)) << "free again";
  host_.RunTasks();
}

TEST_F(CaptureSwitchTest, ARetargetWhoseStartFailsDoesNotLeaveTheViewerWithoutAPicture) {
  auto vm = std::make_shared<FakeMonitor>();
  sw_.SetMonitor(vm);
  host_.startResults = {false, true};
  ASSERT_TRUE(sw_.Retarget(1920, 1080, 1920, 1080, "resize", logFn_, true));
  host_.RunTasks();
  EXPECT_EQ(vm->calls.back(), "forget");
  EXPECT_NE(encoder_.load(), nullptr) << "the first monitor streams";
  EXPECT_EQ(host_.starts.back().monitor, 0);
  EXPECT_EQ(host_.closed, 0);
  host_.startResults = {false, false};
  ASSERT_TRUE(sw_.Retarget(1280, 720, 1280, 720, "resize", logFn_, true));
  host_.RunTasks();
  EXPECT_EQ(host_.closed, 1);
  // A mode the monitor refuses changes nothing.
  vm->fail = "no such mode";
  const size_t starts = host_.starts.size();
  ASSERT_TRUE(sw_.Retarget(640, 480, 640, 480, "resize", logFn_, true));
  host_.RunTasks();
  EXPECT_EQ(host_.starts.size(), starts);
  EXPECT_EQ(log_.back(), "no such mode");
}

TEST_F(CaptureSwitchTest, AWideFollowedWindowTurnsAPortraitMonitorAndItsEndTurnsItBack) {
  auto vm = std::make_shared<FakeMonitor>();
  sw_.SetMonitor(vm);
  struct Case {
    int32_t w, h;
    bool turns;
  };
  // Fits, higher than wide, wide and too large.
  for (const Case c : {Case{1000, 900, false}, Case{900, 1600, false}, Case{1600, 900, true}}) {
    sw_.OnFollowerSize(c.w, c.h);
    EXPECT_EQ(host_.tasks.size(), c.turns ? 1u : 0u) << c.w << "x" << c.h;
  }
  host_.RunTasks();
  EXPECT_EQ(vm->calls, std::vector<std::string>{"orientation 1920x1080"});
  EXPECT_EQ(sw_.StreamSize(), std::make_pair(1920, 1080));
  // Already landscape: nothing.
  sw_.OnFollowerSize(2400, 1000);
  EXPECT_TRUE(host_.tasks.empty());
  // The follower lets go: the portrait sizes come back.
  sw_.OnFollowerSize(0, 0);
  host_.RunTasks();
  EXPECT_EQ(vm->calls.back(), "orientation 1080x1920");
  EXPECT_EQ(sw_.RequestedSize(), std::make_pair(1080, 1920));
  sw_.OnFollowerSize(0, 0);
  EXPECT_TRUE(host_.tasks.empty()) << "once";
  // A window picked by hand keeps the monitor as it is.
  host_.targetBound = true;
  sw_.OnFollowerSize(1600, 900);
  EXPECT_TRUE(host_.tasks.empty());
}

// A virtual monitor beside other displays, which it is made the primary of and may not lie where
// the capture is.
class PlacedMonitor : public FakeMonitor {
 public:
  bool others = true, at = true;
  std::optional<std::string> primaryFails, reapplyFails;
  std::optional<std::string> OtherDisplays() override {
    return others ? std::optional<std::string>("2 displays active, also HDMI-1") : std::nullopt;
  }
  std::optional<std::string> MakePrimary() override {
    calls.push_back("primary");
    return primaryFails;
  }
  bool IsAt(int32_t, int32_t, int32_t, int32_t) override { return at; }
  std::optional<std::string> ReapplyMode() override {
    calls.push_back("reapply");
    if (!reapplyFails) at = true;
    return reapplyFails;
  }
};

TEST_F(CaptureSwitchTest, BesideOtherDisplaysTheMonitorIsMadePrimaryAtMostThreeTimesTenSecondsApart) {
  auto vm = std::make_shared<PlacedMonitor>();
  vm->primaryFails = "the arrangement was refused";
  sw_.SetMonitor(vm);
  // Ticks of the session's monitor, 2 s apart, for 40 s.
  for (int tick = 0; tick < 20; ++tick) {
    sw_.KeepPlaced();
    clock_->Advance(2000);
  }
  EXPECT_EQ(vm->calls, (std::vector<std::string>{"primary", "primary", "primary"}));
  EXPECT_TRUE(host_.tasks.empty()) << "it lies where the capture is: no retarget";
  // Alone it is left as it is.
  auto alone = std::make_shared<PlacedMonitor>();
  alone->others = false;
  alone->at = false;
  CaptureSwitch other{host_, encoder_, encoderLock_};
  other.SetMonitor(alone);
  other.KeepPlaced();
  EXPECT_TRUE(alone->calls.empty());
  EXPECT_TRUE(host_.tasks.empty());
}

TEST_F(CaptureSwitchTest, OutOfPlaceTheCaptureIsRetargetedAfterTheModeIsSetAgainAndLookedAtLaterAgain) {
  auto vm = std::make_shared<PlacedMonitor>();
  sw_.SetMonitor(vm);
  vm->at = false;
  sw_.KeepPlaced();
  ASSERT_EQ(host_.tasks.size(), 1u) << "a retarget to the requested size";
  EXPECT_EQ(vm->calls, (std::vector<std::string>{"primary"}));
  host_.RunTasks();
  EXPECT_EQ(vm->calls, (std::vector<std::string>{"primary", "reapply"}));
  EXPECT_EQ(sw_.StreamSize(), std::make_pair(1080, 1920));
  ASSERT_FALSE(host_.starts.empty());
  EXPECT_EQ(host_.starts.back().monitor, 2);
  // In place after it: looked at again 6 s later, not before.
  sw_.KeepPlaced();
  vm->at = false;
  clock_->Advance(CaptureSwitch::PlaceRecheckMs - 1);
  sw_.KeepPlaced();
  EXPECT_TRUE(host_.tasks.empty());
  clock_->Advance(1);
  sw_.KeepPlaced();
  EXPECT_EQ(host_.tasks.size(), 1u);
  // A mode that cannot be set again: the next look waits 30 s (the fixes due meanwhile failing).
  vm->reapplyFails = "the mode is gone";
  vm->primaryFails = "the arrangement was refused";
  host_.RunTasks();
  sw_.KeepPlaced();
  clock_->Advance(CaptureSwitch::PlaceRetryMs - 1);
  sw_.KeepPlaced();
  EXPECT_TRUE(host_.tasks.empty());
  clock_->Advance(1);
  sw_.KeepPlaced();
  EXPECT_EQ(host_.tasks.size(), 1u);
  host_.RunTasks();
}

TEST_F(CaptureSwitchTest, TheSessionsEndParksOrClosesItsMonitors) {
  auto vm = std::make_shared<FakeMonitor>();
  auto left = std::make_shared<FakeMonitor>();
  std::promise<std::shared_ptr<SwitchMonitor>> making;
  making.set_value(left);
  sw_.SetMonitor(vm);
  sw_.SetPending(making.get_future().share());
  sw_.End(false);
  EXPECT_EQ(vm->calls, std::vector<std::string>{"park"});
  EXPECT_EQ(left->calls, std::vector<std::string>{"dispose"});
  // A monitor that is ready after the end is parked, not captured.
  CaptureSwitch late(host_, encoder_, encoderLock_);
  late.End(true);
  host_.nextMonitor = std::make_shared<FakeMonitor>();
  late.SwitchToVirtualMonitor();
  EXPECT_EQ(host_.nextMonitor->calls, std::vector<std::string>{"park"});
}

}  // namespace Pylonar::Companion
