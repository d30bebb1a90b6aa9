// The helper's window opened from the real program's tray entry: the program under Xvfb with
// openbox and a real notification area (trayer), signed in against a cloud double (the tray
// menu offers helping only to a signed-in account), the tray icon's menu chosen with the mouse
// and the keys, the window grabbed on the screen; a code no room answers ends with the
// session's own text.
#include <QImage>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "main/app/program/real_program_tray_test_support.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST_F(RealProgramTray, TheTrayEntryOpensTheHelpersWindow) {
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  std::string why;
  if (!StartTestCloud(cloud, service, env_, &why)) GTEST_SKIP() << "no cloud double: " << why;
  // A log of its own (the program's earlier runs of this test program left theirs).
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  // Without a splash the program starts in the tray only.
  Tests::ChildProcess p = Start({"--no-splash"}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000)) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Panel() && Panel()->width >= 16; }, 20000)) << "no icon docked\n" << AppLog();
  EXPECT_EQ(AppLog().find("no notification area"), std::string::npos);

  // A click on the icon brings the window; its account menu signs in.
  ClickIcon(1);
  ASSERT_TRUE(WindowShown("^Pylonar$")) << AppLog();
  Sys::RunProcess({"sleep", "1"});
  ASSERT_TRUE(SignInFromAccountMenu());

  // The icon's menu: the tiles, receiving support, helping someone, quit.
  BeforeMenu();
  ClickIcon(3);
  ASSERT_TRUE(MenuShown()) << AppLog();
  ShotNotBlank("tray-menu");
  Keys({"Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  const std::string title = "원격 지원 - 돕기|remote support - helping";
  ASSERT_TRUE(WindowShown(title)) << AppLog();

  // The window fits on the screen, whole: its frame ends above the screen's bottom row.
  auto window = Find({"--onlyvisible", "--name", title});
  ASSERT_TRUE(window);
  const Geometry g = window->second;
  EXPECT_GE(g.x, 0);
  EXPECT_GE(g.y, 0);
  EXPECT_LE(g.x + g.width, 1024);
  EXPECT_GT(g.width, 800);
  Sys::RunProcess({"sleep", "1"});
  QImage start = ShotNotBlank("helper-window-from-tray");
  const QRgb root = start.pixel(2, 2) & 0xFFFFFF;
  EXPECT_EQ(start.pixel(g.x + g.width / 2, 767) & 0xFFFFFF, root);
  EXPECT_NE(start.pixel(g.x + g.width / 2, 700) & 0xFFFFFF, root);
  // Its start row and band are painted in the kit's tones, not left blank.
  std::set<QRgb> band;
  for (int x = g.x + 10; x < g.x + g.width - 10; x += 2) band.insert(start.pixel(x, g.y + 30) & 0xFFFFFF);
  EXPECT_GT(band.size(), 3u);

  // A code that no room answers ends with the session's own text.
  Keys({"1", "2", "3", "space", "4", "5", "6", "space", "7", "8", "9", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("support helper: phase 7") != std::string::npos; }, 20000))
      << AppLog();
  Sys::RunProcess({"sleep", "0.8"});
  ShotNotBlank("helper-window-no-room");

  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
