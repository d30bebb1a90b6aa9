// The play records window in the real program under Xvfb: with the fishing design chosen, a
// click on the design marks after the home heading opens the window of the fishing records, and
// Escape closes it. The screenshots are kept in the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <optional>
#include <set>

#include "main/app/program/real_program_test_support.h"
#include "main/kit/look.h"

namespace Pylonar {
namespace {

using PlayRecordsProgram = EnglishProgram;

// The first pixel (left to right, top to bottom) of the fishing design's title float in the
// heading row: its lake colour.
std::optional<QPoint> FloatAt(const QImage& shot, QRect area) {
  for (int y = area.top(); y < area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::abs(c.red() - 0x3A) <= 6 && std::abs(c.green() - 0x8F) <= 6 && std::abs(c.blue() - 0xC8) <= 6)
        return QPoint(x, y);
    }
  return std::nullopt;
}

TEST_F(PlayRecordsProgram, TheFishingDesignsHeadingMarksOpenThePlayRecordsWindow) {
  Base::Prefs::SetString(UI::Look::DesignKey, "fishing");
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  QRect g;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Pylonar$")).width() > 0; }, 10000));
  const QRect heading(g.x() + 150, g.y() + 40, std::min(600, g.width() - 150), 160);
  std::optional<QPoint> mark;
  ShotUntil("records_fishing_home", [&](const QImage& s) { return (mark = FloatAt(s, heading)).has_value(); });
  ASSERT_TRUE(mark) << "the title float after the heading";
  Click(mark->x() + 2, mark->y() + 4);
  ASSERT_TRUE(WindowShown("^Fishing$")) << AppLog();
  QRect w;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (w = WindowRect("^Fishing$")).width() > 0; }, 10000));
  EXPECT_GE(w.width(), 720);
  EXPECT_GE(w.height(), 420);
  const QImage shot = ShotNotBlank("records_fishing_window").copy(w);
  // The lake's sky in the scene, the dark side panel on the right.
  std::set<QRgb> sceneColours;
  for (int y = 60; y < w.height() - 60; y += 4)
    for (int x = 20; x < w.width() / 2; x += 4) sceneColours.insert(shot.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(sceneColours.size(), 8u) << "the lake scene";
  Keys({"Escape"});
  EXPECT_TRUE(WindowGone("^Fishing$", 10000)) << "Escape closes it";
  p.Stop();
}

}  // namespace
}  // namespace Pylonar
