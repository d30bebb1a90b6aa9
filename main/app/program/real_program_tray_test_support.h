// The real program under Xvfb with openbox and a real notification area (trayer): the
// fixture of the tests that reach the program through its tray icon.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "main/app/program/real_program_test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Colours in a region of a screenshot.
inline size_t Colours(const QImage& shot, QRect r) {
  std::set<QRgb> c;
  r = r.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) c.insert(shot.pixel(x, y) & 0xFFFFFF);
  return c.size();
}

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
    auto found = Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(5000), .env = env_});
    std::istringstream ids(found.out);
    std::string id;
    if (found.exitCode != 0 || !(ids >> id)) return std::nullopt;
    auto shape = Sys::RunProcess({"xdotool", "getwindowgeometry", "--shell", id},
                                 {.timeoutMs = Tests::Scaled(5000), .env = env_});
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
  // Clicks the docked icon with a mouse button (1 left, 3 right).
  void ClickIcon(int button) {
    const Geometry icon = *Panel();
    Sys::RunProcess({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
                     std::to_string(icon.y + icon.height / 2), "click", std::to_string(button)},
                    {.timeoutMs = Tests::Scaled(10000), .env = env_});
  }
  // The visible windows titled as the program (the main window, the tray menu).
  std::set<std::string> ProgramWindows() {
    auto found = Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$"},
                                 {.timeoutMs = Tests::Scaled(5000), .env = env_});
    std::istringstream ids(found.out);
    std::set<std::string> shown;
    for (std::string id; ids >> id;) shown.insert(id);
    return shown;
  }
  // Waits for the tray menu after a context click: a program window that was not there before
  // (another may close meanwhile), then its pop-in.
  bool MenuShown() {
    bool up = Tests::WaitUntil([&] {
      const auto now = ProgramWindows();
      return std::any_of(now.begin(), now.end(), [&](const std::string& id) { return !shownBefore_.count(id); });
    }, 10000);
    Sys::RunProcess({"sleep", "0.5"});
    return up;
  }
  void BeforeMenu() { shownBefore_ = ProgramWindows(); }
  std::set<std::string> shownBefore_;
  Tests::ChildProcess tray_;
};


}  // namespace Pylonar
