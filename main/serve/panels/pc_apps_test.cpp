// Pinned apps: the limit of thirty, pins by program and by process, the running mark, the
// damaged setting, unpinning and launching.
#include "main/serve/panels/pc_apps.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_procs.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace T = Tests;

class PcAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 40; ++i)
      programs.push_back(PcProgram{"Program " + std::to_string(i), "/usr/share/applications/p" + std::to_string(i) + ".desktop",
                                   "/usr/bin/p" + std::to_string(i)});
    programs.push_back(PcProgram{"Sleeper", "/usr/share/applications/Sleeper.desktop", "/bin/sleep"});
    neighbours->programs = [this] { return programs; };
    neighbours->launch = [this](const std::string& target) { launched.push_back(target); };
  }
  void TearDown() override { PcProcs::Reset(); }
  PcTestNeighbours neighbours;
  std::vector<PcProgram> programs;
  std::vector<std::string> launched;
};

TEST_F(PcAppsTest, ThirtyPinsAreAcceptedAndTheThirtyFirstIsRefused) {
  for (int i = 0; i < 30; ++i) {
    Json answer = PcApps::AddPin(*neighbours, Json{{"program", "Program " + std::to_string(i)}});
    ASSERT_EQ(answer["type"], "ok") << i << answer.dump();
    EXPECT_EQ(answer["id"].get<std::string>().size(), 8u);
  }
  Json refused = PcApps::AddPin(*neighbours, Json{{"program", "Program 30"}});
  EXPECT_EQ(refused["message"], PcApps::TooMany);
  EXPECT_EQ(PcApps::LoadPins().size(), 30u);
}

TEST_F(PcAppsTest, PinsComeFromProgramsOrProcessesAndAreNotDoubled) {
  Json first = PcApps::AddPin(*neighbours, Json{{"program", "Sleeper"}});
  ASSERT_EQ(first["type"], "ok");
  // The same shortcut in another letter case gives the first pin back.
  programs.back().shortcut = "/usr/share/applications/SLEEPER.desktop";
  EXPECT_EQ(PcApps::AddPin(*neighbours, Json{{"program", "Sleeper"}})["id"], first["id"]);
  EXPECT_EQ(PcApps::LoadPins().size(), 1u);

  T::ChildProcess child({"/bin/sleep", "63"});
  ASSERT_TRUE(child.Started());
  Json byProcess = PcApps::AddPin(*neighbours, Json{{"program", "No such program"}, {"pid", child.Pid()}});
  ASSERT_EQ(byProcess["type"], "ok");
  auto pins = PcApps::LoadPins();
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[1].name, "sleep");
  EXPECT_EQ(pins[1].process, "sleep");
  EXPECT_EQ(PcApps::AddPin(*neighbours, Json{{"program", "No such program"}})["message"], PcError::NotFound);

  // Running marks: the pinned program runs; a pin without a process text never does.
  pins.push_back(PcApps::Pin{"0000abcd", "Plain", "/usr/bin/plain", ""});
  PcApps::SavePins(pins);
  neighbours->fileIcon = [](const std::string& file, int size) -> std::optional<std::string> {
    if (file == "/bin/sleep" && size == 48) return std::string("PNG");
    return std::nullopt;
  };
  Json list = PcApps::List(*neighbours, Json{{"icons", true}})["list"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["running"], true);
  EXPECT_EQ(list[0]["icon"], "UE5H");  // the icon of the shortcut's program
  EXPECT_EQ(list[2]["running"], false);
  EXPECT_FALSE(list[2].contains("process"));
  EXPECT_FALSE(list[2].contains("icon"));
}

TEST_F(PcAppsTest, UnpinLaunchAndADamagedSetting) {
  Json pin = PcApps::AddPin(*neighbours, Json{{"program", "Program 3"}});
  const std::string stored = Base::Prefs::GetString(PcApps::SettingKey, "");
  EXPECT_EQ(PcApps::Unpin(Json{{"id", "ffffffff"}})["message"], PcError::NotFound);
  EXPECT_EQ(Base::Prefs::GetString(PcApps::SettingKey, ""), stored);

  EXPECT_EQ(PcApps::Launch(*neighbours, Json{{"id", pin["id"]}})["type"], "ok");
  EXPECT_EQ(launched, std::vector<std::string>{"/usr/share/applications/p3.desktop"});
  EXPECT_EQ(PcApps::Launch(*neighbours, Json{{"id", "nope"}})["message"], PcError::NotFound);
  EXPECT_EQ(PcApps::Unpin(Json{{"id", pin["id"]}})["type"], "ok");
  EXPECT_TRUE(PcApps::LoadPins().empty());

  for (const char* damaged : {"{not json", "{\"a\":1}", "[{\"name\":\"no id\"},{\"id\":\"1\"}]"}) {
    Base::Prefs::SetString(PcApps::SettingKey, damaged);
    EXPECT_TRUE(PcApps::LoadPins().empty()) << damaged;
  }
  EXPECT_EQ(PcApps::AddPin(*neighbours, Json{{"program", "Program 4"}})["type"], "ok");
  EXPECT_EQ(PcApps::LoadPins().size(), 1u);

  Json found = PcApps::Programs(*neighbours, Json{{"query", "  program 1"}})["list"];
  EXPECT_EQ(found.size(), 11u);  // 1 and 10..19
}

}  // namespace
}  // namespace Pylonar::Companion
