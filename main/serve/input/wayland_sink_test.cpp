// The Wayland sink against a headless sway: what the painting client receives from a move, a
// click, a wheel turn and typed text (characters of the layout, and ones it lacks), more
// missing characters at once than the layout has spare keys reaching an xterm under XWayland,
// and the foreground window it reports. And GNOME's own remote desktop on a headless mutter, chosen only
// where the person allowed access without asking.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "main/serve/input/local_input.h"
#include "main/serve/input/owner_keys.h"
#include "main/serve/input/touch_input.h"
#include "main/serve/input/xwayland_xterm_test_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/wayland/mutter.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Companion {
namespace {

// A PC without devices of its own: it counts what it was asked for.
class NoDevices final : public DeviceBackEnd {
 public:
  bool CreateTouch(int) override { return ++asked, false; }
  bool InjectTouch(const std::vector<TouchRecord>&) override { return ++asked, false; }
  void DestroyTouch() override {}
  bool CreatePen() override { return false; }
  bool InjectPen(const PenRecord&) override { return false; }
  void DestroyPen() override {}
  std::unique_ptr<PadTarget> CreatePad(bool, RumbleFn) override { return nullptr; }
  std::optional<std::string> PadProblem() override { return "none"; }
  int asked = 0;
};

// The typed keys' texts, in order, of the lines the painting client printed.
std::string TypedText(Tests::SessionProgram& paint, size_t from = 0) {
  std::string typed;
  const std::vector<std::string> lines = paint.Lines();
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    unsigned code = 0, state = 0;
    char text[64] = "";
    if (sscanf(l.c_str(), "key %u %u %63s", &code, &state, text) >= 2 && state == 1) typed += text;
  }
  return typed;
}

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

  // Characters of the layout go by its keys, the others through the typing keymap, in one order.
  in.Type("Hi \xC3\xA9\xE2\x82\xAC" "1x");
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("key ", 0) == 0 && l.back() == 'x'; }).empty());
  EXPECT_EQ(TypedText(*paint), "Hi_\xC3\xA9\xE2\x82\xAC" "1x");
}

// On sway the X display is XWayland's, whose keyboard brings the virtual keyboard's keys as well
// as the person's: the owner's key watch stays off there, rather than take a web remote user's
// own keys for the owner's and hold back their releases.
// A text with more characters the layout lacks than the layout has keys without symbols, typed
// into an xterm under XWayland at once and again: a key that typed one character takes another
// only once the xterm has surely read its press, so every line arrives whole.
TEST(WaylandSink, MoreMissingCharactersThanSpareKeysReachAnXWaylandXtermWhole) {
  if (!Sys::FindProgram("xterm")) GTEST_SKIP() << "no xterm";
  Tests::WaylandSession session(800, 600);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  if (session.XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  session.Enter();
  XLocalInput in({.sink = MakeSessionSink()});
  Tests::XWaylandXterm term;
  ASSERT_TRUE(Tests::StartXWaylandXterm(session, "xwayland-spare", term));
  const std::filesystem::path& typed = term.typed;
  // 24 Greek letters and 6 Cyrillic ones: some keys must stand for two of them within a line.
  const std::string line =
      "\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\u03b9\u03ba\u03bb\u03bc\u03bd\u03be\u03bf\u03c0\u03c1\u03c3"
      "\u03c4\u03c5\u03c6\u03c7\u03c8\u03c9\u0434\u0436\u0438\u043b\u0444\u044f";
  std::string expected;
  for (int round = 0; round < 3; ++round) {
    in.Type(line + "\n");
    expected += line + "\r";
    std::error_code ec;
    ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::file_size(typed, ec) >= expected.size(); }))
        << "line " << round << " never arrived whole; the file holds \"" << Sys::ReadWholeFile(typed).value_or("")
        << "\"";
  }
  EXPECT_EQ(Sys::ReadWholeFile(typed).value_or(""), expected);
}

