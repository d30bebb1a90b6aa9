// The notices bell of the real program under Xvfb with openbox and a notification area
// (trayer): with notices kept from an earlier run, the bell in the title bar opens the notices
// list under it. Screenshots are kept in the build folder.
#include <signal.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/app/program/real_program_tray_test_support.h"

namespace Pylonar {
namespace {

// With no transfers kept, the bell stands first among the title bar's tools.
constexpr int BellX = AccountX - 83;

void WriteNotices() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::create_directories(Hosts::Vault::DataFolder());
  std::ofstream(Hosts::Vault::DataFolder() / "notices.json")
      << R"([{"id":"a","kind":"hosts","title":"Office PC is online","text":"Office PC","time":)" << now - 120000
      << R"(,"read":false,"action":"host","target":"h1","deadline":0,"tag":"","key":"","icon":"hostOnline"},
 {"id":"b","kind":"transfer","title":"3 files received","text":"<b>not bold</b>","time":)" << now - 7200000
      << R"(,"read":true,"action":"","target":"","deadline":0,"tag":"","key":"","files":[{"name":"a.txt","size":1000}]}])";
}

TEST_F(RealProgramTray, TheBellOpensTheNoticesList) {
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  WriteNotices();
  Tests::ChildProcess p = Start({"--no-splash"});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000)) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Panel() && Panel()->width >= 16; }, 20000)) << "no icon docked\n" << AppLog();
  ClickIcon(1);
  ASSERT_TRUE(WindowShown("^Pylonar$")) << AppLog();
  const std::string title = "^(Notices|알림)$";
  ASSERT_TRUE(Tests::WaitUntil([&] {
    Click(BellX, AccountY);
    return Tests::WaitUntil([&] { return Find({"--onlyvisible", "--name", title}).has_value(); }, 3000);
  }, 20000)) << AppLog();
  auto list = Find({"--onlyvisible", "--name", title});
  ASSERT_TRUE(list);
  const Geometry g = list->second;
  EXPECT_GE(g.width, 420);
  EXPECT_LE(g.x + g.width, 1024);
  EXPECT_NEAR(g.x + g.width, BellX + 16, 40) << "right edges aligned under the bell";
  EXPECT_GT(g.y, AccountY);
  const QImage shot = ShotUntil("notices-list", [&](const QImage& s) { return Colours(s, QRect(g.x, g.y, g.width, g.height)) > 12; });
  EXPECT_GT(Colours(shot, QRect(g.x, g.y, g.width, g.height)), 12u) << "the list's rows";
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
