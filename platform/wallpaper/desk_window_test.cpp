// The desktop window on a private Xvfb with openbox: its type read back with xprop, its place
// under a normal window, and which windows count as covering the monitor.
#include "platform/wallpaper/desk_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/process.h"
#include "testsupport/helpers.h"

// Last: its macros clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Sys::DeskWindow {
namespace {

class DeskWindowOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("openbox") || !Tests::FindTool("xprop")) GTEST_SKIP() << "needs openbox and xprop";
    std::string why;
    if (!x_.Start("800x600x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, {{"DISPLAY", x_.Name()}});
    ASSERT_TRUE(Tests::WaitForWindowManager(x_.Name(), &why)) << why << "\n" << wm_.Log();
    d_ = XOpenDisplay(x_.Name().c_str());
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }
  // A window without decorations at a fixed place, mapped once the manager lists it.
  Window Make(int x, int y, int w, int h, bool desktop) {
    const Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, 0);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x, hints.y = y, hints.width = w, hints.height = h;
    XSetWMNormalHints(d_, win, &hints);
    const long motif[5] = {2, 0, 0, 0, 0};  // no decorations
    const Atom motifAtom = XInternAtom(d_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d_, win, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
    XSync(d_, False);
    if (desktop) {
      EXPECT_TRUE(MakeDesktop(win, x_.Name()));
    }
    XMapWindow(d_, win);
    XSync(d_, False);
    EXPECT_TRUE(Tests::WaitUntil([&] { return Index(win) >= 0 && Viewable(win); }));
    return win;
  }
  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  // The window's place in the manager's stacking list, bottom first; -1 when absent.
  int Index(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int at = -1;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success && data) {
      const auto* list = reinterpret_cast<const Window*>(data);
      for (unsigned long i = 0; i < items; ++i)
        if (list[i] == w) at = static_cast<int>(i);
    }
    if (data) XFree(data);
    return at;
  }
  Tests::XvfbDisplay x_;
  Tests::ChildProcess wm_;
  Display* d_ = nullptr;
};

TEST_F(DeskWindowOnX, DesktopWindowIsTypedAndStaysBelowANormalWindow) {
  const Window desk = Make(0, 0, 800, 600, true);
  const Window normal = Make(100, 100, 300, 200, false);
  const std::string type =
      Sys::RunProcess({"xprop", "-display", x_.Name(), "-id", std::to_string(desk), "_NET_WM_WINDOW_TYPE"}).out;
  EXPECT_NE(type.find("_NET_WM_WINDOW_TYPE_DESKTOP"), std::string::npos) << type;
  EXPECT_TRUE(IsDesktop(desk, x_.Name()));
  EXPECT_FALSE(IsDesktop(normal, x_.Name()));
  XRaiseWindow(d_, desk);
  XSync(d_, False);
  EXPECT_TRUE(Tests::WaitUntil([&] { return Index(desk) >= 0 && Index(desk) < Index(normal); }, 3000))
      << Index(desk) << " " << Index(normal);
  // Nothing covers the monitor yet; the desktop window itself never counts.
  EXPECT_EQ(CoveringWindow({0, 0, 800, 600}, desk, x_.Name()), Cover::Uncovered);
  XDestroyWindow(d_, desk);
  XSync(d_, False);
  EXPECT_FALSE(IsDesktop(desk, x_.Name()));
}

TEST_F(DeskWindowOnX, AWindowLeavingOnlyABottomBandCoversTheMonitor) {
  const Window desk = Make(0, 0, 800, 600, true);
  const Window big = Make(0, 0, 800, 520, false);
  EXPECT_TRUE(Tests::WaitUntil([&] { return CoveringWindow({0, 0, 800, 600}, desk, x_.Name()) == Cover::FullScreen; }, 3000));
  XMoveWindow(d_, big, 9, 0);
  XSync(d_, False);
  EXPECT_TRUE(Tests::WaitUntil([&] { return CoveringWindow({0, 0, 800, 600}, desk, x_.Name()) == Cover::Uncovered; }, 3000));
  XUnmapWindow(d_, big);
  XSync(d_, False);
  EXPECT_EQ(CoveringWindow({0, 0, 800, 600}, desk, x_.Name()), Cover::Uncovered);
}

TEST(DeskWindow, CoverTolerances) {
  const Rect m{0, 0, 1920, 1080};
  struct Case {
    Rect r;
    bool covers;
  } cases[] = {{{0, 0, 1920, 1000}, true}, {{8, 8, 1904, 992}, true}, {{9, 0, 1911, 1080}, false},
               {{0, 0, 1920, 999}, false}, {{0, 0, 1911, 1080}, false}};
  for (const Case& c : cases) EXPECT_EQ(Covers(c.r, m), c.covers) << c.r.x << "," << c.r.y << " " << c.r.width << "x" << c.r.height;
}

}  // namespace
}  // namespace Pylonar::Sys::DeskWindow
