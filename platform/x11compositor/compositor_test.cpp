#include "platform/x11compositor/compositor.h"

#include <gtest/gtest.h>

#include "testsupport/helpers.h"

// Last: its macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>

namespace Pylonar {

// A bare Xvfb has no compositing manager; a second client that takes _NET_WM_CM_S0 (as a
// compositor does) makes the screen composited, and its leaving makes it plain again.
TEST(X11Compositor, FollowsTheOwnerOfTheScreenSelection) {
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  EXPECT_FALSE(Sys::CompositingManagerRunning(x.Name()));

  Display* owner = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(owner, nullptr);
  const Window w = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
  // Another screen's selection does not count.
  XSetSelectionOwner(owner, XInternAtom(owner, "_NET_WM_CM_S1", False), w, CurrentTime);
  XSync(owner, False);
  EXPECT_FALSE(Sys::CompositingManagerRunning(x.Name()));
  XSetSelectionOwner(owner, XInternAtom(owner, "_NET_WM_CM_S0", False), w, CurrentTime);
  XSync(owner, False);
  ASSERT_EQ(XGetSelectionOwner(owner, XInternAtom(owner, "_NET_WM_CM_S0", False)), w);
  EXPECT_TRUE(Sys::CompositingManagerRunning(x.Name())) << "composited";
  XCloseDisplay(owner);
  EXPECT_FALSE(Sys::CompositingManagerRunning(x.Name())) << "the owner left";
}

TEST(X11Compositor, NoServerToAskAssumesCompositing) {
  // Test X servers take the lowest free numbers; none listens this high.
  EXPECT_TRUE(Sys::CompositingManagerRunning(":59999"));
}

}  // namespace Pylonar
