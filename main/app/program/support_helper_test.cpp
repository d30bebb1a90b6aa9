// The helper's window opened from the real program's tray entry: the program under Xvfb with
// openbox and a real notification area (trayer), the tray icon's menu chosen with the mouse
// and the keys, the window grabbed on the screen; a code typed while signed out ends with the
// session's own text.
#include <QImage>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class RealProgramTray : public RealProgram {
 protected:
  void SetUp() override {
    RealProgram::SetUp();
    if (IsSkipped()) return;
    if (!Tests::FindTool("trayer")) GTEST_SKIP() << "needs trayer, which is not installed";
    tray_ = Tests::ChildProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"},
                                env_);
    ASSERT_TRUE(Tests::WaitUntil([&] { return Panel().has_value(); }, 20000)) << tray_.Log();
  }
  // The first window found by `args` (xdotool search), with its place and size.
  std::optional<std::pair<std::string, Geometry>> Find(std::vector<std::string> args) {
    args.insert(args.begin(), {"xdotool", "search"});
    auto found = Sys::RunProcess(args, {.timeoutMs = 5000, .env = env_});
    std::istringstream ids(found.out);
    std::string id;
    if (found.exitCode != 0 || !(ids >> id)) return std::nullopt;
    auto shape = Sys::RunProcess({"xdotool", "getwindowgeometry", "--shell", id}, {.timeoutMs = 5000, .env = env_});
    Geometry g;
    std::istringstream lines(shape.out);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      else if (key == "Y") g.y = value;
      else if (key == "WIDTH") g.width = value;
      else if (key == "HEIGHT") g.height = value;
    }
    return std::pair{id, g};
  }
  // The notification area's panel (it grows with the icons docked in it).
  std::optional<Geometry> Panel() {
    auto panel = Find({"--name", "^panel$"});
    if (!panel) return std::nullopt;
    return panel->second;
  }
  Tests::ChildProcess tray_;
};

TEST_F(RealProgramTray, TheTrayEntryOpensTheHelpersWindow) {
  // A log of its own (the program's earlier runs of this test program left theirs).
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  // Without a splash the program starts in the tray only.
  Tests::ChildProcess p = Start({"--no-splash"});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000)) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Panel() && Panel()->width >= 16; }, 20000)) << "no icon docked\n" << AppLog();
  EXPECT_EQ(AppLog().find("no notification area"), std::string::npos);

  // The icon's menu: open the window, help someone remotely, quit.
  const Geometry icon = *Panel();
  Sys::RunProcess({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2), std::to_string(icon.y + icon.height / 2),
                   "click", "3"},
                  {.timeoutMs = 10000, .env = env_});
  ASSERT_TRUE(Tests::WaitUntil([&] { return Find({"--onlyvisible", "--class", "Pylonar"}).has_value(); }, 10000));
  Sys::RunProcess({"sleep", "0.5"});
  ShotNotBlank("tray-menu");
  Keys({"Down", "Down", "Return"});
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

  // Signed out, a code typed into the code box ends with the session's own text.
  Keys({"1", "2", "3", "space", "4", "5", "6", "space", "7", "8", "9", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("support helper: phase 7") != std::string::npos; }, 20000))
      << AppLog();
  Sys::RunProcess({"sleep", "0.8"});
  ShotNotBlank("helper-window-signed-out");

  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
