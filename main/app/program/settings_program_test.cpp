// The settings window of the real program under Xvfb with openbox: opened from the main
// window's menu, switched to another page by a later start's settings switch, searched, closed
// with Escape and opened again by that switch alone; screenshots kept in the build folder.
#include <algorithm>
#include <set>
#include <string>

#include <QImage>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/picture_check.h"

namespace Pylonar {
namespace {

class SettingsProgram : public EnglishProgram {
 protected:
  // The settings dialog's place on the screen.
  QRect Geometry() { return WindowRect("^Settings$"); }
  // The dialog in a screenshot: its size, and more than a flat card.
  QImage ShotOfDialog(const std::string& name) {
    QImage shot = ShotNotBlank(name);
    QRect g = Geometry();
    // The dialog's own width (no compositor: the card fills it) and the content's height.
    EXPECT_EQ(g.width(), 920 + 40 - 2 * 14) << name;
    EXPECT_GT(g.height(), 768 - 220) << name;
    QImage dialog = shot.copy(g);
    EXPECT_TRUE(Tests::NotBlank(dialog)) << name;
    std::set<QRgb> colours;
    for (int y = 0; y < dialog.height(); y += 2)
      for (int x = 0; x < dialog.width(); x += 2) colours.insert(dialog.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 20u) << name << ": texts and controls";
    return dialog;
  }
};

}  // namespace

TEST_F(SettingsProgram, OpensFromTheMenuAndFromTheSettingsSwitch) {
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000)) << AppLog();

  // The menu under the logo and name: its first entry, once the menu shows.
  ASSERT_TRUE(OpenWindowMenu()) << "no menu";
  Keys({"Down", "Return"});
  ASSERT_TRUE(WindowShown("^Settings$")) << AppLog();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Geometry().width() > 0; }, 10000));
  QImage general = ShotOfDialog("settings_general");

  // A later start names a page: the open window shows it.
  auto r = Run({"--settings", "alerts"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  QImage alerts;
  EXPECT_TRUE(Tests::WaitUntil([&] {
    alerts = ShotOfDialog("settings_alerts");
    return alerts != general;
  }, 20000)) << "the page did not change";

  // Search from the box above the page list: the notices page's row is found.
  QRect g = Geometry();
  Click(g.x() + 109, g.y() + 99);
  Keys({"w", "a", "k", "e"});
  QImage found;
  EXPECT_TRUE(Tests::WaitUntil([&] {
    found = ShotOfDialog("settings_search");
    return found != alerts;
  }, 20000)) << "no results shown";

  // Escape closes it; the switch alone opens it again.
  Keys({"Escape"});
  EXPECT_TRUE(WindowGone("^Settings$"));
  r = Run({"--settings", "alerts"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(WindowShown("^Settings$")) << AppLog();
  p.Stop();
}

// Each page of the program's own is opened from the settings window's page list by a later
// start's settings switch; every page shows its own picture.
TEST_F(SettingsProgram, ShowsEachPageOfTheProgram) {
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  auto r = Run({"--settings", "general"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(WindowShown("^Settings$")) << AppLog();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Geometry().width() > 0; }, 10000));
  std::vector<QImage> seen;
  for (const char* page : {"general", "looks", "rdp", "ssh", "host", "phone", "components", "ai", "account", "about"}) {
    if (std::string(page) != "general") {
      r = Run({"--settings", page});
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    QImage shot, last;
    // The page is shown once its picture differs from every page before it and has stopped
    // changing (the slide-in has ended).
    EXPECT_TRUE(Tests::WaitUntil([&] {
      last = shot;
      shot = ShotOfDialog(std::string("settings_page_") + page);
      return shot == last && std::none_of(seen.begin(), seen.end(), [&](const QImage& s) { return s == shot; });
    }, 20000)) << page << " did not show";
    seen.push_back(shot);
  }
  EXPECT_EQ(AppLog().find("Settings: a page"), std::string::npos) << AppLog();
  p.Stop();
}

}  // namespace Pylonar
