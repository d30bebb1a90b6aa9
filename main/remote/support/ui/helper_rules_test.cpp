// The support tab's rules without a widget: key codes, wheel fractions, viewport sizes, the
// code's groups, the countdown, the zoom's layouts, the ink's fading and the chat's groups.
#include <gtest/gtest.h>

#include <Qt>
#include <deque>

#include "main/base/lang.h"
#include "main/remote/support/ui/helper_chat.h"
#include "main/remote/support/ui/helper_ink.h"
#include "main/remote/support/ui/helper_rules.h"
#include "main/remote/support/ui/helper_zoom.h"
#include "main/remote/support/ui/support_chat_panel.h"

namespace Pylonar {
namespace {

namespace R = Companion::HelperRules;
using Companion::HelperZoom;
using Companion::HelperInk;
using Companion::SupportChat;
using Companion::SupportChatPanel;

// Codes above 255 carry the Extended mark of 256: right Ctrl is 163 + 256 = 419, Page Up 33 + 256
// = 289. Slash appears twice because only the pad's is extended, 367 against 191.
TEST(HelperRules, QtKeysBecomeVirtualKeysWithTheExtendedMark) {
  struct Case {
    int key;
    bool keypad, right;
    int code;
  } cases[] = {
      {Qt::Key_A, false, false, 65},        {Qt::Key_9, false, false, 57},          {Qt::Key_5, true, false, 101},
      {Qt::Key_Control, false, false, 162}, {Qt::Key_Control, false, true, 419},    {Qt::Key_AltGr, false, false, 421},
      {Qt::Key_Alt, false, false, 164},     {Qt::Key_Shift, false, true, 161},      {Qt::Key_PageUp, false, false, 289},
      {Qt::Key_Down, false, false, 296},    {Qt::Key_Delete, false, false, 302},    {Qt::Key_Super_L, false, false, 347},
      {Qt::Key_Menu, false, false, 349},    {Qt::Key_Slash, true, false, 367},      {Qt::Key_Slash, false, false, 191},
      {Qt::Key_NumLock, false, false, 400}, {Qt::Key_F24, false, false, 135},       {Qt::Key_Tab, false, false, 9},
      {Qt::Key_Exclam, false, false, 49},   {Qt::Key_BracketLeft, false, false, 219}, {Qt::Key_Hangul, false, false, 21},
      {Qt::Key_VolumeUp, false, false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(R::KeyToVk(c.key, c.keypad, c.right), c.code) << std::hex << c.key;
  // 105 is the right Ctrl key code and 37 the left one in the X server's evdev numbering.
  EXPECT_TRUE(R::IsRightModifier(105));
  EXPECT_FALSE(R::IsRightModifier(37));
  EXPECT_TRUE(R::KeptLocally(Qt::Key_F11, false, false));
  // Letters need both modifiers to stay local; Ctrl+C alone must still reach the other side.
  EXPECT_TRUE(R::KeptLocally(Qt::Key_C, true, true));
  EXPECT_FALSE(R::KeptLocally(Qt::Key_C, true, false));
}

// The cases cover multi-byte UTF-8 text, which must pass unchanged, and control characters at both
// edges: 0x1F is the last one below the space, and 0x7F spoils the whole text even after a plain
// letter.
TEST(HelperRules, AKeyWithoutACodeTypesItsTextUnlessCtrlOrAltOrAControlCharacter) {
  struct Case {
    std::string text;
    bool ctrl, alt;
    std::string typed;
  } cases[] = {
      {"\xC3\xBC", false, false, "\xC3\xBC"},           {"\xE6\x97\xA5\xE6\x9C\xAC", false, false, "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"\xE2\x80\x94", false, false, "\xE2\x80\x94"}, {" ", false, false, " "},
      {"\xC3\xBC", true, false, ""},                     {"\xC3\xBC", false, true, ""},
      {"", false, false, ""},                              {"\x1F", false, false, ""},
      {"a\x7F", false, false, ""},                        {"\t", false, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(R::TypedText(c.text, c.ctrl, c.alt), c.typed) << c.text << c.ctrl << c.alt;
}

TEST(HelperRules, WheelKeepsTheFractionUntilTheDirectionTurns) {
  R::WheelRest wheel;
  EXPECT_EQ(wheel.Add(0.4), 0);
  EXPECT_EQ(wheel.Add(0.4), 0);
  // Three deltas of 0.4 add up to 1.2: one step goes out and 0.2 stays.
  EXPECT_EQ(wheel.Add(0.4), 1);
  EXPECT_NEAR(wheel.Rest(), 0.2, 1e-9);
  EXPECT_EQ(wheel.Add(-0.5), 0);  // the kept 0.2 is dropped, not subtracted
  EXPECT_NEAR(wheel.Rest(), -0.5, 1e-9);
  // The same direction continues, so the kept -0.5 counts: -3.2 in total gives -3.
  EXPECT_EQ(wheel.Add(-2.7), -3);
}

TEST(HelperRules, ViewportCodeCountdownAndTabState) {
  EXPECT_EQ(R::ViewportSize(319, 900, 1), (R::ViewSize{1280, 720}));
  // Odd sizes round down to even ones.
  EXPECT_EQ(R::ViewportSize(1001, 701, 1), (R::ViewSize{1000, 700}));
  // The minimum applies to device pixels: 200 x 150 at a scale of 2 is 400 x 300 and needs no
  // fallback.
  EXPECT_EQ(R::ViewportSize(200, 150, 2), (R::ViewSize{400, 300}));
  // The width stops at the int maximum 2147483647, and clearing its lowest bit makes it even.
  EXPECT_EQ(R::ViewportSize(1e30, 1e30, 1).W, 2147483646);
  EXPECT_EQ(R::FormatCode("123456789"), "123 456 789");
  EXPECT_EQ(R::FormatCode("12345678"), "12345678");
  // The expected text goes through Lang as well, so the test holds in whichever language is
  // active.
  EXPECT_EQ(R::CountdownText(59000), Base::Lang::TrFormat("코드 유효 시간 {0}분 {1}초", 0, 59));
  EXPECT_EQ(R::CountdownText(125999), Base::Lang::TrFormat("코드 유효 시간 {0}분 {1}초", 2, 5));
  // Less than a second left and a time already past give the same expired text.
  EXPECT_EQ(R::CountdownText(400), R::CountdownText(-5000));
  EXPECT_NE(R::CountdownText(400), R::CountdownText(1000));
  // Indexed by phase: only 6 is connected, while 0 and 7 are ended.
  const int states[] = {2, 0, 0, 0, 0, 0, 1, 2};
  for (int phase = 0; phase < 8; ++phase) EXPECT_EQ(R::TabState(phase), states[phase]) << phase;
}

TEST(HelperZoom, LayoutsZoomAtThePointerAndLabels) {
  HelperZoom zoom;
  const HelperZoom::Size view{960, 1080}, picture{1920, 1080};
  auto l = zoom.LayoutFor(view, picture, 1);
  // Fit takes the smaller ratio, 960 / 1920 = 0.5. The picture is then 540 high, which leaves
  // (1080 - 540) / 2 = 270 above it.
  EXPECT_DOUBLE_EQ(l.Scale, 0.5);
  EXPECT_DOUBLE_EQ(l.Y, 270);
  zoom.SetMode(HelperZoom::Mode::Fill);
  l = zoom.LayoutFor(view, picture, 1);
  // Fill takes the larger ratio, 1, so the 1920 wide picture overhangs the 960 wide view by 480 on
  // each side.
  EXPECT_DOUBLE_EQ(l.Scale, 1);
  EXPECT_DOUBLE_EQ(l.X, -480);
  zoom.SetMode(HelperZoom::Mode::Actual);
  // One picture pixel per device pixel means 1 / 1.5 in the widget's own units. At a scaling of
  // 0.05 that would be 20, but the expected scale stops at 10, and a picture without width gets 1.
  EXPECT_DOUBLE_EQ(zoom.LayoutFor(view, picture, 1.5).Scale, 1 / 1.5);
  EXPECT_DOUBLE_EQ(zoom.LayoutFor(view, picture, 0.05).Scale, 10);
  EXPECT_DOUBLE_EQ(zoom.LayoutFor(view, {0, 1080}, 1).Scale, 1);

  zoom.SetMode(HelperZoom::Mode::Fit);
  // Thirty steps either way are far more than the range holds, so these check the limits 8 and
  // 0.25.
  for (int i = 0; i < 30; ++i) zoom.ZoomAt(1, {0, 0}, view, picture, 1);
  EXPECT_DOUBLE_EQ(zoom.Factor(), 8);
  for (int i = 0; i < 30; ++i) zoom.ZoomAt(-1, {0, 0}, view, picture, 1);
  EXPECT_DOUBLE_EQ(zoom.Factor(), 0.25);

  // The picture's bottom-right corner stays under the pointer as the picture grows; in a view
  // of the picture's shape both axes overflow, so the pan clamp keeps it there.
  zoom.SetMode(HelperZoom::Mode::Fit);
  const HelperZoom::Size same{960, 540};
  l = zoom.LayoutFor(same, picture, 1);
  const HelperZoom::Point corner{l.X + l.W, l.Y + l.H};
  // Three steps multiply the size by 1.15 cubed, about 1.52, hence the check for more than 1.5
  // times the fitted width of 960.
  zoom.ZoomAt(3, corner, same, picture, 1);
  l = zoom.LayoutFor(same, picture, 1);
  EXPECT_GT(l.W, 960 * 1.5);
  EXPECT_NEAR(l.X + l.W, corner.X, 1e-6);
  EXPECT_NEAR(l.Y + l.H, corner.Y, 1e-6);

  zoom.SetMode(HelperZoom::Mode::Fit);
  // A step multiplies the factor by 1.15, so this count of steps gives exactly 1.004, which still
  // rounds to 100% and leaves the mode's name alone. The next call brings it to 1.25.
  zoom.ZoomAt(std::log(1.004) / std::log(1.15), {0, 0}, view, picture, 1);
  EXPECT_EQ(zoom.Label(), HelperZoom::ModeName(HelperZoom::Mode::Fit));
  zoom.ZoomAt(std::log(1.25 / 1.004) / std::log(1.15), {0, 0}, view, picture, 1);
  EXPECT_EQ(zoom.Label(), HelperZoom::ModeName(HelperZoom::Mode::Fit) + " · 125%");
}

TEST(HelperInk, AStrokeStaysThenFadesOutByFourSeconds) {
  EXPECT_DOUBLE_EQ(HelperInk::Alpha(0, false, 2800), 1);
  // 3400 lies halfway between VisibleMs (2800) and GoneMs (4000), so half the opacity is left.
  EXPECT_NEAR(HelperInk::Alpha(0, false, 3400), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(HelperInk::Alpha(0, false, 4000), 0);
  EXPECT_DOUBLE_EQ(HelperInk::Alpha(0, true, 100000), 1);
  // Indexes outside the four colours must still give a colour, and an opacity of 2 must come out
  // fully opaque.
  EXPECT_EQ(HelperInk::ColourFor(7, 2).rgba(), 0xFF1F1F1Fu);
  EXPECT_EQ(HelperInk::ColourFor(-1, 0.5).alpha(), 127);
}

TEST(SupportChatPanel, BubblesGroupBySenderAndMinute) {
  auto line = [](bool mine, int64_t at, bool notice = false) {
    SupportChat::Line l;
    l.Mine = mine;
    l.At = at;
    l.Notice = notice;
    return l;
  };
  // A whole number of minutes, so the offsets below fall on known sides of a minute's end.
  const int64_t m = 60000 * 1000;
  std::deque<SupportChat::Line> lines{line(true, m), line(true, m + 10), line(true, m + 59999), line(true, m + 60000),
                                      line(false, m + 60001), line(false, m + 60002, false), line(true, m + 60003),
                                      line(true, m + 60004, true)};
  std::vector<bool> ends;
  for (size_t i = 0; i < lines.size(); ++i) ends.push_back(SupportChatPanel::EndsGroup(lines, i));
  EXPECT_EQ(ends, (std::vector<bool>{false, false, true, true, false, true, true, true}));
  // Bubbles take three quarters of the panel: 300 of 400. For 200 that would be 150, so the
  // minimum of 160 applies, while a width of 0 gives 240.
  EXPECT_EQ(SupportChatPanel::MaxBubbleWidthFor(400), 300);
  EXPECT_EQ(SupportChatPanel::MaxBubbleWidthFor(200), 160);
  EXPECT_EQ(SupportChatPanel::MaxBubbleWidthFor(0), 240);
}

TEST(HelperChat, ThePanelWidthIsClampedAndAShortStoredWidthMeansTheDefault) {
  // Dragging to the left widens the panel, so -100 turns 320 into 420.
  EXPECT_EQ(Companion::HelperChat::DraggedWidth(320, -100, 1000), 420);
  EXPECT_EQ(Companion::HelperChat::DraggedWidth(320, 500, 1000), 260);
  // With only 300 available the minimum of 260 still holds.
  EXPECT_EQ(Companion::HelperChat::DraggedWidth(260, -100, 300), 260);
}

}  // namespace
}  // namespace Pylonar
