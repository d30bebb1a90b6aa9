// The devices pieces on a real X display with a window manager: each stage's screen grab is the
// screen's size and not blank; the small transfer cards sit in the bottom-right corner.
#include <gtest/gtest.h>

#include "main/kit/screen_demo.h"

namespace Pylonar {
namespace {

using Tests::Colours;

TEST(DevicesOnScreen, EveryStageIsShownAndNotBlank) {
  auto run = Tests::RunOnScreen(PYLONAR_DEVICES_DEMO, PYLONAR_SHOTS);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  for (const char* stage : {"devices-bar-and-sending", "devices-menu", "floating-transfer-window", "saved-computers-peek",
                            "small-transfer-cards"}) {
    QImage shot(QString(PYLONAR_SHOTS) + "/" + stage + ".png");
    ASSERT_FALSE(shot.isNull()) << stage;
    EXPECT_EQ(shot.size(), QSize(1024, 768)) << stage;
    EXPECT_GT(Colours(shot, shot.rect()).size(), 8u) << stage << ": blank";
  }
  // With the window in the tray, only the cards are on the screen, in its bottom-right corner.
  QImage cards(QString(PYLONAR_SHOTS) + "/small-transfer-cards.png");
  EXPECT_GT(Colours(cards, QRect(1024 - 340, 768 - 220, 330, 210)).size(), 8u);
  EXPECT_LE(Colours(cards, QRect(0, 0, 600, 400)).size(), 2u);
}

}  // namespace
}  // namespace Pylonar
