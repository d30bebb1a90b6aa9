#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/systemd/service_manager.h"
#include "service/lan_rule.h"
#include "service/parameters.h"
#include "service/install.h"
#include "service/service_main.h"
#include "service/service_paths.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

class RecordingFirewall : public Firewall {
 public:
  int EnsureLanRule(const std::string& appPath) override {
    ensured.push_back(appPath);
    return result;
  }
  int RemoveLanRule() override {
    ++removed;
    return 0;
  }
  std::vector<std::string> ensured;
  int removed = 0;
  int result = 0;
};

// Counts what the loop asks of the helper's neighbours.
struct HelperRecord {
  int supervised = 0;
  int stopped = 0;
  int sessionAsked = 0;
  int moveChecks = 0;
};

// Every case gets the same root under its own test folder (one process per case).
class ServiceLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::path root = Tests::TestRoot() / "root";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
    ASSERT_EQ(SystemRoot(), root);
    app_ = Tests::WriteFile(Tests::MakeTempDir("app") / "Pylonar", "#!/bin/sh\n");
    ASSERT_TRUE(WriteParam("AppPath", app_.string()));

    neighbours_.superviseHelper = [this] { ++helper_.supervised; };
    neighbours_.stopHelper = [this] { ++helper_.stopped; };
    neighbours_.helperSession = [this]() -> std::optional<uint32_t> {
      ++helper_.sessionAsked;
      return 2;
    };
    neighbours_.checkMovedSession = [this] { ++helper_.moveChecks; };
    FillMissingNeighbours(neighbours_);
    manager_ = Sys::MakeSystemdManager(root, [](const std::vector<std::string>&, const Sys::ProcessOptions&) {
      ADD_FAILURE() << "the loop runs no systemctl";
      return Sys::ProcessResult{};
    });
  }

  ServiceContext Ctx() { return ServiceContext{*manager_, firewall_, neighbours_}; }

  Tests::ScopedFakeClock clock_;
  fs::path app_;
  RecordingFirewall firewall_;
  ServiceNeighbours neighbours_;
  HelperRecord helper_;
  std::unique_ptr<Sys::ServiceManager> manager_;
};

TEST_F(ServiceLoopTest, LanRuleIsPointedAtEachAppPathOnce) {
  ServiceContext ctx = Ctx();
  ServiceLoop loop(ctx);
  ASSERT_TRUE(loop.Turn());  // the first turn checks at once
  EXPECT_EQ(firewall_.ensured, std::vector<std::string>{app_.string()});
  for (int i = 0; i < 100; ++i) {  // 200 s of turns, three slow steps among them
    clock_->Advance(LoopPeriodMs);
    ASSERT_TRUE(loop.Turn());
  }
  EXPECT_EQ(firewall_.ensured.size(), 1u) << "the same AppPath is written into the rule only once";

  fs::path other = Tests::WriteFile(Tests::MakeTempDir("app") / "Pylonar", "#!/bin/sh\n");
  ASSERT_TRUE(WriteParam("AppPath", other.string()));
  clock_->Advance(LoopPeriodMs);
  loop.Turn();
  EXPECT_EQ(firewall_.ensured.size(), 1u) << "only the slow step looks at the rule";
  clock_->Advance(RuleCheckPeriodMs);
  loop.Turn();
  EXPECT_EQ(firewall_.ensured, (std::vector<std::string>{app_.string(), other.string()}));
}

TEST_F(ServiceLoopTest, FailedRuleWaitsForANewAppPath) {
  firewall_.result = LanNoFirewall;
  ServiceContext ctx = Ctx();
  ServiceLoop loop(ctx);
  loop.Turn();
  clock_->Advance(RuleCheckPeriodMs);
  loop.Turn();
  EXPECT_EQ(firewall_.ensured.size(), 1u);
}

TEST_F(ServiceLoopTest, FirstAliveLineComesAfterTenMinutesNotAtStart) {
  ServiceContext ctx = Ctx();
  ServiceLoop loop(ctx);
  loop.Turn();
  EXPECT_EQ(helper_.sessionAsked, 0);
  clock_->Advance(AlivePeriodMs - 1);
  loop.Turn();
  EXPECT_EQ(helper_.sessionAsked, 0);
  clock_->Advance(1);
  loop.Turn();
  EXPECT_EQ(helper_.sessionAsked, 1);
  clock_->Advance(LoopPeriodMs);
  loop.Turn();
  EXPECT_EQ(helper_.sessionAsked, 1);
}

