// Game pause on real child processes, the frame-rate cap and the GPU hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_pause.h"
#include "main/serve/game_features/gpu_hold.h"
#include "main/serve/game_features/game_state_files.h"
#include "main/serve/game_features/tool_limiter.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

bool Stopped(pid_t pid) { return Tests::WaitUntil([&] { return StateOf(pid) == 'T'; }, 5000); }
bool Runs(pid_t pid) { return Tests::WaitUntil([&] { return StateOf(pid) == 'S' || StateOf(pid) == 'R'; }, 5000); }

class GamePauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = Tests::ChildProcess({"sleep", "600"});
    ASSERT_TRUE(game_.Started());
    ASSERT_TRUE(Runs(game_.Pid()));
  }
  void TearDown() override {
    if (game_.Pid() > 0) kill(game_.Pid(), SIGCONT);
  }
  Tests::ScopedFakeClock clock_;
  Tests::ChildProcess game_;
  std::shared_ptr<GamePause> pause_ = std::make_shared<GamePause>(GamePause::Neighbours{});
};

TEST_F(GamePauseTest, FreezesAfterTheDelayAndThawsTheSameProcess) {
  pause_->HoldPid(game_.Pid(), "viewer left", 3000);
  clock_->Advance(2999);
  EXPECT_NE(StateOf(game_.Pid()), 'T');
  EXPECT_FALSE(HostState::Exists(GamePause::PauseStateFile));
  clock_->Advance(1);
  ASSERT_TRUE(Stopped(game_.Pid()));
  auto state = HostState::Read(GamePause::PauseStateFile);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["name"], "sleep");

  // A second pause while one is held keeps the first hold.
  Tests::ChildProcess other({"sleep", "600"});
  pause_->HoldPid(other.Pid(), "second", 0);
  clock_->Advance(1);
  EXPECT_EQ((*HostState::Read(GamePause::PauseStateFile))["pid"], game_.Pid());

  EXPECT_EQ(pause_->Resume("viewer back"), "sleep");
  EXPECT_TRUE(Runs(game_.Pid()));
  EXPECT_FALSE(HostState::Exists(GamePause::PauseStateFile));
  EXPECT_EQ(pause_->Resume("again"), std::nullopt);
}

TEST_F(GamePauseTest, ALaterRequestOrAResumeSupersedesAWaitingOne) {
  Tests::ChildProcess second({"sleep", "600"});
  ASSERT_TRUE(Runs(second.Pid()));
  pause_->HoldPid(game_.Pid(), "first", 3000);
  clock_->Advance(1000);
  pause_->HoldPid(second.Pid(), "second", 3000);
  clock_->Advance(2500);  // the first one's time has passed
  EXPECT_NE(StateOf(game_.Pid()), 'T');
  clock_->Advance(600);
  EXPECT_TRUE(Stopped(second.Pid()));
  EXPECT_EQ(pause_->Resume("back"), "sleep");

  pause_->HoldPid(game_.Pid(), "third", 3000);
  pause_->Resume("back before the delay");
  clock_->Advance(5000);
  EXPECT_NE(StateOf(game_.Pid()), 'T');
  EXPECT_FALSE(HostState::Exists(GamePause::PauseStateFile));
  kill(second.Pid(), SIGCONT);
}

TEST_F(GamePauseTest, TheStateFileThawsAfterACrashAndAReusedIdIsLeftAlone) {
  pause_->HoldPid(game_.Pid(), "viewer left", 0);
  clock_->Advance(1);
  ASSERT_TRUE(Stopped(game_.Pid()));
  // The program ends abruptly: only the file is left; the next start thaws from it.
  auto state = *HostState::Read(GamePause::PauseStateFile);
  EXPECT_EQ(pause_->Resume("start-up"), "sleep");
  EXPECT_TRUE(Runs(game_.Pid()));

  // The same id with another start time is another process: not signalled, record dropped.
  pause_->HoldPid(game_.Pid(), "again", 0);
  clock_->Advance(1);
  ASSERT_TRUE(Stopped(game_.Pid()));
  state = *HostState::Read(GamePause::PauseStateFile);
  state["start"] = state["start"].get<int64_t>() - 10'000;
  HostState::Write(GamePause::PauseStateFile, state);
  EXPECT_EQ(pause_->Resume("start-up"), std::nullopt);
  EXPECT_EQ(StateOf(game_.Pid()), 'T');
  EXPECT_FALSE(HostState::Exists(GamePause::PauseStateFile));

  // A held game whose process ended: nothing to resume, the record goes.
  HostState::Write(GamePause::PauseStateFile, {{"pid", 999'999'999}, {"start", 1}, {"name", "gone"}});
  EXPECT_EQ(pause_->Resume("start-up"), std::nullopt);
  EXPECT_FALSE(HostState::Exists(GamePause::PauseStateFile));
}

