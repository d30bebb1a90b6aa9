// The event cards in a real main window on an X display with a window manager: each grab is
// the screen's size and not blank, and the card sits in the window's bottom-right corner.
#include <gtest/gtest.h>

#include "main/kit/screen_demo.h"

namespace Pylonar {
namespace {

using Tests::Colours;

TEST(PlayCardsOnScreen, TheCardsShowInTheWindowsToastPlace) {
  auto run = Tests::RunOnScreen(PYLONAR_PLAY_DEMO, PYLONAR_SHOTS);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  for (const char* stage : {"bug-card-on-screen", "dig-card-on-screen"}) {
    QImage shot(QString(PYLONAR_SHOTS) + "/" + stage + ".png");
    ASSERT_FALSE(shot.isNull()) << stage;
    EXPECT_EQ(shot.size(), QSize(1024, 768)) << stage;
    EXPECT_GT(Colours(shot, shot.rect()).size(), 8u) << stage << ": blank";
  }
  // The window (1000 x 680 at 12, 44): the card's text and badges are in its bottom-right part,
  // and the card's gold rare border is there.
  QImage bug(QString(PYLONAR_SHOTS) + "/bug-card-on-screen.png");
  QRect corner(12 + 1000 - 420, 44 + 680 - 130, 400, 110);
  auto colours = Colours(bug, corner);
  EXPECT_GT(colours.size(), 20u);
  bool gold = false;
  for (QRgb c : colours) gold |= qRed(c) > 0xC0 && qGreen(c) > 0x90 && qBlue(c) < 0x70;
  EXPECT_TRUE(gold) << "no rare border";
}

}  // namespace
}  // namespace Pylonar