TEST_F(ServiceLoopTest, OrphanCountdownEndsTheServiceFifteenMinutesAfterTheFileWentMissing) {
  ServiceContext ctx = Ctx();
  ServiceLoop loop(ctx);
  ASSERT_TRUE(loop.Turn());
  EXPECT_EQ(helper_.supervised, 1);

  fs::remove(app_);
  clock_->Advance(RuleCheckPeriodMs);  // the slow step finds the file missing
  ASSERT_TRUE(loop.Turn());
  int64_t foundMissing = Sys::TickMs();
  EXPECT_EQ(loop.MissingSince(), foundMissing);
  EXPECT_EQ(helper_.stopped, 1);
  EXPECT_EQ(helper_.supervised, 1);

  // Every turn of the countdown keeps the helper stopped, up to the last turn before the end.
  int turns = 0;
  while (Sys::TickMs() + LoopPeriodMs < foundMissing + OrphanAfterMs) {
    clock_->Advance(LoopPeriodMs);
    ASSERT_TRUE(loop.Turn()) << "ended early at +" << Sys::TickMs() - foundMissing << " ms";
    ++turns;
  }
  EXPECT_EQ(helper_.stopped, 1 + turns);
  EXPECT_EQ(helper_.supervised, 1);
  clock_->Advance(foundMissing + OrphanAfterMs - Sys::TickMs());
  EXPECT_FALSE(loop.Turn()) << "the slow step at +900 s ends the service as an orphan";
}

TEST_F(ServiceLoopTest, FilePutBackCancelsTheCountdownAtTheNextSlowStep) {
  ServiceContext ctx = Ctx();
  ServiceLoop loop(ctx);
  loop.Turn();
  std::string bytes = Tests::ReadFile(app_);
  fs::remove(app_);
  clock_->Advance(RuleCheckPeriodMs);
  loop.Turn();
  ASSERT_NE(loop.MissingSince(), 0);

  Tests::WriteFile(app_, bytes);
  clock_->Advance(LoopPeriodMs);
  loop.Turn();
  EXPECT_NE(loop.MissingSince(), 0) << "turns without the slow step do not look";
  int supervised = helper_.supervised;
  clock_->Advance(RuleCheckPeriodMs);
  ASSERT_TRUE(loop.Turn());
  EXPECT_EQ(loop.MissingSince(), 0);
  EXPECT_EQ(helper_.supervised, supervised + 1) << "the helper comes back";
  for (int i = 0; i < 500; ++i) {  // well past 15 minutes
    clock_->Advance(LoopPeriodMs);
    ASSERT_TRUE(loop.Turn());
  }
}

TEST_F(ServiceLoopTest, NoAppPathMeansNoRuleAndNoCountdown) {
  ASSERT_TRUE(DeleteParam("AppPath"));
  ServiceContext ctx = Ctx();
  ServiceLoop loop(ctx);
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(loop.Turn());
    clock_->Advance(LoopPeriodMs);
  }
  EXPECT_TRUE(firewall_.ensured.empty());
  EXPECT_EQ(helper_.stopped, 0);
  EXPECT_EQ(helper_.moveChecks, 600);
}

TEST_F(ServiceLoopTest, RealRuleInANetworkNamespaceIsAddedOncePerAppPath) {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here (needs CAP_SYS_ADMIN)";
  // The real rule, counted on its way.
  struct Counting : Firewall {
    std::unique_ptr<Firewall> real = MakeNftFirewall();
    int calls = 0;
    int EnsureLanRule(const std::string& p) override {
      ++calls;
      return real->EnsureLanRule(p);
    }
    int RemoveLanRule() override { return real->RemoveLanRule(); }
  } counting;
  ServiceContext ctx{*manager_, counting, neighbours_};
  ServiceLoop loop(ctx);
  for (int i = 0; i < 95; ++i) {
    ASSERT_TRUE(loop.Turn());
    clock_->Advance(LoopPeriodMs);
  }
  EXPECT_EQ(counting.calls, 1);
  // The rule is there, named after the app, and asking again changes nothing.
  EXPECT_EQ(counting.real->EnsureLanRule(app_.string()), LanOk);
}

