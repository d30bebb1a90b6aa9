// The tray icon of the real program under Xvfb with openbox and a notification area (trayer):
// a click brings the main window, the context click opens the program's own menu at the
// pointer and Escape closes it; the title bar's transfers button opens the transfers panel
// over the transfers kept from an earlier run; closing the window shows the tray's toast; a
// file sent to the program with nowhere to go.
// Screenshots are kept in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/app/program/real_program_tray_test_support.h"

namespace Pylonar {
namespace {

// The transfers button stands first among the title bar's tools, left of the codes button.
constexpr int TransfersX = AccountX - 83;

// Two finished batches of an earlier run, as the transfer history keeps them.
void WriteHistory() {
  std::filesystem::create_directories(Hosts::Vault::DataFolder());
  std::ofstream(Hosts::Vault::DataFolder() / "transfers.json") << R"([
 {"kind":"Phone","outgoing":false,"peer":"Pixel 8","label":"Holiday photos","folder":"/tmp",
  "started":"2026-12-27T10:00:00.000+00:00","finished":"2026-12-27T10:00:42.000+00:00","error":null,
  "fileCount":3,"total":3145728,"files":[
   {"path":"/Pictures/beach.jpg","size":1048576,"done":1048576,"failed":false},
   {"path":"/Pictures/dunes.jpg","size":1048576,"done":1048576,"failed":false},
   {"path":"/Pictures/night/moon.jpg","size":1048576,"done":1048576,"failed":false}]},
 {"kind":"Rdp","outgoing":true,"peer":"Office PC","label":"report.pdf","folder":"",
  "started":"2026-12-27T11:00:00.000+00:00","finished":"2026-12-27T11:00:05.000+00:00","error":"the session ended",
  "fileCount":1,"total":52000,"files":[{"path":"/home/me/report.pdf","size":52000,"done":12000,"failed":true}]}
])";
}

TEST_F(RealProgramTray, TheIconsClicksOpenTheWindowAndTheMenuAndTheTransfersPanelOpens) {
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  WriteHistory();
  Tests::ChildProcess p = Start({"--no-splash"});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000)) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Panel() && Panel()->width >= 16; }, 20000)) << "no icon docked\n" << AppLog();
  EXPECT_TRUE(ProgramWindows().empty()) << "the program starts in the tray";

  // The context click: the program's own menu, its card's corner at the pointer.
  const Geometry icon = *Panel();
  const QPoint pointer(icon.x + icon.width / 2, icon.y + icon.height / 2);
  BeforeMenu();
  ClickIcon(3);
  ASSERT_TRUE(MenuShown()) << AppLog();
  auto menu = Find({"--onlyvisible", "--name", "^Pylonar$"});
  ASSERT_TRUE(menu);
  const Geometry g = menu->second;
  EXPECT_GE(g.width, 300);
  EXPECT_GE(g.x, 0);
  EXPECT_GE(g.y, 0);
  EXPECT_LE(g.x + g.width, 1024);
  EXPECT_LE(g.y + g.height, 768);
  EXPECT_NEAR(g.x + g.width, pointer.x(), 20);
  QImage shot = ShotNotBlank("tray-menu-signed-out");
  EXPECT_GT(Colours(shot, QRect(g.x, g.y, g.width, g.height)), 12u) << "the menu's card is painted";
  Keys({"Escape"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return ProgramWindows().empty(); }, 10000)) << "Escape closes the menu";

  // A click on the icon brings the main window.
  ClickIcon(1);
  ASSERT_TRUE(WindowShown("^Pylonar$")) << AppLog();
  Settle();
  const QImage before = ShotNotBlank("tray-click-main-window");

  // The transfers button, first among the title bar's tools, opens the panel with the two
  // batches kept from the earlier run.
  Click(TransfersX, AccountY);
  Settle();
  QImage panel = ShotNotBlank("transfers-panel");
  // The panel stands at the window's top-right, under the title bar: its place changed.
  const QRect place(WindowLeft + 942 - 400, WindowTop + 50, 380, 200);
  auto changed = [&](const QImage& now) {
    int n = 0;
    for (int y = place.top(); y < place.bottom(); y += 4)
      for (int x = place.left(); x < place.right(); x += 4) n += now.pixel(x, y) != before.pixel(x, y);
    return n;
  };
  EXPECT_GT(changed(panel), 800) << "no panel over the window";
  EXPECT_GT(Colours(panel, place), 20u) << "the panel's cards";
  // Opened by the button it stays open after the folding time, which runs on the program's
  // own clock.
  Sys::RunProcess({"sleep", "4"});
  Settle();
  EXPECT_GT(changed(ShotNotBlank("transfers-panel-later")), 800);

  // Closed, the window goes to the tray and says so once in a toast at the work area's corner,
  // which closes by itself.
  Keys({"Escape", "alt+F4"});
  const std::string toastTitle = "^(Pylonar keeps running|Pylonar가 계속 실행 중입니다)$";
  ASSERT_TRUE(WindowShown(toastTitle)) << AppLog();
  Settle();
  auto toast = Find({"--onlyvisible", "--name", toastTitle});
  ASSERT_TRUE(toast);
  const Geometry t = toast->second;
  EXPECT_GE(t.width, 380 - 2 * 14);
  EXPECT_LE(t.x + t.width, 1024);
  EXPECT_GT(t.x + t.width, 1024 - 40) << "at the right edge";
  EXPECT_GT(t.y + t.height, 768 - 80) << "at the bottom, above the panel";
  QImage toastShot = ShotNotBlank("tray-toast");
  EXPECT_GT(Colours(toastShot, QRect(t.x, t.y, t.width, t.height)), 12u) << "the toast's card";
  EXPECT_TRUE(Tests::WaitUntil([&] { return !Find({"--onlyvisible", "--name", toastTitle}); }, 15000))
      << "the toast stays";

  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

// Started with the Send-to switch and a file, as a file manager starts it: the entry for the
// file manager is written, and with no device and no session the program says, after looking
// for its devices for a while, that there is nowhere to send.
TEST_F(RealProgram, AFileSentToTheProgramWithNowhereToGoIsSaidSo) {
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "holiday.jpg";
  std::ofstream(file) << "not really a picture";
  // The system's data folders are the test's own, empty: the package may be installed on this
  // machine meanwhile, and with its entry there the program writes none of its own.
  const std::filesystem::path system = std::filesystem::path(std::getenv("HOME")) / "system-data";
  std::filesystem::create_directories(system);
  auto env = env_;
  env.emplace_back("XDG_DATA_DIRS", system.string());
  Tests::ChildProcess p({PYLONAR_PROGRAM, "--send-to", file.string()}, env);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^(Nowhere to send|보낼 곳이 없습니다)$")) << AppLog();
  Settle();
  QImage shot = ShotNotBlank("send-to-nowhere");
  EXPECT_GT(Colours(shot, QRect(300, 250, 424, 270)), 12u) << "the dialog's card";
  const auto entry = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / "pylonar-send-to.desktop";
  ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(entry); }, 10000));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(" --send-to %F"), std::string::npos) << text;
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
