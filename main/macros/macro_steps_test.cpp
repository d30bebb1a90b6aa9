#include "main/macros/macro_steps.h"

#include <gtest/gtest.h>

namespace Pylonar::Macros {
namespace {

using K = MacroStep::Kinds;
using Steps = MacroEdit::Steps;

constexpr int32_t Ctrl = 17, Shift = 16, C = 67;

MacroStep Move(int32_t x, int32_t y, int64_t d = 0) { return MacroStep(K::POINTER, x, y, MacroStep::PtrMove, "", d, false); }
MacroStep Down(int32_t x, int32_t y, int64_t d = 0) {
  return MacroStep(K::POINTER, x, y, MacroStep::PtrDown | MacroStep::PtrButton1, "", d, false);
}
MacroStep Up(int32_t x, int32_t y, int64_t d = 0) { return MacroStep(K::POINTER, x, y, MacroStep::PtrButton1, "", d, false); }
MacroStep Wheel(int64_t d = 0) { return MacroStep(K::POINTER, 5, 5, MacroStep::PtrWheel | 0x78, "", d, false); }
MacroStep KeyDown(int32_t vk, int64_t d = 0) { return MacroStep(K::KEY, vk, 1, 0, "", d, false); }
MacroStep KeyUp(int32_t vk, int64_t d = 0) { return MacroStep(K::KEY, vk, 0, 0, "", d, false); }
MacroStep Text(const char* t) { return MacroStep(K::TEXT, 0, 0, 0, t, 0, false); }

TEST(MacroEditTest, RowCases) {
  struct Case {
    const char* what;
    Steps steps;
    std::vector<MacroRow> rows;
  };
  std::vector<Case> cases = {
      {"moves before a click and a drag join the press's row",
       {Move(1, 1), Move(2, 2), Down(3, 3), Move(4, 4), Move(5, 5), Up(5, 5)},
       {{0, 6, 2}}},
      {"modifiers join the key's row", {KeyDown(Ctrl), KeyDown(C), KeyUp(C), KeyUp(Ctrl)}, {{0, 4, 1}}},
      {"a lone modifier tap is a row without action", {KeyDown(Shift), KeyUp(Shift)}, {{0, 2, -1}}},
      {"moves after the last click are a row of their own",
       {Down(1, 1), Up(1, 1), Move(7, 7), Move(8, 8)},
       {{0, 2, 0}, {2, 4, -1}}},
      {"a release first in the list is taken in by the next action",
       {KeyUp(65), Text("hi")},
       {{0, 2, 1}}},
      {"moves after a released click start the next row",
       {Down(1, 1), Up(1, 1), Move(2, 2), Down(2, 2), Up(2, 2)},
       {{0, 2, 0}, {2, 5, 3}}},
      {"every wait, text and wheel step is an action",
       {MacroStep(K::WAIT, 0, 0, 0, "", 100, false), Text("a"), Wheel(), MacroStep(K::WAIT_SCREEN, 0, 0, 0, "", 0, false)},
       {{0, 1, 0}, {1, 2, 1}, {2, 3, 2}, {3, 4, 3}}},
      {"a modifier held over several keys",
       {KeyDown(Shift), KeyDown(65), KeyUp(65), KeyDown(66), KeyUp(66), KeyUp(Shift)},
       {{0, 3, 1}, {3, 6, 3}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacroEdit::Analyze(c.steps), c.rows) << c.what;
  }
}

TEST(MacroEditTest, RowDelayAndRemoveDuplicateMove) {
  Steps s = {Move(1, 1, 100), Move(2, 2, 40), Down(3, 3, 10), Move(4, 4, 5), Move(5, 5, 5), Up(5, 5, 80), KeyDown(65, 300), KeyUp(65, 20)};
  auto rows = MacroEdit::Analyze(s);
  ASSERT_EQ(rows, (std::vector<MacroRow>{{0, 6, 2}, {6, 8, 6}}));
  EXPECT_EQ(MacroEdit::RowDelay(s, rows[0]), 150);
  Steps d = MacroEdit::SetRowDelay(s, rows[0], 900);
  EXPECT_EQ(d[0].DelayMs, 0);
  EXPECT_EQ(d[1].DelayMs, 0);
  EXPECT_EQ(d[2].DelayMs, 900);
  EXPECT_EQ(d[3].DelayMs, 5);
  EXPECT_EQ(MacroEdit::SetRowDelay(s, rows[0], 70000)[2].DelayMs, 60000);
  EXPECT_EQ(s[2].DelayMs, 10);  // the input list is never changed

  EXPECT_EQ(MacroEdit::RemoveRow(s, rows[0]), (Steps{s[6], s[7]}));
  Steps dup = MacroEdit::DuplicateRow(s, rows[1]);
  EXPECT_EQ(dup, (Steps{s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[6], s[7]}));

  Steps moved = MacroEdit::MoveRowDown(s, rows, 0);
  EXPECT_EQ(moved, (Steps{s[6], s[7], s[0], s[1], s[2], s[3], s[4], s[5]}));
  EXPECT_EQ(MacroEdit::MoveRowDown(s, rows, 1), s);
  EXPECT_EQ(MacroEdit::MoveRowDown(s, rows, -1), s);

  Steps t = {Text("x")};
  EXPECT_EQ(MacroEdit::InsertAfterRow(s, rows, -1, t).front(), t[0]);
  EXPECT_EQ(MacroEdit::InsertAfterRow(s, rows, 0, t)[6], t[0]);
  EXPECT_EQ(MacroEdit::InsertAfterRow(s, rows, 5, t).back(), t[0]);

  // Disabling a row marks all its steps; the flag is read from the main step.
  Steps off = MacroEdit::SetRowDisabled(s, rows[0], true);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(off[static_cast<size_t>(i)].Disabled);
  EXPECT_FALSE(off[6].Disabled);
  EXPECT_TRUE(MacroEdit::RowDisabled(off, rows[0]));
  EXPECT_FALSE(MacroEdit::RowDisabled(off, rows[1]));

  // Stale rows past the end never read outside the list.
  MacroRow stale{6, 20, 15};
  EXPECT_EQ(MacroEdit::RemoveRow(s, stale).size(), 6u);
  EXPECT_EQ(MacroEdit::SetRowDelay(s, stale, 5), s);
  EXPECT_FALSE(MacroEdit::IsClickInPlace(s, stale));
}

TEST(MacroEditTest, DropMovesKeepsDragsAndCarriesPauses) {
  Steps s = {Move(1, 1, 100), Move(2, 2, 100), Down(3, 3, 50), Move(4, 4, 10), Up(4, 4, 20), Move(9, 9, 30)};
  EXPECT_EQ(MacroEdit::CountMoves(s), 4);
  Steps kept = MacroEdit::DropMoves(s);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], Down(3, 3, 250));
  EXPECT_EQ(kept[1], Move(4, 4, 10));
  EXPECT_EQ(kept[2], Up(4, 4, 20));
  EXPECT_EQ(MacroEdit::CountMoves(MacroEdit::DropMoves({Move(1, 1), Text("a")})), 0);
  // The carried pause is capped.
  EXPECT_EQ(MacroEdit::DropMoves({Move(1, 1, 50000), Move(1, 1, 50000), KeyDown(65, 1)})[0].DelayMs, 60000);
}

TEST(MacroEditTest, ClickInPlaceAndMoveClick) {
  Steps click = MacroEdit::Click(100, 200, false, 400);
  Steps s = {Move(1, 1), click[0], click[1]};
  auto rows = MacroEdit::Analyze(s);
  ASSERT_EQ(rows, (std::vector<MacroRow>{{0, 3, 1}}));
  EXPECT_TRUE(MacroEdit::IsClickInPlace(s, rows[0]));
  Steps moved = MacroEdit::MoveClick(s, rows[0], 50, 60);
  for (const auto& step : moved) {
    EXPECT_EQ(step.Arg1, 50);
    EXPECT_EQ(step.Arg2, 60);
  }
  Steps drag = {Down(1, 1), Move(30, 30), Up(30, 30)};
  auto dragRows = MacroEdit::Analyze(drag);
  EXPECT_FALSE(MacroEdit::IsClickInPlace(drag, dragRows[0]));
  EXPECT_EQ(MacroEdit::MoveClick(drag, dragRows[0], 5, 5), drag);
  Steps keys = {KeyDown(65), KeyUp(65)};
  EXPECT_FALSE(MacroEdit::IsClickInPlace(keys, MacroEdit::Analyze(keys)[0]));
}

TEST(MacroEditTest, BuildersAndSummary) {
  Steps combo = MacroEdit::KeyCombo(C, {Ctrl, Shift}, 500);
  EXPECT_EQ(combo, (Steps{KeyDown(Ctrl, 500), KeyDown(Shift, 0), KeyDown(C, 30), KeyUp(C, 50), KeyUp(Shift, 0),
                          KeyUp(Ctrl, 0)}));
  EXPECT_EQ(MacroEdit::Analyze(combo), (std::vector<MacroRow>{{0, 6, 2}}));
  EXPECT_EQ(MacroEdit::KeyCombo(13, {}, 70), (Steps{KeyDown(13, 70), KeyUp(13, 50)}));

  Steps right = MacroEdit::Click(10, 20, true, 300);
  EXPECT_EQ(right[0].Arg3, 0xA000);
  EXPECT_EQ(right[1].Arg3, 0x2000);
  EXPECT_EQ(right[1].DelayMs, 60);
  EXPECT_EQ(MacroEdit::Click(1, 1, false, 0)[0].Arg3, 0x9000);
  EXPECT_EQ(MacroSummary::Of(right), (MacroSummary{0, 0, 1, 0, 360}));

  Steps mixed = combo;
  mixed.push_back(Text("a"));
  mixed.push_back(Wheel(5));
  mixed.push_back(MacroStep(K::CLICK_TEXT, 0, 0, 0, "OK", 0, true));
  mixed.push_back(MacroStep(K::UI_CLICK, 0, 0, 0, "{}", 1, false));
  EXPECT_EQ(MacroSummary::Of(mixed), (MacroSummary{1, 1, 2, 1, 586}));

  EXPECT_EQ(MacroSummary::ModifierName(162), "Ctrl");
  EXPECT_EQ(MacroSummary::ModifierName(92), "Win");
  EXPECT_EQ(MacroSummary::ModifierName(65), std::nullopt);
  EXPECT_EQ(MacroSummary::KeyName(161), "Shift");
  EXPECT_EQ(MacroSummary::KeyName(13), "Enter");
  EXPECT_EQ(MacroSummary::KeyName(48), "0");
  EXPECT_EQ(MacroSummary::KeyName(90), "Z");
  EXPECT_EQ(MacroSummary::KeyName(112), "F1");
  EXPECT_EQ(MacroSummary::KeyName(135), "F24");
  EXPECT_EQ(MacroSummary::KeyName(187), "Key 0xBB");
}

}  // namespace
}  // namespace Pylonar::Macros
