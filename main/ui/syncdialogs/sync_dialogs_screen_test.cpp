// The sync dialogs on a real X display with a window manager: each grab is the screen's size
// and not blank.
#include <QImage>
#include <set>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST(SyncDialogsOnScreen, EveryDialogIsShownAndNotBlank) {
  if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1280x800x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  auto r = Sys::RunProcess({PYLONAR_SYNC_DEMO, PYLONAR_SHOTS}, {.timeoutMs = 60000, .env = env});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"sync-page", "devices-tab", "waiting-card", "delete-confirmation", "history"}) {
    QImage shot(QString(PYLONAR_SHOTS) + "/" + name + ".png");
    ASSERT_FALSE(shot.isNull()) << name;
    EXPECT_EQ(shot.size(), QSize(1280, 800)) << name;
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
      for (int xx = 0; xx < shot.width(); xx += 2) colours.insert(shot.pixel(xx, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 8u) << name << ": blank";
  }
}

}  // namespace
}  // namespace Pylonar
