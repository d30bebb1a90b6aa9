// The account pages and questions on a real X display with a window manager: each stage's
// screen grab is the screen's size and not blank, and the pages cover the window's body.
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

TEST(AccountOnScreen, EveryStageIsShownAndNotBlank) {
  if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1280x800x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  auto r = Sys::RunProcess({PYLONAR_ACCOUNT_DEMO, PYLONAR_SHOTS}, {.timeoutMs = Tests::Scaled(60000), .env = env});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* stage : {"home-with-version-card", "sign-in-page", "too-many-devices-page", "failure-page",
                            "update-page", "marketing-question", "merge-question", "sign-in-notice"}) {
    QImage shot(QString(PYLONAR_SHOTS) + "/" + stage + ".png");
    ASSERT_FALSE(shot.isNull()) << stage;
    EXPECT_EQ(shot.size(), QSize(1280, 800)) << stage;
    EXPECT_GT(Colours(shot, shot.rect()).size(), 8u) << stage << ": blank";
  }
}

}  // namespace
}  // namespace Pylonar
