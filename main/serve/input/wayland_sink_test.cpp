// The Wayland sink against a headless sway: what the painting client receives from a move, a
// click, a wheel turn and typed text (characters of the layout, and ones it lacks), and the
// foreground window it reports.
#include <gtest/gtest.h>

#include <string>

#include "main/serve/input/local_input.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Companion {
namespace {

TEST(WaylandSink, PointerAndTypedTextReachAWaylandClient) {
  Tests::WaylandSession session(640, 480);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  session.Enter();
  auto paint = session.Run({PYLONAR_WL_PAINT});
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }).empty());

  // The session's sink is the compositor's (XTest would report XWayland's screen, or none).
  auto sink = MakeSessionSink();
  const VirtualScreen s = sink->Screen();
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  XLocalInput in({.sink = sink});
  // The seat has a keyboard once the sink's virtual one is there; the window then gets focus.
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l == "focus"; }).empty());
  // The foreground is the compositor's focused window (XWayland knows none of it).
  EXPECT_EQ(SessionForegroundPid(), paint->Pid());
  EXPECT_EQ(sink->ForegroundPid(), paint->Pid());

  const auto seen = [&](const std::string& line) {
    return !paint->WaitLine([&](const std::string& l) { return l == line; }, 10000).empty();
  };
  in.Mouse(XLocalInput::Press, XLocalInput::Left, 123, 77, 0);
  EXPECT_TRUE(seen("motion 123 77"));
  EXPECT_TRUE(seen("button 272 1"));
  in.Mouse(XLocalInput::Release, XLocalInput::Left, 639, 479, 0);
  EXPECT_TRUE(seen("motion 639 479"));
  EXPECT_TRUE(seen("button 272 0"));
  in.Button(XLocalInput::Right, true);
  EXPECT_TRUE(seen("button 273 1"));
  in.Button(XLocalInput::Right, false);
  in.MouseRaw(-39, -29);
  EXPECT_TRUE(seen("motion 600 450"));
  in.Wheel(1, false);  // a notch up
  EXPECT_TRUE(seen("axis 0 -15"));
  EXPECT_GT(in.LastResult(), 0);

  // Letters go through the typing keymap, digits through the layout's keys, in one order.
  in.Type("Hi \xC3\xA9\xE2\x82\xAC" "1x");
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("key ", 0) == 0 && l.back() == 'x'; }).empty());
  std::string typed;
  for (const std::string& l : paint->Lines()) {
    unsigned code = 0, state = 0;
    char text[64] = "";
    if (sscanf(l.c_str(), "key %u %u %63s", &code, &state, text) >= 2 && state == 1) typed += text;
  }
  EXPECT_EQ(typed, "Hi_\xC3\xA9\xE2\x82\xAC" "1x");
}

}  // namespace
}  // namespace Pylonar::Companion