TEST_F(GamePauseTest, RefusesThisProgramProtectedNamesAndTheForegroundWhenOff) {
  int registered = 0;
  std::function<void()> unlocked;
  GamePause::Neighbours n;
  n.foregroundPid = [this] { return static_cast<int64_t>(game_.Pid()); };
  n.watchUnlock = [&](std::function<void()> fn) {
    ++registered;
    unlocked = std::move(fn);
  };
  pause_ = std::make_shared<GamePause>(std::move(n));
  pause_->HoldPid(getpid(), "self", 0);
  clock_->Advance(1);
  EXPECT_FALSE(HostState::Exists(GamePause::PauseStateFile));
  EXPECT_EQ(registered, 0);
  EXPECT_TRUE(GamePause::IsDenied("BASH"));
  EXPECT_FALSE(GamePause::IsDenied("sleep"));

  pause_->Pause("setting off", 0);
  clock_->Advance(1);
  EXPECT_NE(StateOf(game_.Pid()), 'T');
  Base::Prefs::SetBool(GamePause::SettingKey, true);
  pause_->Pause("setting on", 0);
  clock_->Advance(1);
  EXPECT_TRUE(Stopped(game_.Pid()));
  EXPECT_EQ(registered, 1);  // the unlock handler, after the first freeze
  EXPECT_EQ(pause_->Resume("back"), "sleep");
  pause_->HoldPid(game_.Pid(), "again", 0);
  clock_->Advance(1);
  EXPECT_TRUE(Stopped(game_.Pid()));
  EXPECT_EQ(registered, 1);
  unlocked();  // the person unlocks the session
  EXPECT_TRUE(Runs(game_.Pid()));
  EXPECT_TRUE(Tests::WaitUntil([] { return !HostState::Exists(GamePause::PauseStateFile); }));
  // The unlock's own thread logs last; the test ends only after it did.
  EXPECT_TRUE(Tests::WaitUntil([] {
    std::string log = Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("");
    return log.find("Game resume (session unlocked): resumed sleep") != std::string::npos;
  }));
}

// A frame limiter that keeps its value in memory, like the driver's global profile.
class FakeLimiter : public FrameLimiter {
 public:
  bool Read(bool& own, int32_t& value) override {
    if (!reachable) return false;
    own = hasOwn;
    value = current;
    return true;
  }
  bool Set(int32_t fps) override {
    if (!reachable) return false;
    ++sets;
    hasOwn = true;
    current = fps;
    return true;
  }
  bool Delete() override {
    hasOwn = false;
    current = 0;
    return true;
  }
  bool reachable = true;
  bool hasOwn = false;
  int32_t current = 0;
  int sets = 0;
};

// The setting is decided once, from what the session can do; a choice the person made stays.
TEST(GamePauseSetting, DecidedOnceAndNeverOverAChoice) {
  GamePause::Decide(false);
  EXPECT_FALSE(Base::Prefs::GetBool(GamePause::SettingKey, true));
  GamePause::Decide(true);
  EXPECT_FALSE(Base::Prefs::GetBool(GamePause::SettingKey, true)) << "a decided setting was decided again";
  Base::Prefs::SetBool(GamePause::SettingKey, true);
  GamePause::Decide(false);
  EXPECT_TRUE(Base::Prefs::GetBool(GamePause::SettingKey, false));
}

TEST(FpsCap, OneOwnerClampsAndRestoresWhatWasThere) {
  auto driver = std::make_shared<FakeLimiter>();
  driver->hasOwn = true;
  driver->current = 144;
  FpsCap cap(driver, nullptr);
  int first = 0, second = 0;
  cap.Apply(&first, 10);
  EXPECT_EQ(driver->current, 20);
  EXPECT_EQ(cap.Mode(), FpsCap::DriverMechanism);
  cap.Apply(&second, 60);  // the first session keeps it
  EXPECT_FALSE(cap.Change(&second, 60));
  EXPECT_EQ(driver->current, 20);
  EXPECT_TRUE(cap.Change(&first, 500));
  EXPECT_EQ(driver->current, 240);
  int sets = driver->sets;
  EXPECT_FALSE(cap.Change(&first, 240));
  EXPECT_EQ(driver->sets, sets);
  EXPECT_EQ((*HostState::Read(FpsCap::CapStateFile))["fps"], 240);
  cap.Release(&second, "not the owner");
  EXPECT_EQ(driver->current, 240);
  cap.Release(&first, "session end");
  EXPECT_EQ(driver->current, 144);
  EXPECT_FALSE((*HostState::Read(FpsCap::CapStateFile))["active"]);
  EXPECT_EQ(cap.Fps(), 0);
}

