// The edge finder on a real X desktop: Xvfb, openbox and a framed window of the test's own.
#include "main/webremote/edges/window_edge.h"

#include "main/serve/windows/test_desktop.h"

namespace Pylonar::Web {
namespace {

using Companion::DesktopTest;
namespace XW = Companion::XWindows;

TEST_F(DesktopTest, TheXDeskSnapsBesideAManagedFrameAndLeavesTheRestAlone) {
  // The frame itself gets the size (the helper sizes the window until it has it).
  const Window w = Show({.x = 200, .y = 150, .width = 300, .height = 200, .title = "framed", .exactFrame = true});
  auto desk = XWindowDesk();
  WindowEdge edge(desk);
  // The manager may still place the frame after it first shows: wait until the frame the
  // desktop reports holds still under the window.
  decltype(XW::FrameRect(w)) f;
  ASSERT_TRUE(Companion::Eventually([&] {
    f = XW::FrameRect(w);
    return f && desk->TopWindowAt(f->left + 50, (f->top + f->bottom) / 2) == w && XW::FrameRect(w) == f;
  }, 20000)) << "frame " << (f ? std::to_string(f->left) + "," + std::to_string(f->top) + " " + std::to_string(f->right) + "," +
                                     std::to_string(f->bottom)
                               : std::string("none"))
             << ", window there " << (f ? desk->TopWindowAt(f->left + 50, (f->top + f->bottom) / 2) : 0) << ", ours " << w;
  const int32_t middle = (f->top + f->bottom) / 2;
  EXPECT_EQ(desk->TopWindowAt(f->left + 50, middle), w);
  EXPECT_EQ(desk->HitTest(w, f->right - 1, middle), 11);
  EXPECT_EQ(desk->HitTest(w, f->left, middle), 10);
  EXPECT_EQ(desk->HitTest(w, (f->left + f->right) / 2, f->top + 3), 2) << "the title bar";
  EXPECT_EQ(desk->HitTest(w, (f->left + f->right) / 2, middle), 1);
  EXPECT_FALSE(desk->IsZoomed(w));

  // Three pixels right of the frame: onto its right border.
  EXPECT_EQ(edge.FindEdge(f->right + 2, middle), std::make_pair(f->right - 1, middle));
  // Deep inside, on the title, and far away: unchanged.
  const int32_t cx = (f->left + f->right) / 2;
  EXPECT_EQ(edge.FindEdge(cx, middle), std::make_pair(cx, middle));
  EXPECT_EQ(edge.FindEdge(cx, f->top + 3), std::make_pair(cx, f->top + 3));
  EXPECT_EQ(edge.FindEdge(f->right + 40, middle), std::make_pair(f->right + 40, middle));
}

}  // namespace
}  // namespace Pylonar::Web