TEST_F(ServiceLoopTest, OrphanRemovalTakesTheRegistrationAndTheRuleAway) {
  ASSERT_TRUE(manager_->WriteUnit(UnitName, "[Service]\nExecStart=/bin/true\n"));
  int vddRemoved = 0;
  neighbours_.vddUninstall = [&] { return ++vddRemoved, 0; };
  // Enable and disable go through systemctl --root; record them instead.
  std::vector<std::vector<std::string>> calls;
  manager_ = Sys::MakeSystemdManager(SystemRoot(), [&](const std::vector<std::string>& argv, const Sys::ProcessOptions&) {
    calls.push_back(argv);
    Sys::ProcessResult r;
    r.started = true;
    r.exitCode = 0;
    return r;
  });
  ServiceContext orphanCtx{*manager_, firewall_, neighbours_};
  RemoveOrphan(orphanCtx);
  EXPECT_EQ(vddRemoved, 1);
  EXPECT_EQ(firewall_.removed, 1);
  EXPECT_FALSE(manager_->Exists(UnitName));
  EXPECT_FALSE(fs::exists(ParamsFile()));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][2], "disable");
  EXPECT_TRUE(fs::exists(OwnExePath())) << "a program outside the admin-only folder is not deleted";
}

TEST_F(ServiceLoopTest, StopLeavesTheVirtualDisplayAloneOnlyDuringShutdown) {
  for (bool shutdown : {false, true}) {
    int vddOff = 0, protectionStarts = 0, protectionStops = 0, routeStops = 0;
    helper_ = {};
    neighbours_.vddOff = [&] { ++vddOff; };
    neighbours_.protection = {[&] { ++protectionStarts; }, [&] { ++protectionStops; }};
    neighbours_.routeKeeping = {[] {}, [&] { ++routeStops; }};
    ServiceContext ctx = Ctx();
    StopEvent stop;
    stop.Set();  // a stop that is already asked for ends the run after its first turn
    std::atomic<bool> shuttingDown{shutdown};
    EXPECT_EQ(ServiceMain(ctx, stop, shuttingDown), 0);
    EXPECT_EQ(vddOff, shutdown ? 1 : 2) << (shutdown ? "shutdown" : "normal stop");
    EXPECT_EQ(protectionStarts, 1);
    EXPECT_EQ(protectionStops, 1);
    EXPECT_EQ(routeStops, 1);
    EXPECT_EQ(helper_.stopped, 1) << "the stop sequence ends the helper";
    EXPECT_EQ(helper_.moveChecks, 2) << "one turn and once more at stop";
    EXPECT_EQ(ReadParam("AppPath"), app_.string()) << "an ordinary stop removes nothing";
  }
}

TEST_F(ServiceLoopTest, SessionChangesSuperviseTheHelperWhileTheLoopRuns) {
  ServiceContext ctx = Ctx();
  StopEvent stop;
  std::atomic<bool> shuttingDown{false};
  std::function<void()> changed;
  int supervisedAtChange = -1;
  // After the first turn's supervision, a session change comes in (from the watcher's own
  // thread in real use), and then the service is asked to stop.
  neighbours_.checkMovedSession = [&] {
    if (supervisedAtChange >= 0) return;
    std::thread([&] { changed(); }).join();
    supervisedAtChange = helper_.supervised;
    stop.Set();
  };
  bool watching = false;
  EXPECT_EQ(ServiceMain(ctx, stop, shuttingDown,
                        [&](std::function<void()> cb) {
                          changed = std::move(cb);
                          watching = true;
                          return std::shared_ptr<void>(nullptr, [&](void*) { watching = false; });
                        }),
            0);
  EXPECT_EQ(supervisedAtChange, 2);
  EXPECT_FALSE(watching) << "the watch ends with the loop";
}

}  // namespace
}  // namespace Pylonar::Service
