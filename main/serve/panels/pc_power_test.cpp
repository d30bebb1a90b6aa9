// Power actions against a mock login manager on a private bus: nothing reaches this
// machine's own session or power state.
#include "main/serve/panels/pc_power.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "main/base/notices.h"
#include "main/base/prefs.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_stats.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "main/serve/panels/pc_monitors.h"
#include "main/serve/panels/pc_test_link.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace T = Tests;
namespace Rules = PcManageRules;

class PcPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("dbus-daemon");
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
    auto dir = T::MakeTempDir("logind");
    const std::string address = "unix:path=" + (dir / "bus").string();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    setenv("XDG_SESSION_ID", "c7", 1);
    bus = T::ChildProcess({*T::FindTool("dbus-daemon"), "--session", "--nofork", "--address=" + address});
    if (!T::WaitUntil([&] { return std::filesystem::exists(dir / "bus"); }, 10000)) GTEST_SKIP() << "no private bus";
    log = dir / "calls.log";
    mock = T::ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind", "-l", log.string()});
    if (!T::WaitUntil([] { return PcPower::CanHibernate(); }, 15000)) GTEST_SKIP() << "the logind mock did not start";
    AddMethod("ScheduleShutdown", "st", "", "");
    AddMethod("SetWallMessage", "sb", "", "");
    AddMethod("CancelScheduledShutdown", "", "b", "ret = True");
  }
  void TearDown() override {
    PcPower::Reset();
    PcManage::ResetSeen();
  }
  PcTestNeighbours neighbours;
  void AddMethod(const char* name, const char* in, const char* out, const char* code) {
    sd_bus* b = nullptr;
    ASSERT_GE(sd_bus_open_system(&b), 0);
    sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
    int r = sd_bus_call_method(b, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                               "AddMethod", &error, nullptr, "sssss", "org.freedesktop.login1.Manager", name, in, out, code);
    EXPECT_GE(r, 0) << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(b);
  }
  std::string Calls() {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Called(const std::string& text) {
    return T::WaitUntil([&] { return Calls().find(text) != std::string::npos; }, 5000);
  }
  T::ChildProcess bus, mock;
  std::filesystem::path log;
};

TEST_F(PcPowerTest, DelaysAreClampedAndImmediateActionsWaitOneSecond) {
  T::ScopedFakeClock clock;
  const int64_t now = clock->UnixMs();
  EXPECT_EQ(PcPower::Do(Rules::Restart, 700'000, false, "Phone"), std::nullopt);
  const int64_t due = now + Rules::MaxDelaySeconds * 1000;
  EXPECT_TRUE(Called("ScheduleShutdown \"reboot\" " + std::to_string(due * 1000))) << Calls();
  EXPECT_TRUE(Called("SetWallMessage")) << Calls();
  auto pending = PcPower::Pending();
  EXPECT_TRUE(pending.active);
  EXPECT_EQ(pending.action, Rules::Restart);
  EXPECT_EQ(pending.dueUnixMs, due);

  // A delay for lock is ignored; the action runs one second later.
  EXPECT_EQ(PcPower::Do(Rules::Lock, 500, false, "Phone"), std::nullopt);
  EXPECT_EQ(PcPower::Do(Rules::ShutDown, -20, false, "Phone"), std::nullopt);
  clock->Advance(999);
  EXPECT_EQ(Calls().find("LockSession"), std::string::npos);
  clock->Advance(1);
  EXPECT_TRUE(Called("LockSession \"c7\"")) << Calls();
  EXPECT_TRUE(Called("PowerOff False")) << Calls();
  EXPECT_FALSE(PcPower::Pending().active);  // an immediate shut down clears the pending one

  EXPECT_EQ(PcPower::Do("dance", 0, false, "Phone"), std::optional<std::string>(PcError::UnknownAction));
  AddMethod("CanHibernate", "", "s", "ret = 'no'");
  EXPECT_EQ(PcPower::Do(Rules::Hibernate, 0, false, "Phone"), std::optional<std::string>(PcPower::Unavailable));
}

TEST_F(PcPowerTest, CancelAnswersThroughThePanelAndTellsThePersonHere) {
  T::ScopedFakeClock clock;
  PcStats figures{neighbours};
  auto monitors = std::make_shared<PcMonitors>();
  neighbours->locked = [] { return false; };
  Base::Prefs::SetBool(PcManage::ExtraKey, true);
  T::LinkPair link;
  ASSERT_TRUE(PcManage::Handle(neighbours, figures, monitors, link.host, Json{{"op", "power"}, {"action", Rules::ShutDown}, {"delay", 600}}));
  EXPECT_EQ(link.Answer()["type"], "ok");
  ASSERT_TRUE(PcManage::Handle(neighbours, figures, monitors, link.host, Json{{"op", "stats"}}));
  Json stats = link.Answer();
  EXPECT_EQ(stats["pending"]["action"], Rules::ShutDown);
  EXPECT_EQ(stats["pending"]["due"], clock->UnixMs() + 600'000);
  const size_t before = Base::Notices::All().size();

  ASSERT_TRUE(PcManage::Handle(neighbours, figures, monitors, link.host, Json{{"op", "power"}, {"cancel", true}}));
  EXPECT_EQ(link.Answer()["type"], "ok");
  EXPECT_TRUE(Called("CancelScheduledShutdown"));
  EXPECT_EQ(Base::Notices::All().size(), before + 1);
  ASSERT_TRUE(PcManage::Handle(neighbours, figures, monitors, link.host, Json{{"op", "stats"}}));
  EXPECT_FALSE(link.Answer().contains("pending"));

  // Nothing was pending any more.
  AddMethod("CancelScheduledShutdown", "", "b", "ret = False");
  ASSERT_TRUE(PcManage::Handle(neighbours, figures, monitors, link.host, Json{{"op", "power"}, {"cancel", true}}));
  EXPECT_EQ(link.Answer()["message"], PcPower::CancelFailed);
  EXPECT_EQ(Base::Notices::All().size(), before + 1);
}

}  // namespace
}  // namespace Pylonar::Companion
