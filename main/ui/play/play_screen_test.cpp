// The event cards in a real main window on an X display with a window manager: each grab is
// the screen's size and not blank, and the card sits in the window's bottom-right corner.
#include <QImage>
#include <set>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

std::set<QRgb> Colours(const QImage& img, QRect area) {
  std::set<QRgb> out;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2) out.insert(img.pixel(x, y) & 0xFFFFFF);
  return out;
}

TEST(PlayCardsOnScreen, TheCardsShowInTheWindowsToastPlace) {
  if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  Tests::WaitForWindowManager(x.Name());
  auto r = Sys::RunProcess({PYLONAR_PLAY_DEMO, PYLONAR_SHOTS}, {.timeoutMs = 60000, .env = env});
  ASSERT_EQ(r.exitCode, 0) << r.err;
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
