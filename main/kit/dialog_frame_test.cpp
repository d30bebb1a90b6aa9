// The dialog frame as the window manager shows it on a real X server without a compositor:
// grabbed from the root window, its edge has no black band.
#include <cstdio>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <QImage>

#include "testsupport/helpers.h"
#include "testsupport/root_grab.h"

// Last: its macros (None, Bool, Status) clash with the test framework's and Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::UI {
namespace {

// Starts the dialog program on `display` and waits for its window, then reads the window's
// place on the root and its size from the X server.
std::optional<QRect> ShowDialog(const std::string& display, Tests::ChildProcess& p) {
  p = Tests::ChildProcess({PYLONAR_DIALOG_ON_SCREEN}, {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}});
  if (!p.Started()) return std::nullopt;
  unsigned long long id = 0;
  if (!Tests::WaitUntil([&] { return std::sscanf(p.Log().c_str(), "%llu", &id) == 1; }, 20000)) return std::nullopt;
  const QRect shown = Tests::OnRoot(display, id);
  if (shown.isEmpty()) return std::nullopt;
  return shown;
}

class DialogFrameOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    // A white root, so a dark band at the window's edge stands out in the screenshot.
    if (!x_.Start("800x600x24", &why, {"-wr"})) GTEST_SKIP() << "Xvfb did not start: " << why;
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, {{"DISPLAY", x_.Name()}});
    ASSERT_TRUE(Tests::WaitForWindowManager(x_.Name(), &why)) << why << "\n" << wm_.Log();
  }
  Tests::XvfbDisplay x_;
  Tests::ChildProcess wm_;
};

// The question's card is 452 px wide (440 + 40 less the two 14 px shadow margins).
constexpr int CardWidth = 452, ShadowMargin = 14;

TEST_F(DialogFrameOnX, WithoutACompositorTheWindowIsTheCardWithNoBlackBand) {
  Tests::ChildProcess p;
  auto s = ShowDialog(x_.Name(), p);
  ASSERT_TRUE(s) << p.Log();
  EXPECT_EQ(s->width(), CardWidth) << "no see-through shadow margin";
  const QRect window = *s;
  const QImage shot = Tests::GrabRoot(x_.Name(), window.adjusted(-20, -20, 20, 20) & QRect(0, 0, 800, 600));
  ASSERT_FALSE(shot.isNull());
  std::filesystem::create_directories("screenshots");
  shot.save("screenshots/dialog_without_compositor.png");
  const QImage inside = Tests::GrabRoot(x_.Name(), window);
  ASSERT_FALSE(inside.isNull());
  // Every pixel of the outer ring (the card's border line) and the one inside it is the card's,
  // never the black that an unblended shadow leaves; the middle of the card is not black either.
  int black = 0;
  for (int ring = 0; ring < 3; ++ring)
    for (int x = ring; x < inside.width() - ring; ++x)
      for (int y = ring; y < inside.height() - ring; ++y) {
        const bool edge = x == ring || y == ring || x == inside.width() - 1 - ring || y == inside.height() - 1 - ring;
        if (edge && qGray(inside.pixel(x, y)) < 12) ++black;
      }
  EXPECT_EQ(black, 0) << "dark pixels at the window's edge; see screenshots/dialog_without_compositor.png";
  EXPECT_GE(qGray(inside.pixel(inside.width() / 2, 4)), 12);
}

// A client owning the screen's compositing selection makes the dialog keep its shadow margin.
TEST_F(DialogFrameOnX, WithACompositorTheShadowMarginStays) {
  Display* owner = XOpenDisplay(x_.Name().c_str());
  ASSERT_NE(owner, nullptr);
  const Window w = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(owner, XInternAtom(owner, "_NET_WM_CM_S0", False), w, CurrentTime);
  XSync(owner, False);
  Tests::ChildProcess p;
  auto s = ShowDialog(x_.Name(), p);
  XCloseDisplay(owner);
  ASSERT_TRUE(s) << p.Log();
  EXPECT_EQ(s->width(), CardWidth + 2 * ShadowMargin);
}

}  // namespace
}  // namespace Pylonar::UI
