// The devices pieces on a real X display with a window manager: each stage's screen grab is the
// screen's size and not blank; the small transfer cards sit in the bottom-right corner.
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

TEST(DevicesOnScreen, EveryStageIsShownAndNotBlank) {
  if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  Sys::RunProcess({"sleep", "1"});
  auto r = Sys::RunProcess({PYLONAR_DEVICES_DEMO, PYLONAR_SHOTS}, {.timeoutMs = 60000, .env = env});
  ASSERT_EQ(r.exitCode, 0) << r.err;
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