TEST(WaylandSink, TheOwnersKeyWatchStaysOffInAWaylandSession) {
  Tests::WaylandSession session(640, 480);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  if (session.XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  session.Enter();
  const char* before = getenv("DISPLAY");
  const std::string kept = before ? before : "";
  setenv("DISPLAY", session.XDisplay().c_str(), 1);
  OwnerKeys keys;
  keys.Start();
  EXPECT_FALSE(keys.Watching());
  keys.Stop();
  if (before) setenv("DISPLAY", kept.c_str(), 1);
  else unsetenv("DISPLAY");
}

TEST(WaylandSink, CompositorRemoteDesktopOnlyWhereAllowedAndItsInputReachesAWaylandClient) {
  // The painting client's 640 x 480 window covers the middle of an 800 x 600 monitor wherever
  // the compositor places it.
  Tests::WaylandSession session(800, 600, Tests::WaylandSession::Compositor::Mutter);
  if (!session.Error().empty()) GTEST_SKIP() << "no mutter test session: " << session.Error();
  session.Enter();
  auto paint = session.Run({PYLONAR_WL_PAINT});
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }).empty());

  // Without the person's leave the compositor's services are not used: no portal here, so the
  // sink is XTest's, which has no X display in this session.
  Platform::Wayland::SetUnattendedAccess([] { return false; });
  EXPECT_NE(MakeSessionSink()->Screen().width, 800);
  Platform::Wayland::SetUnattendedAccess([] { return true; });
  auto sink = MakeSessionSink();
  Platform::Wayland::SetUnattendedAccess(nullptr);
  const VirtualScreen s = sink->Screen();
  EXPECT_EQ(std::vector<int32_t>({s.left, s.top, s.width, s.height}), std::vector<int32_t>({0, 0, 800, 600}));
  XLocalInput in({.sink = sink});

  const auto seen = [&](const std::string& prefix) {
    return !paint->WaitLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 10000).empty();
  };
  // A headless compositor has no pointer or keyboard of its own: the seat gains them with the
  // remote desktop's devices, and its first events may come before a client took them.
  in.Mouse("move", XLocalInput::Left, 400, 300, 0);
  ASSERT_TRUE(seen("motion "));
  const auto focus = [&] { return !paint->WaitLine([](const std::string& l) { return l == "focus"; }, 200).empty(); };
  for (int i = 0; i < 50 && !focus(); ++i) in.Type(" ");
  ASSERT_TRUE(focus());
  const size_t focused = paint->Lines().size();

  // Moved and pressed in one record; the window's own coordinates are where it was placed.
  in.Mouse(XLocalInput::Press, XLocalInput::Left, 410, 310, 0);
  EXPECT_TRUE(seen("button 272 1"));
  in.Mouse(XLocalInput::Release, XLocalInput::Left, 400, 300, 0);
  EXPECT_TRUE(seen("button 272 0"));
  std::vector<int> at;
  for (const std::string& l : paint->Lines()) {
    int x = 0, y = 0;
    if (sscanf(l.c_str(), "motion %d %d", &x, &y) == 2) at = {x, y};
  }
  in.MouseRaw(-39, -29);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_TRUE(seen("motion " + std::to_string(at[0] - 39) + " " + std::to_string(at[1] - 29)));
  in.Wheel(1, false);  // a notch up
  EXPECT_TRUE(seen("axis 0 -"));
  EXPECT_GT(in.LastResult(), 0);
  in.Type("Hi x");
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("key ", 0) == 0 && l.back() == 'x'; }).empty());
  EXPECT_EQ(TypedText(*paint, focused), "Hi_x");
  // A viewer's keys name their place: they go as key codes, which the compositor's own layout
  // turns into characters.
  const size_t placed = paint->Lines().size();
  for (const int vk : {int{'Q'}, 0xBD /* the key right of 0 */}) {
    in.SendKey(vk, true);
    in.SendKey(vk, false);
  }
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("key 12 0", 0) == 0; }).empty());
  EXPECT_EQ(TypedText(*paint, placed), "q-");

  // Touches go to the compositor's touch screen, not to a device of this PC.
  auto none = std::make_shared<NoDevices>();
  TouchInput touch(WithSinkTouch(sink, none));
  // Like the pointer and keyboard, the touch screen joins the seat at its first contact.
  ASSERT_TRUE(touch.Apply({{.id = 4, .x = 400, .y = 300, .kind = u'd'}}));
  ASSERT_TRUE(touch.Apply({{.id = 4, .x = 400, .y = 300, .kind = u'u'}}));
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) {
                      unsigned caps = 0;
                      return sscanf(l.c_str(), "seat %u", &caps) == 1 && (caps & 4) != 0;
                    }).empty());
  // The client's touch ids are the compositor's own.
  const auto touched = [&](const char* kind, int x, int y) {
    return !paint
                ->WaitLine([&](const std::string& l) {
                  char k[16] = "";
                  int id = 0, lx = 0, ly = 0;
                  return sscanf(l.c_str(), "touch %15s %d %d %d", k, &id, &lx, &ly) == 4 && strcmp(k, kind) == 0 &&
                         lx == x && ly == y;
                })
                .empty();
  };
  ASSERT_TRUE(touch.Apply({{.id = 5, .x = 400, .y = 300, .kind = u'd'}}));
  EXPECT_TRUE(touched("down", at[0], at[1]));
  ASSERT_TRUE(touch.Apply({{.id = 5, .x = 420, .y = 310, .kind = u'm'}}));
  EXPECT_TRUE(touched("motion", at[0] + 20, at[1] + 10));
  ASSERT_TRUE(touch.Apply({{.id = 5, .x = 420, .y = 310, .kind = u'u'}}));
  EXPECT_TRUE(seen("touch up "));
  EXPECT_EQ(none->asked, 0);
}

