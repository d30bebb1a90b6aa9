// The screen tests of the demo programs: the demo runs on a private X display under openbox,
// and each of its grabs must be the screen's size and not blank.
#pragma once

#include <QImage>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

// Runs `demo` with `folder` on a 1280x800 display with a window manager and checks the grabs
// `names` (failures are the test's). Gives the reason to skip when no display or window manager
// can run here, else the empty text.
inline std::string RunDemoOnScreen(const char* demo, const char* folder, const std::vector<const char*>& names) {
  if (!FindTool("openbox")) return "needs openbox, which is not installed";
  XvfbDisplay x;
  std::string why;
  if (!x.Start("1280x800x24", &why)) return "Xvfb did not start: " + why;
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
  ChildProcess wm({"openbox", "--sm-disable"}, env);
  if (!WaitForWindowManager(x.Name(), &why)) {
    ADD_FAILURE() << why;
    return {};
  }
  auto r = Sys::RunProcess({demo, folder}, {.timeoutMs = Tests::Scaled(60000), .env = env});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (r.exitCode != 0) return {};
  for (const char* name : names) {
    QImage shot(QString(folder) + "/" + name + ".png");
    EXPECT_FALSE(shot.isNull()) << name;
    if (shot.isNull()) continue;
    EXPECT_EQ(shot.size(), QSize(1280, 800)) << name;
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
      for (int xx = 0; xx < shot.width(); xx += 2) colours.insert(shot.pixel(xx, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 8u) << name << ": blank";
  }
  return {};
}

}  // namespace Pylonar::Tests
