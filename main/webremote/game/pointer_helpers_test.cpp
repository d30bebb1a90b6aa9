// Pointer helpers: the repeat filter, the locked-pointer path (clamp, buttons by name, guards),
// the held buttons' release, the mapping onto a followed window and the target-window tests.
#include "main/webremote/game/pointer_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Pylonar::Web::Game {
namespace {

// Records raw motion and buttons, the two calls the locked path makes; the other overrides are
// empty because the interface demands them.
class RecordingInput final : public Companion::LocalInput {
 public:
  std::vector<std::string> calls;
  void Chord(int, bool, bool, bool, bool) override {}
  void SendKey(int, bool) override {}
  void Type(const std::string&) override {}
  void Open(const std::string&) override {}
  void Mouse(const std::string&, const std::string&, int, int, int) override {}
  void MouseRaw(int dx, int dy) override { calls.push_back("move " + std::to_string(dx) + " " + std::to_string(dy)); }
  void Button(const std::string& b, bool down) override { calls.push_back(b + (down ? " down" : " up")); }
  void Wheel(int, bool) override {}
  void LockWorkStation() override {}
  std::string ForegroundName() override { return ""; }
};

// A negative id leaves the field out altogether, which is a case of its own: the filter lets
// messages without an id pass.
Json P(const char* kind, int64_t id = -1) {
  Json m{{"type", "pointer"}, {"kind", kind}};
  if (id >= 0) m["id"] = id;
  return m;
}

TEST(PointerHelpersTest, RepeatFilter) {
  // An empty session and no input are enough here, as the filter looks at nothing but the message
  // and its own memory.
  PointerHelpers h({}, nullptr);
  EXPECT_FALSE(h.IsRepeat(P("relative", 1)));
  EXPECT_TRUE(h.IsRepeat(P("relative", 1))) << "one motion sent on both channels moves once";
  for (int64_t id = 2; id <= 1024; ++id) ASSERT_FALSE(h.IsRepeat(P("relative", id)));
  // Ids 1 to 1024 fill the memory exactly. Being seen again does not renew id 1, so it is still
  // the oldest, and 1025 pushes it out.
  EXPECT_TRUE(h.IsRepeat(P("relative", 1))) << "1024 ids remembered";
  EXPECT_FALSE(h.IsRepeat(P("relative", 1025)));
  EXPECT_FALSE(h.IsRepeat(P("relative", 1))) << "the oldest id is forgotten";
  // The rows build on each other and must stay in this order: 5 is accepted, 3 is late, 5 is a
  // copy, 6 is new. That 5 passes after relative ids up to 1025 shows that moves have their own
  // counter. A move without an id passes, and so do down and up, whose id 1 would be too low for a
  // move.
  const std::vector<std::pair<Json, bool>> moves{{P("move", 5), false}, {P("move", 3), true}, {P("move", 5), true},
                                                  {P("move", 6), false}, {P("move"), false},    {P("down", 1), false},
                                                  {P("up", 1), false}};
  for (const auto& [m, repeat] : moves) EXPECT_EQ(h.IsRepeat(m), repeat) << m.dump();
  Json noKind{{"type", "pointer"}, {"id", 6}};
  // Id 6 was the last accepted move, so being dropped proves that the message went through the
  // move rule.
  EXPECT_TRUE(h.IsRepeat(noKind)) << "a missing kind is a plain move";
}

TEST(PointerHelpersTest, LockedPathClampsMotionAndHoldsButtonsByName) {
  bool active = true, secure = false, front = true, over = true;
  // keepCursorInShared stays unset, which the relative path has to tolerate.
  PointerSession s;
  s.gameModeActive = [&] { return active; };
  s.secureFrames = [&] { return secure; };
  s.foregroundIsShared = [&] { return front; };
  s.cursorOverShared = [&] { return over; };
  auto input = std::make_shared<RecordingInput>();
  PointerHelpers h(s, input);
  auto rel = [](int dx, int dy) { return Json{{"kind", "relative"}, {"dx", dx}, {"dy", dy}}; };
  auto btn = [](const char* kind, const char* b) { return Json{{"kind", kind}, {"button", b}, {"locked", true}}; };
  h.Locked(rel(10'000, -9'000));
  h.Locked(rel(0, 0));
  // The name back is not known and acts as left, which is why the expected calls contain left down
  // and left up, and why only right is still held afterwards.
  h.Locked(btn("down", "back"));
  h.Locked(btn("down", "right"));
  h.Locked(btn("up", "back"));
  EXPECT_EQ(h.HeldButtons(), (std::set<std::string>{"right"}));
  // With another window in front, the press of middle is refused and neither sent nor noted as
  // held, while the release of right goes through.
  front = false;
  h.Locked(btn("down", "middle"));
  h.Locked(btn("up", "right")) ;  // an up always passes
  front = true;
  // The cursor outside the shared window stops a press but not a relative motion, so the last
  // expected call is move 1 1.
  over = false;
  h.Locked(btn("down", "left"));
  h.Locked(rel(1, 1));
  // Outside game mode nothing at all passes, so the motion by 2 does not appear among the calls.
  active = false;
  h.Locked(rel(2, 2));
  EXPECT_EQ(input->calls, (std::vector<std::string>{"move 4000 -4000", "left down", "right down", "left up", "right up",
                                                    "move 1 1"}));
  EXPECT_TRUE(PointerHelpers::UsesLockedPath(rel(1, 1)));
  EXPECT_TRUE(PointerHelpers::UsesLockedPath(btn("down", "left")));
  // A plain button message belongs to the ordinary path; it takes the locked one only when it
  // carries the locked flag, as btn does.
  EXPECT_FALSE(PointerHelpers::UsesLockedPath(Json{{"kind", "down"}}));
}

TEST(PointerHelpersTest, ReleaseLetsGoOfWhatIsStillHeldOnly) {
  PointerSession s;
  // The other callbacks stay unset and fall back to their defaults: no secure frames, and both
  // guards of the shared window pass.
  s.gameModeActive = [] { return true; };
  auto input = std::make_shared<RecordingInput>();
  PointerHelpers h(s, input);
  h.Locked(Json{{"kind", "down"}, {"button", "left"}});
  h.Locked(Json{{"kind", "down"}, {"button", "right"}});
  h.Locked(Json{{"kind", "up"}, {"button", "left"}});
  // Forgets the presses so far, so that the comparison below sees just the releases. Left is
  // already up and gets no second up, and the second call adds nothing because the first emptied
  // the set.
  input->calls.clear();
  h.ReleaseLockedButtons();
  h.ReleaseLockedButtons();
  EXPECT_EQ(input->calls, (std::vector<std::string>{"right up"}));
}

// The frame is smaller than the view and lies inside it, so a mapped point can fall within the
// view and still need clamping. The view's 801 by 601 pixels give round spans of 800 and 600.
class FixedWindow final : public FollowedWindow {
 public:
  bool has = true;
  Rect view{100, 50, 801, 601};
  Rect frame{300, 200, 100, 100};
  bool HasWindow() override { return has; }
  Rect View() override { return view; }
  std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) override {
    // The far edge is exclusive, so the last column inside the frame is 300 + 100 - 1 = 399 and
    // the last row is 299.
    return {std::clamp(x, frame.x, frame.x + frame.width - 1), std::clamp(y, frame.y, frame.y + frame.height - 1)};
  }
};

