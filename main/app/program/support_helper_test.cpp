// The helper's support tab opened from the real program's tray entry: the program under Xvfb
// with openbox and a real notification area (trayer), signed in against a cloud double (the
// tray menu offers helping only to a signed-in account), the tray icon's menu chosen with the
// mouse and the keys, the main window grabbed with the tab's lobby; a code no room answers
// ends with the session's own text.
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

TEST_F(RealProgramTray, TheTrayEntryOpensTheSupportTab) {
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
  Settle();
  ASSERT_TRUE(SignInFromAccountMenu());

  // The icon's menu: the five tiles, receiving support, helping someone, quit.
  BeforeMenu();
  ClickIcon(3);
  ASSERT_TRUE(MenuShown()) << AppLog();
  ShotNotBlank("tray-menu");
  Keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Support tab: opened") != std::string::npos; }, 10000)) << AppLog();
  ASSERT_TRUE(WindowShown("^Pylonar$")) << AppLog();

  // The lobby's cards on the tab's dark ground in the main window's session area.
  const QRgb ground = 0x16191d, card = 0x1f2329;
  auto count = [&](const QImage& s, QRgb colour) {
    int n = 0;
    for (int y = WindowTop + 80; y < WindowTop + 600; y += 4)
      for (int x = WindowLeft + 20; x < WindowLeft + 920; x += 4) n += (s.pixel(x, y) & 0xFFFFFF) == colour;
    return n;
  };
  QImage lobby = ShotUntil("support-tab-from-tray", [&](const QImage& s) { return count(s, ground) > 2000 && count(s, card) > 500; });
  ASSERT_EQ(lobby.size(), QSize(1024, 768));
  EXPECT_GT(Colours(lobby, QRect(WindowLeft + 20, WindowTop + 80, 900, 520)), 20u) << "the lobby shows no text";

  // The code box has the keys: a code that no room answers ends with the session's own text
  // in the lobby's reason card.
  Keys({"1", "2", "3", "space", "4", "5", "6", "space", "7", "8", "9", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("support helper: phase 7") != std::string::npos; }, 20000))
      << AppLog();
  ShotUntil("support-tab-no-room", [&](const QImage& s) { return count(s, ground) > 2000 && count(s, card) > 500; });

  // Chosen again, the entry brings the same tab forward (the open tab adds a session row
  // above it).
  BeforeMenu();
  ClickIcon(3);
  ASSERT_TRUE(MenuShown()) << AppLog();
  Keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Support tab: brought forward") != std::string::npos; }, 10000)) << AppLog();
  const std::string log = AppLog();
  EXPECT_EQ(log.find("Support tab: opened"), log.rfind("Support tab: opened")) << "a second tab was opened";

  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
