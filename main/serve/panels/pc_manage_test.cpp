// The permission gate and the answers of the PC panels: one answer per request, refusals in
// the order of the rules, one log line per device and operation, failures as answers.
#include "main/serve/panels/pc_manage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "main/base/app.h"
#include "main/base/notices.h"
#include "main/base/prefs.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "main/serve/panels/pc_monitors.h"
#include "main/serve/panels/pc_power.h"
#include "main/serve/panels/pc_procs.h"
#include "main/serve/panels/pc_stats.h"
#include "main/serve/panels/pc_test_link.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace T = Tests;
namespace Rules = PcManageRules;

class PcManageTest : public ::testing::Test {
 protected:
  PcTestNeighbours neighbours;
  void SetUp() override {
    // No login manager and no sound server: nothing of this machine is reached.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    std::filesystem::create_directories(Base::App::LogFolder());
    neighbours->locked = [this] { return locked; };
    neighbours->runAtOnce = true;
    neighbours->echo = [](const std::string&, int) { return 12; };
  }
  void TearDown() override {
    PcProcs::Reset();
    PcPower::Reset();
    PcManage::ResetSeen();
  }
  // Sends the request, then a ping: the next two answers must be the request's and the ping's.
  Json Ask(T::LinkPair& link, const Json& request) {
    EXPECT_TRUE(PcManage::Handle(neighbours, stats, monitors, link.host, request));
    Json answer = link.Answer();
    EXPECT_TRUE(PcManage::Handle(neighbours, stats, monitors, link.host, Json{{"op", "ping"}}));
    Json sentinel = link.Answer();
    EXPECT_TRUE(sentinel.contains("ms")) << "a second answer arrived for " << request.dump() << ": " << sentinel.dump();
    return answer;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  T::ScopedFakeClock clock;
  // After the clock: its timers go before the clock does.
  PcStats stats{neighbours};
  std::shared_ptr<PcMonitors> monitors = std::make_shared<PcMonitors>();
  bool locked = false;
};

TEST_F(PcManageTest, EveryRequestGetsOneAnswerWithTheRefusalOfTheGate) {
  struct Case {
    Json request;
    bool management, extra, isLocked;
    std::string want;  // "ok" or the error message
  };
  const std::vector<Case> cases = {
      {Json::object(), true, true, false, Rules::UnknownOperation},
      {Json{{"op", 5}}, true, true, false, Rules::UnknownOperation},
      {Json{{"op", "reformat"}}, true, true, false, Rules::UnknownOperation},
      {Json{{"op", "describe"}}, false, false, true, "ok"},
      {Json{{"op", "stats"}}, false, true, false, Rules::ManagementOff},
      {Json{{"op", "end"}}, false, true, true, Rules::ManagementOff},
      {Json{{"op", "stats"}}, true, false, true, "ok"},
      {Json{{"op", "power"}, {"action", "lock"}}, true, false, false, Rules::NeedsExtraPermission},
      {Json{{"op", "end"}}, true, false, true, Rules::NeedsExtraPermission},
      {Json{{"op", "shot"}}, true, false, true, Rules::NeedsUnlocked},
      {Json{{"op", "launch"}, {"id", "x"}}, true, true, true, Rules::NeedsUnlocked},
      {Json{{"op", "launch"}, {"id", "x"}}, true, true, false, PcError::NotFound},
      {Json{{"op", "power"}, {"action", "dance"}}, true, true, false, PcError::UnknownAction},
      // The panel fails (no sound server here): the failure becomes the generic answer.
      {Json{{"op", "audio"}}, true, false, false, PcError::Generic},
      {Json{{"op", "display_reset"}}, true, true, false, PcError::Failed},
  };
  T::LinkPair link;
  for (const auto& c : cases) {
    Base::Prefs::SetBool(PcManage::ManagementKey, c.management);
    Base::Prefs::SetBool(PcManage::ExtraKey, c.extra);
    locked = c.isLocked;
    Json answer = Ask(link, c.request);
    if (c.want == "ok") {
      EXPECT_EQ(answer.value("type", ""), "ok") << c.request.dump() << " -> " << answer.dump();
    } else {
      EXPECT_EQ(answer.value("type", ""), "error") << c.request.dump();
      EXPECT_EQ(answer.value("message", ""), c.want) << c.request.dump() << " -> " << answer.dump();
    }
  }
  // A failed power request tells nobody at this PC.
  EXPECT_TRUE(Base::Notices::All().empty());
}

TEST_F(PcManageTest, EachDeviceAndOperationIsLoggedOnce) {
  T::LinkPair phone("phone-1", "Phone"), tablet("tablet-1", "Tablet");
  for (int i = 0; i < 3; ++i) Ask(phone, Json{{"op", "info"}});
  Ask(tablet, Json{{"op", "info"}});
  Base::Prefs::SetBool(PcManage::ManagementKey, false);
  Ask(phone, Json{{"op", "monitors"}});
  Ask(phone, Json{{"op", "monitors"}});
  const std::string log = T::ReadLog();
  EXPECT_EQ(Count(log, "PC panel: Phone | info"), 1) << log;
  EXPECT_EQ(Count(log, "PC panel: Tablet | info"), 1) << log;
  EXPECT_EQ(Count(log, "PC panel: Phone | monitors | management_off"), 1) << log;
  EXPECT_EQ(Count(log, "PC panel: Phone | ping"), 1) << log;
}

TEST_F(PcManageTest, DescribeAndStatisticsCarryTheirFacts) {
  T::LinkPair link;
  neighbours->deviceName = [] { return std::string("Desk PC"); };
  locked = true;
  Json d = Ask(link, Json{{"op", "describe"}});
  neighbours->deviceName = nullptr;
  EXPECT_EQ(d["device"], "Desk PC");
  EXPECT_EQ(d["features"].size(), 12u);
  EXPECT_EQ(d["features"].back(), Companion::PcManageRules::FeatureStream) << "the stream can show one program";
  EXPECT_EQ(d["management"], true);
  EXPECT_EQ(d["extra"], false);
  EXPECT_EQ(d["locked"], true);
  EXPECT_EQ(d["hibernate"], false);  // no login manager answers
  EXPECT_TRUE(d["macs"].is_array());

  // The ping answer reports the probe of the loop the request started.
  clock->Advance(1);
  ASSERT_TRUE(PcManage::Handle(neighbours, stats, monitors, link.host, Json{{"op", "ping"}}));
  EXPECT_EQ(link.Answer()["ms"], 12);

  stats.StartHistory();
  clock->Advance(PcStats::HistoryPeriodMs * 2);
  Json plain = Ask(link, Json{{"op", "stats"}});
  EXPECT_EQ(plain["type"], "ok");
  EXPECT_FALSE(plain.contains("ok"));  // statistics carry the kind alone
  EXPECT_FALSE(plain.contains("history"));
  EXPECT_FALSE(plain.contains("pending"));
  EXPECT_GT(plain["memory_total"].get<int64_t>(), 0);
  Json withHistory = Ask(link, Json{{"op", "stats"}, {"history", true}});
  EXPECT_EQ(withHistory["history"].size(), 2u);
}

}  // namespace
}  // namespace Pylonar::Companion
