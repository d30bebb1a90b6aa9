// The fossil dig in the real program under Xvfb: with the fossil design chosen the home screen
// shows the dig's strip, and a click on it opens the museum. The screenshots are kept in the
// build folder.
#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/prefs.h"
#include "main/play/play_games.h"
#include "main/kit/look.h"

namespace Pylonar {
namespace {

using DigProgram = EnglishProgram;

// The strip's picture tile: light sand at the top that darkens to brown 30 pixels below.
std::optional<QPoint> TileAt(const QImage& shot) {
  auto sand = [](QColor c) { return c.red() > 0xD0 && c.green() > 0xB0 && c.green() < 0xD8 && c.blue() > 0x70 && c.blue() < 0xA0; };
  auto earth = [](QColor c) { return c.red() > 0x60 && c.red() < 0x90 && c.green() > 0x38 && c.green() < 0x60 && c.blue() < 0x40; };
  for (int y = 0; y + 30 < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (sand(shot.pixelColor(x, y)) && earth(shot.pixelColor(x, y + 30)) && earth(shot.pixelColor(x + 4, y + 30)))
        return QPoint(x, y);
  return std::nullopt;
}

TEST_F(DigProgram, TheFossilDesignsStripOpensTheMuseum) {
  Base::Prefs::SetString(UI::Look::DesignKey, Play::DigDesign);
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  ASSERT_TRUE(SplashGone());
  const QImage home = ShotUntil("dig_home_strip", [](const QImage& s) { return TileAt(s).has_value(); });
  const auto tile = TileAt(home);
  ASSERT_TRUE(tile) << "the dig's strip on the home screen";
  Click(tile->x() + 60, tile->y() + 10);
  ASSERT_TRUE(WindowShown("^Fossil museum$")) << AppLog();
  QRect g;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Fossil museum$")).width() > 0; }, 10000));
  EXPECT_GT(g.width(), 900);
  const QImage museum = ShotUntil("dig_museum", [&](const QImage& s) {
    std::set<QRgb> colours;
    const QImage part = s.copy(g);
    for (int y = 0; y < part.height(); y += 3)
      for (int x = 0; x < part.width(); x += 3) colours.insert(part.pixel(x, y) & 0xFFFFFF);
    return colours.size() > 40;
  });
  EXPECT_FALSE(museum.isNull());
  p.Stop();
}

}  // namespace
}  // namespace Pylonar
