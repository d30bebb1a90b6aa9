// The camp design in the real program under Xvfb: chosen in the settings, its connecting scene
// shows in the looks page's preview of the connecting screen; the screenshot is kept in the
// build folder.
#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/prefs.h"
#include "main/ui/kit/look.h"
#include "platform/process.h"

namespace Pylonar {
namespace {

using DesignsProgram = EnglishProgram;

// Pixels of the camp scene's ground and of the night tent's faces.
int CampPixels(const QImage& shot) {
  int n = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      QRgb c = shot.pixel(x, y) & 0xFFFFFF;
      n += c == 0x1A2418 || c == 0x6A3A4A || c == 0x4A2838;
    }
  return n;
}

TEST_F(DesignsProgram, TheChosenCampDesignShowsItsSceneInTheConnectingPreview) {
  Base::Prefs::SetString(UI::Look::DesignKey, "camp");
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  auto r = Run({"--settings", "looks"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(WindowShown("^Settings$")) << AppLog();
  QRect g;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Settings$")).width() > 0; }, 10000));
  // The looks page has slid in once its preview buttons stand still.
  QImage before, now;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    before = now;
    now = QImage(QString::fromStdString(Shot("designs_looks_page"))).copy(g);
    return !before.isNull() && now == before;
  }, 20000));
  EXPECT_EQ(CampPixels(now), 0);
  Click(g.x() + 365, g.y() + 250);  // "Remote desktop connecting screen"
  ASSERT_TRUE(WindowShown("^Connecting screen preview$")) << AppLog();
  QImage shot = ShotUntil("designs_camp_connecting", [](const QImage& s) { return CampPixels(s) > 400; });
  EXPECT_GT(CampPixels(shot), 400) << "the camp scene's ground and tent";
  p.Stop();
}

}  // namespace
}  // namespace Pylonar
