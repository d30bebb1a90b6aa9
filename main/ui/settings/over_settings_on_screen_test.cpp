// Windows opened over the settings window on a real X server with a plain window manager and
// no compositor: a choice box's list and a question owned by the settings window are on the
// screen as painted, not as black boxes. The screen is read from the root window, which is what
// the server shows; xwd, which puts windows with a colormap of their own (every Qt window has
// one) together itself, leaves such a window black although the screen shows it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QImage>
#include <QRect>

#include "testsupport/helpers.h"
#include "testsupport/root_grab.h"

namespace Pylonar::UI {
namespace {

// The X window the program printed for `what` ("<what> x y w h id"), once it has; where it
// lies is read from the server, which has it as the window manager placed it.
std::optional<unsigned long long> WindowOf(Tests::ChildProcess& p, const std::string& what) {
  std::optional<unsigned long long> r;
  Tests::WaitUntil([&] {
    const std::string log = p.Log();
    for (size_t at = log.find(what + " "); at != std::string::npos; at = log.find(what + " ", at + 1)) {
      if (at > 0 && log[at - 1] != '\n') continue;
      unsigned long long id = 0;
      if (std::sscanf(log.c_str() + at + what.size(), "%*d %*d %*d %*d %llu", &id) == 1) {
        r = id;
        return true;
      }
    }
    return false;
  }, 20000);
  return r;
}

struct Painted {
  int black = 0, light = 0, all = 0;
};
// Pure black is what a window whose content never reached the screen shows; the dark look's
// darkest tone (the border line) is lighter. Light pixels are the window's texts.
Painted Measure(const QImage& shot) {
  Painted m;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb c = shot.pixel(x, y);
      ++m.all;
      if (std::max({qRed(c), qGreen(c), qBlue(c)}) <= 4) ++m.black;
      if (qGray(c) > 120) ++m.light;
    }
  return m;
}

TEST(OverSettingsOnScreen, PopupsAndDialogsOverTheWindowShowWhatTheyPaint) {
  if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1280x800x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why << "\n" << wm.Log();
  std::filesystem::create_directories("screenshots");

  for (const char* mode : {"combo", "dialog"}) {
    SCOPED_TRACE(mode);
    Tests::ChildProcess app({PYLONAR_OVER_SETTINGS_ON_SCREEN, mode}, {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}});
    const auto settings = WindowOf(app, "settings");
    ASSERT_TRUE(settings) << app.Log();
    const auto over = WindowOf(app, "over");
    ASSERT_TRUE(over) << app.Log();
    const std::string name = std::string("screenshots/over_settings_") + mode + ".png";
    // The windows' places are told as they are shown; their paint reaches the server a moment
    // later and the window manager may still move them (later still on a loaded machine): the
    // screen where the server has the window is read until it lies over the settings window
    // and its text is there, or for a while, and then measured.
    QImage shot;
    QRect below, area;
    Tests::WaitUntil([&] {
      below = Tests::OnRoot(x.Name(), *settings);
      area = Tests::OnRoot(x.Name(), *over);
      shot = area.isEmpty() ? QImage() : Tests::GrabRoot(x.Name(), area);
      return below.contains(area.center()) && !shot.isNull() && Measure(shot).light > 50;
    }, 10000);
    ASSERT_TRUE(below.contains(area.center())) << "the window opened over the settings window";
    Tests::GrabRoot(x.Name(), below.united(area)).save(QString::fromStdString(name));
    ASSERT_FALSE(shot.isNull());
    const Painted m = Measure(shot);
    EXPECT_LT(m.black * 100, m.all) << m.black << " of " << m.all << " pixels black; see " << name;
    EXPECT_GT(m.light, 50) << "no text on the window; see " << name;
    app.Stop();
  }
}

}  // namespace
}  // namespace Pylonar::UI
