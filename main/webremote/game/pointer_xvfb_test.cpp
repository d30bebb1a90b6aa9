// The locked pointer and the window mapping on a real X server: XTest moves the pointer and
// XQueryPointer reads where it went.
#include <gtest/gtest.h>

#include "main/serve/input/local_input.h"
#include "main/webremote/game/pointer_helpers.h"
#include "testsupport/helpers.h"

#include <X11/Xlib.h>

namespace Pylonar::Web::Game {
namespace {

// The view and the frame Clamp allows differ on purpose: the view is 801 by 601 from (100, 50),
// while Clamp holds x to 300..399 and y to 200..299. A result therefore shows whether it was only
// mapped or also clamped.
class ViewOn final : public FollowedWindow {
 public:
  bool HasWindow() override { return true; }
  Rect View() override { return {100, 50, 801, 601}; }
  std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) override {
    return {std::clamp(x, 300, 399), std::clamp(y, 200, 299)};
  }
};

TEST(PointerOnXvfb, LockedMotionIsClampedAndTheMappedPixelIsWhereThePointerGoes) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("9000x9000x8", &why)) GTEST_SKIP() << why;
  Display* d = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_TRUE(d);
  auto pointer = [d] {
    Window r, c;
    int x = 0, y = 0, wx, wy;
    unsigned m;
    XSync(d, False);
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &x, &y, &wx, &wy, &m);
    return std::make_pair(x, y);
  };
  auto input = std::make_shared<Companion::XLocalInput>(
      Companion::XLocalInput::Neighbours{.sink = Companion::MakeXTestSink(xvfb.Name())});
  PointerSession s;
  s.gameModeActive = [] { return true; };
  PointerHelpers h(s, input);

  // An absolute move sets the start near the lower left corner, with room for a 4000 pixel step
  // right and up.
  input->Mouse("move", "left", 100, 8900, 0);
  ASSERT_EQ(pointer(), std::make_pair(100, 8900));
  // Each axis is cut to 4000 a step: 100 + 4000 = 4100 and 8900 - 4000 = 4900. Unclamped, the
  // pointer would end at the screen's edges instead.
  h.Locked(Json{{"kind", "relative"}, {"dx", 10'000}, {"dy", -9'000}});
  EXPECT_EQ(pointer(), std::make_pair(4100, 4900));
  h.Locked(Json{{"kind", "relative"}, {"dx", -100}, {"dy", 25}});
  EXPECT_EQ(pointer(), std::make_pair(4000, 4925));

  ViewOn window;
  int32_t px = 0, py = 0;
  // 100 + 0.3 * 800 = 340 and 50 + 0.3 * 600 = 230, both already inside the frame.
  PointerHelpers::MapToWindow(&window, 0.3, 0.3, px, py);
  input->Mouse("move", "left", px, py, 0);
  EXPECT_EQ(pointer(), std::make_pair(340, 230));
  PointerHelpers::MapToWindow(&window, 1.0, 0.0, px, py);
  input->Mouse("move", "left", px, py, 0);
  EXPECT_EQ(pointer(), std::make_pair(399, 200)) << "kept inside the window's frame";
  XCloseDisplay(d);
}

}  // namespace
}  // namespace Pylonar::Web::Game