// A headless mutter has no keyboard of its own: the seat gains the remote desktop's as it is
// first used, and a client takes it only as it hears of it. The first key after the first click
// (where a person starts typing into a window) arrives all the same, typed or by its place.
TEST(WaylandSink, OnGnomeTheFirstKeyAfterTheFirstClickArrives) {
  struct Case {
    const char* what;
    std::function<void(XLocalInput&)> type;
    const char* typed;
  } cases[] = {
      {"typed", [](XLocalInput& in) { in.Type("Gr"); }, "Gr"},
      {"by place",
       [](XLocalInput& in) {
         for (const int vk : {int{'G'}, int{'R'}}) {
           in.SendKey(vk, true);
           in.SendKey(vk, false);
         }
       },
       "gr"},
  };
  for (const Case& c : cases) {
    Tests::WaylandSession session(800, 600, Tests::WaylandSession::Compositor::Mutter);
    if (!session.Error().empty()) GTEST_SKIP() << "no mutter test session: " << session.Error();
    session.Enter();
    auto paint = session.Run({PYLONAR_WL_PAINT});
    ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }).empty());
    Platform::Wayland::SetUnattendedAccess([] { return true; });
    auto sink = MakeSessionSink();
    Platform::Wayland::SetUnattendedAccess(nullptr);
    XLocalInput in({.sink = sink});
    // The pointer comes over the window (the seat gains its pointer), then clicks.
    const auto moved = [&] { return !paint->WaitLine([](const std::string& l) { return l.rfind("motion ", 0) == 0; }, 200).empty(); };
    for (int i = 0; i < 50 && !moved(); ++i) in.Mouse("move", XLocalInput::Left, 400 + i % 2, 300, 0);
    ASSERT_TRUE(moved()) << c.what;
    in.Mouse(XLocalInput::Press, XLocalInput::Left, 400, 300, 0);
    in.Mouse(XLocalInput::Release, XLocalInput::Left, 400, 300, 0);
    ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l == "button 272 0"; }).empty()) << c.what;
    c.type(in);
    ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("key 19 0", 0) == 0; }).empty())
        << c.what << ": the last key never came";
    EXPECT_EQ(TypedText(*paint), c.typed) << c.what;
  }
}

}  // namespace
}  // namespace Pylonar::Companion