TEST(FpsCap, LeavesAChangedValueAloneDeletesWhenNoneWasThereAndRecoversAtStart) {
  auto driver = std::make_shared<FakeLimiter>();
  FpsCap cap(driver, nullptr);
  int owner = 0;
  cap.Apply(&owner, 60);
  cap.Release(&owner, "end");
  EXPECT_FALSE(driver->hasOwn);  // removed, not set to 0

  cap.Apply(&owner, 60);
  driver->current = 90;  // the person changed it meanwhile
  cap.Release(&owner, "end");
  EXPECT_EQ(driver->current, 90);
  EXPECT_FALSE((*HostState::Read(FpsCap::CapStateFile))["active"]);

  // An abrupt end leaves an active record; the next start restores it.
  HostState::Write(FpsCap::CapStateFile,
                   {{"mechanism", "driver"}, {"hadPrevious", true}, {"previous", 75}, {"fps", 90}, {"active", true}});
  cap.RecoverAtStart("start-up");
  EXPECT_EQ(driver->current, 75);
}

TEST(FpsCap, FallsBackToTheToolAndKeepsTheRecordWhileTheToolIsAway) {
  auto driver = std::make_shared<FakeLimiter>();
  driver->reachable = false;
  auto tool = std::make_shared<FakeLimiter>();
  FpsCap cap(driver, tool);
  int owner = 0;
  cap.Apply(&owner, 60);
  EXPECT_EQ(cap.Mode(), FpsCap::ToolMechanism);
  tool->reachable = false;
  cap.Release(&owner, "end");
  EXPECT_TRUE((*HostState::Read(FpsCap::CapStateFile))["active"]);
  tool->reachable = true;
  cap.RecoverAtStart("start-up");
  EXPECT_EQ(tool->current, 0);
  EXPECT_FALSE((*HostState::Read(FpsCap::CapStateFile))["active"]);

  tool->reachable = false;
  HostState::Remove(FpsCap::CapStateFile);
  cap.Apply(&owner, 60);
  EXPECT_EQ(cap.Mode(), "");
  EXPECT_FALSE(HostState::Exists(FpsCap::CapStateFile));
}

TEST(ToolLimiter, TheToolsProfileKeepsItsOtherLinesAndGetsItsLimitBack) {
  auto path = Tests::MakeTempDir("tool") / "MangoHud.conf";
  std::ofstream(path) << "# mine\nposition=top-left\nfps_limit = 144,60\nvsync=1\n";
  bool present = true;
  auto tool = std::make_shared<ToolLimiter>(path, [&] { return present; });
  FpsCap cap(nullptr, tool);
  int owner = 0;
  cap.Apply(&owner, 60);
  EXPECT_EQ(cap.Mode(), FpsCap::ToolMechanism);
  bool own = false;
  int32_t value = 0;
  ASSERT_TRUE(tool->Read(own, value));
  EXPECT_EQ(value, 60);
  cap.Release(&owner, "end");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "# mine\nposition=top-left\nfps_limit=144,60\nvsync=1\n");
  // Without the tool nothing is reachable; a profile without a limit reads as off.
  present = false;
  EXPECT_FALSE(tool->Set(30));
  present = true;
  ToolLimiter empty(Tests::MakeTempDir("none") / "MangoHud.conf", [] { return true; });
  ASSERT_TRUE(empty.Read(own, value));
  EXPECT_EQ(value, 0);
}

class GpuHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    holder_ = std::filesystem::path(::testing::TempDir()) / ("holder-" + std::to_string(getpid()));
    std::ofstream(holder_) << "#!/bin/sh\necho \"$1\" > \"$0.arg\"\nexec sleep 600\n";
    std::filesystem::permissions(holder_, std::filesystem::perms::owner_all);
    hold_ = std::make_shared<RovOdad>(RovOdad::Neighbours{holder_, nullptr, [](std::function<void()> fn) { fn(); }});
  }
  void TearDown() override {
    std::filesystem::remove(holder_);
    std::filesystem::remove(holder_.string() + ".arg");
  }
  std::filesystem::path holder_;
  std::shared_ptr<RovOdad> hold_;
};

