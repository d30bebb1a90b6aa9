// The held pointer on a private X server: moves that would leave the rectangle stop at its
// edges, and freeing it lets the pointer go.
#include "main/rdp/ui/cursor_clip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testsupport/helpers.h"

// Last: the X headers define names such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace Pylonar::Rdp {
namespace {

struct OnPrivateDisplay : ::testing::Test {
  void SetUp() override {
    std::string why;
    if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << why;
    if (const char* d = std::getenv("DISPLAY")) before = d;
    setenv("DISPLAY", x.Name().c_str(), 1);
    d = XOpenDisplay(x.Name().c_str());
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
    if (before) setenv("DISPLAY", before->c_str(), 1);
    else unsetenv("DISPLAY");
  }
  QPoint Where() {
    Window root = 0, child = 0;
    int x0 = 0, y0 = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x0, &y0, &wx, &wy, &mask);
    return {x0, y0};
  }
  QPoint Move(int dx, int dy) {
    XTestFakeRelativeMotionEvent(d, dx, dy, CurrentTime);
    XSync(d, False);
    return Where();
  }
  Tests::XvfbDisplay x;
  std::optional<std::string> before;
  Display* d = nullptr;
};

TEST_F(OnPrivateDisplay, MovesStopAtTheEdgesUntilThePointerIsFreed) {
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 10, 10);
  XSync(d, False);
  CursorClip clip;
  ASSERT_TRUE(clip.Available());
  const QRect area(100, 100, 200, 150);
  ASSERT_TRUE(clip.Clip(area));
  EXPECT_TRUE(clip.Clipped());
  EXPECT_EQ(Where(), QPoint(100, 100));  // brought inside
  EXPECT_EQ(Move(-300, -300), QPoint(100, 100));
  EXPECT_EQ(Move(150, 100), QPoint(250, 200));
  EXPECT_EQ(Move(500, 500), area.bottomRight());
  EXPECT_TRUE(clip.Clip(area));  // the same rectangle again keeps the barriers
  clip.Free();
  EXPECT_FALSE(clip.Clipped());
  EXPECT_EQ(Move(100, 100), area.bottomRight() + QPoint(100, 100));
  // A rectangle elsewhere replaces the first one.
  ASSERT_TRUE(clip.Clip(QRect(500, 400, 100, 100)));
  EXPECT_EQ(Where(), QPoint(500, 400));
  EXPECT_EQ(Move(-400, 0), QPoint(500, 400));
}

}  // namespace
}  // namespace Pylonar::Rdp