TEST(PointerHelpersTest, MappingOntoAFollowedWindow) {
  FixedWindow w;
  // Traced for the first row: 100 + 800 * 0.3 = 340 and 50 + 600 * 0.3 = 230, both within the
  // frame. In the second, x = 100 is raised to 300 and y = 650 lowered to 299. With NaN, x becomes
  // 0 and then 300, while y = 180 is raised to 200.
  struct Case {
    const char* what;
    double x, y;
    Rect view;
    bool has;
    int32_t px, py;
  } cases[] = {
      {"inside the frame", 0.3, 0.3, {100, 50, 801, 601}, true, 340, 230},
      {"clamped onto the frame", 0.0, 1.0, {100, 50, 801, 601}, true, 300, 299},
      {"a 1x1 view leaves it", 0.5, 0.5, {0, 0, 1, 1}, true, -7, -8},
      {"no window leaves it", 0.5, 0.5, {100, 50, 801, 601}, false, -7, -8},
      {"NaN becomes 0 before the clamp", std::nan(""), 0.3, {0, 0, 801, 601}, true, 300, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.view = c.view;
    w.has = c.has;
    // Values no mapping here can produce, so finding them afterwards proves that the outputs were
    // not written.
    int32_t px = -7, py = -8;
    PointerHelpers::MapToWindow(&w, c.x, c.y, px, py);
    EXPECT_EQ(px, c.px);
    EXPECT_EQ(py, c.py);
  }
  int32_t px = 1, py = 2;
  PointerHelpers::MapToWindow(nullptr, 0.5, 0.5, px, py);
  EXPECT_EQ(px, 1);
}

class MapDesk final : public WindowDesk {
 public:
  // Windows by point: the target's child at x < 100, the program's own bar at 100..199.
  std::optional<std::pair<int32_t, int32_t>> cursor{{50, 50}};
  // Window 11 is a child whose top-level window is 10, the target. Point and focus tests therefore
  // succeed only if handles are raised to their top level before they are compared.
  Handle foreground = 11;
  std::optional<std::pair<int32_t, int32_t>> Cursor() override { return cursor; }
  Handle TopLevelAt(int32_t x, int32_t) override { return x < 100 ? 11 : x < 200 ? 99 : x < 300 ? 20 : 0; }
  Handle TopLevelOf(Handle w) override { return w == 11 ? 10 : w; }
  Handle Foreground() override { return foreground; }
  bool OwnWindow(Handle w) override { return w == 99; }
};

TEST(PointerHelpersTest, TargetWindowTestsKeepSupportInputOnTheTarget) {
  bool support = true, away = false;
  uint64_t target = 10;
  PointerSession s;
  s.supportSession = [&] { return support; };
  s.windowAway = [&] { return away; };
  s.targetWindow = [&] { return target; };
  auto desk = std::make_shared<MapDesk>();
  PointerHelpers h(s, nullptr, desk);
  EXPECT_TRUE(h.TargetHasPoint(50, 0));
  EXPECT_FALSE(h.TargetHasPoint(150, 0)) << "our own bar over the target";
  EXPECT_FALSE(h.TargetHasPoint(250, 0)) << "another window";
  EXPECT_FALSE(h.TargetHasPoint(350, 0)) << "no window";
  // The cursor stands at 50, 50, over the target's child. When the desktop cannot tell the
  // position, as next, the answer is no.
  EXPECT_TRUE(h.TargetHasPoint(PointerHelpers::CursorPoint, 0));
  desk->cursor.reset();
  EXPECT_FALSE(h.TargetHasPoint(PointerHelpers::CursorPoint, 0));
  EXPECT_TRUE(h.TargetHasFocus());
  desk->foreground = 20;
  EXPECT_FALSE(h.TargetHasFocus());
  // No foreground window at all counts as no focus.
  desk->foreground = 0;
  EXPECT_FALSE(h.TargetHasFocus());
  desk->foreground = 11;
  // The point and the foreground window are good again here, so the refusals come from the window
  // being away and nothing else.
  away = true;
  EXPECT_FALSE(h.TargetHasPoint(50, 0));
  EXPECT_FALSE(h.TargetHasFocus());
  // Without a target there is nothing to confine input to: the point over another window passes,
  // even though away is still true.
  target = 0;
  EXPECT_TRUE(h.TargetHasPoint(250, 0));
  target = 10;
  // The same holds outside a support session, here with the target set again and still away.
  support = false;
  EXPECT_TRUE(h.TargetHasFocus());
}

}  // namespace
}  // namespace Pylonar::Web::Game