TEST_F(GpuHoldTest, TheFirstTokenStartsOneHolderAndTheLastReleaseKillsIt) {
  // The media library's display reports: only its NVIDIA encoder takes a hold.
  for (const char* other : {"x264", "VAAPI H.264", "AMF HEVC Main10", " NVENC H.264 P4"})
    EXPECT_EQ(hold_->Hold(other), nullptr) << other;
  auto first = hold_->Hold("NVENC H.264 P4");
  ASSERT_NE(first, nullptr);
  int64_t pid = hold_->HolderPid();
  ASSERT_GT(pid, 0);
  // The holder is given this program's id.
  std::string text;
  EXPECT_TRUE(Tests::WaitUntil([&] {
    std::ifstream arg(holder_.string() + ".arg");
    return static_cast<bool>(arg >> text);
  }));
  EXPECT_EQ(text, std::to_string(getpid()));
  auto second = hold_->Hold("NVENC HEVC Main10 P1");
  EXPECT_EQ(hold_->HolderPid(), pid);
  EXPECT_EQ(hold_->HoldCount(), 2);
  first->Dispose();
  first->Dispose();  // once only
  EXPECT_EQ(hold_->HoldCount(), 1);
  EXPECT_EQ(hold_->HolderPid(), pid);
  second.reset();
  EXPECT_EQ(hold_->HoldCount(), 0);
  EXPECT_EQ(hold_->HolderPid(), 0);
  EXPECT_NE(kill(static_cast<pid_t>(pid), 0), 0);
}

// The GPU row and the hold need an NVIDIA adapter among the render nodes.
TEST(GpuHoldAdapter, OnlyAnNvidiaRenderNodeCounts) {
  const auto tree = [](std::vector<std::pair<std::string, std::string>> nodes) {
    const std::filesystem::path root = Tests::MakeTempDir("sysroot");
    for (const auto& [name, vendor] : nodes) {
      std::filesystem::create_directories(root / "sys/class/drm" / name / "device");
      std::ofstream(root / "sys/class/drm" / name / "device/vendor") << vendor << "\n";
    }
    return root;
  };
  EXPECT_TRUE(RovOdad::AdapterPresent(tree({{"renderD128", "0x8086"}, {"renderD129", "0x10de"}})));
  EXPECT_FALSE(RovOdad::AdapterPresent(tree({{"renderD128", "0x10df"}, {"renderD129", "0x1002"}})));
  EXPECT_FALSE(RovOdad::AdapterPresent(tree({{"card0", "0x10de"}}))) << "a primary node is no render node";
  EXPECT_FALSE(RovOdad::AdapterPresent(Tests::MakeTempDir("nodrm")));
}

// The driver's profiles in memory, counting writes.
class FakeProfiles : public DriverProfiles {
 public:
  bool Initialize() override { return true; }
  bool OpenSession() override { return true; }
  void CloseSession() override {}
  uint64_t FindApplication(const std::string& app) override { return app == appName && profile ? profile : 0; }
  uint64_t FindProfile(const std::string&) override { return profile; }
  uint64_t CreateProfile(const std::string&) override { return profile = 7; }
  bool CreateApplication(uint64_t, const std::string& app) override {
    appName = app;
    return true;
  }
  bool DeleteProfile(uint64_t) override {
    profile = 0;
    appName.clear();
    power = 0;
    ++deletes;
    return true;
  }
  bool GetPowerMode(uint64_t, bool& inProfile, uint32_t& value) override {
    inProfile = true;
    value = power;
    return true;
  }
  bool SetPowerMode(uint64_t, uint32_t value) override {
    power = value;
    ++writes;
    return true;
  }
  bool Save() override { return failSaves-- <= 0; }
  uint64_t profile = 0;
  std::string appName;
  uint32_t power = 0;
  int writes = 0, deletes = 0, failSaves = 0;
};

TEST(GpuHoldProfile, MadeOnceAndRemadeAfterAFailedSave) {
  auto driver = std::make_shared<FakeProfiles>();
  driver->failSaves = 1;
  RovOdad hold({{}, driver, nullptr});
  EXPECT_EQ(hold.EnsureProfile(), "saved after reset");
  EXPECT_EQ(driver->deletes, 1);
  EXPECT_EQ(driver->power, 1u);
  EXPECT_EQ(hold.EnsureProfile(), "already done");
}

TEST(GpuHoldProfile, AProfileThatHoldsTheModeIsNotWrittenAgain) {
  auto ready = std::make_shared<FakeProfiles>();
  ready->profile = 3;
  ready->appName = RovOdad::HolderFile;
  ready->power = 1;
  RovOdad hold({{}, ready, nullptr});
  EXPECT_EQ(hold.EnsureProfile(), "already done");
  EXPECT_EQ(ready->writes, 0);
}

}  // namespace
}  // namespace Pylonar::Companion
