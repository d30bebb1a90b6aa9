// The helper's window on a real X display with a window manager: each stage's grab is the
// screen's size and not blank, and the picture area shows the other PC's picture once
// connected.
#include <gtest/gtest.h>

#include "main/ui/kit/screen_demo.h"

namespace Pylonar {
namespace {

using Tests::Colours;

TEST(HelperWindowOnScreen, StartConnectedStalledAndLost) {
  auto run = Tests::RunOnScreen(PYLONAR_HELPER_DEMO, PYLONAR_SHOTS, "1280x800x24");
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  for (const char* stage : {"helper-start", "helper-connected", "helper-stalled", "helper-lost"}) {
    QImage shot(QString(PYLONAR_SHOTS) + "/" + stage + ".png");
    ASSERT_FALSE(shot.isNull()) << stage;
    EXPECT_EQ(shot.size(), QSize(1280, 800)) << stage;
    EXPECT_GT(Colours(shot, shot.rect()).size(), 8u) << stage << ": blank";
  }
  // The picture (blue desktop) fills the middle of the window only while connected.
  auto blueish = [](const QImage& shot) {
    int n = 0;
    for (int y = 250; y < 550; y += 10)
      for (int x = 150; x < 850; x += 10) {
        QColor c = shot.pixelColor(x, y);
        if (c.blue() > c.red() + 30) ++n;
      }
    return n;
  };
  EXPECT_GT(blueish(QImage(QString(PYLONAR_SHOTS) + "/helper-connected.png")), 200);
  EXPECT_LT(blueish(QImage(QString(PYLONAR_SHOTS) + "/helper-lost.png")), 50);
}

}  // namespace
}  // namespace Pylonar
