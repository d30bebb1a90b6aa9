// The window on a real X display with a window manager: it opens at its width, and its
// screenshot (kept in the build folder) is neither blank nor a single colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QImage>

#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/screen_watch.h"
#include "testsupport/window_shown.h"

namespace Pylonar {
namespace {

#ifdef PYLONAR_SCREEN_GRAB
TEST(UsageWindowOnX, ShowsEveryViewInBothLooks) {
  PYLONAR_REQUIRE_TOOL("xdotool");
  PYLONAR_REQUIRE_TOOL("openbox");
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1280x1024x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"TZ", "UTC"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  std::filesystem::create_directories(PYLONAR_SHOTS);
  for (const char* look : {"dark", "light"})
    for (const char* view : {"0", "1", "2"}) {
      Tests::ChildProcess app({PYLONAR_USAGE_SAMPLE, "--show", view, look}, env);
      ASSERT_TRUE(app.Started());
      ASSERT_TRUE(Tests::WindowShown("사용 통계", env)) << app.Log();
      // The dialog's 860 and the frame's margins around it.
      const auto place = Tests::PlaceOfWindow("사용 통계", env);
      ASSERT_TRUE(place.has_value());
      EXPECT_GE(place->width, 860);
      EXPECT_LT(place->width, 960);
      Tests::ScreenWatch(x.Name()).Settled();
      std::string file = std::string(PYLONAR_SHOTS) + "/usage-" + view + "-" + look + ".png";
      auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = Tests::Scaled(20000), .env = env});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      QImage shot(QString::fromStdString(file));
      ASSERT_FALSE(shot.isNull());
      EXPECT_EQ(shot.size(), QSize(1280, 1024));
      std::set<QRgb> colours;
      for (int y = 0; y < shot.height(); y += 7)
        for (int xx = 0; xx < shot.width(); xx += 7) colours.insert(shot.pixel(xx, y));
      EXPECT_GT(colours.size(), 50u) << file;
      app.Stop();
    }
}
#endif

}  // namespace
}  // namespace Pylonar
