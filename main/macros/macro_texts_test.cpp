#include "main/macros/macro_texts.h"

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"

namespace Pylonar::Macros {
namespace {

using Kinds = MacroStep::Kinds;

MacroStep Key(int32_t vk, bool down, int64_t delay = 0) { return MacroStep(Kinds::KEY, vk, down ? 1 : 0, 0, "", delay, false); }
MacroStep Ptr(int32_t x, int32_t y, int32_t flags, int64_t delay = 0) {
  return MacroStep(Kinds::POINTER, x, y, flags, "", delay, false);
}
constexpr int32_t Down = MacroStep::PtrDown | MacroStep::PtrButton1, Up = MacroStep::PtrButton1, Move = MacroStep::PtrMove;

struct Texts : ::testing::Test {
  Texts() {
    Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
    ::setenv("TZ", "Europe/Berlin", 1);
  }
};

TEST_F(Texts, SummaryCountsAndRoundsTheSeconds) {
  struct Case {
    std::vector<MacroStep> steps;
    std::string want;
  } cases[] = {
      {{}, "입력 없음 · 약 1초"},
      {{Key(65, true, 1499)}, "키 1번 · 약 1초"},
      {{Key(65, true, 1500)}, "키 1번 · 약 2초"},
      {{Key(16, true, 10), Key(16, false, 10)}, "입력 없음 · 약 1초"},  // a modifier alone is no key press
      {{MacroStep(Kinds::TEXT, 0, 0, 0, "hi", 0, false), Ptr(1, 2, Down), Ptr(1, 2, Up, 60),
        Ptr(0, 0, MacroStep::PtrWheel | 0x0100), MacroStep(Kinds::CLICK_TEXT, 0, 0, 0, "OK", 2400, false)},
       "입력 1개 · 클릭 2번 · 휠 1번 · 약 2초"},
  };
  for (const auto& c : cases) EXPECT_EQ(MacroTexts::SummaryText(c.steps), c.want);
}

TEST_F(Texts, RowCaptionsNameKeysClicksDragsAndMoves) {
  std::vector<MacroStep> steps = {
      Key(17, true), Key(65, true), Key(65, false), Key(17, false),     // Ctrl+A
      Ptr(10, 10, Move), Ptr(20, 30, Down), Ptr(20, 30, Up),            // a click in place
      Ptr(40, 40, Down), Ptr(90, 95, Move), Ptr(90, 95, Up),            // a drag
      Ptr(1, 1, Move), Ptr(5, 6, Move),                                 // trailing moves
  };
  auto rows = MacroEdit::Analyze(steps);
  auto captions = MacroTexts::RowCaptions(steps, rows);
  ASSERT_EQ(captions.size(), 4u);
  EXPECT_EQ(captions[0], "Ctrl+A");
  EXPECT_EQ(captions[1], "클릭");
  EXPECT_EQ(captions[2], "끌기 (40, 40) → (90, 95)");
  EXPECT_EQ(captions[3], "이동 (5, 6)");
  EXPECT_EQ(MacroTexts::RowGlyph(steps, rows[0]), MacroGlyphs::Keyboard);
  EXPECT_EQ(MacroTexts::RowGlyph(steps, rows[3]), MacroGlyphs::Mouse);

  // A lone modifier tap has no main step: its key names show.
  std::vector<MacroStep> tap = {Key(16, true), Key(16, false)};
  EXPECT_EQ(MacroTexts::RowCaptions(tap, MacroEdit::Analyze(tap)), std::vector<std::string>{"Shift"});
}

TEST_F(Texts, StepCaptionsCutTextsAndShowAreas) {
  std::string long45(45, 'x');
  EXPECT_EQ(MacroTexts::StepCaption(MacroStep(Kinds::TEXT, 0, 0, 0, long45, 0, false), {}), "입력: " + std::string(30, 'x'));
  EXPECT_EQ(MacroTexts::StepCaption(MacroStep(Kinds::WAIT_SCREEN, 0, 0, 0, "1,2,3,4", 2500, false), {}),
            "화면이 바뀔 때까지 최대 2.5초 (영역)");
  EXPECT_EQ(MacroTexts::StepCaption(MacroStep(Kinds::WAIT_SCREEN, 0, 0, 0, "", 2500, false), {}),
            "화면이 바뀔 때까지 최대 2.5초");
  EXPECT_EQ(MacroTexts::StepCaption(MacroStep(Kinds::CLICK_TEXT, 0, 0, 1, "Save\x1f" "0,0,10,10", 0, false), {}),
            "글자 찾아 오른쪽 클릭: Save (영역)");
  EXPECT_EQ(MacroTexts::StepCaption(MacroStep(Kinds::UI_CLICK, 0, 0, 0, R"({"window":"W"})", 0, false), {}),
            "UI 요소 누르기: ");
  EXPECT_EQ(MacroTexts::StepCaption(MacroStep(Kinds::UI_CLICK, 0, 0, 2, R"({"name":"","id":"btnOk"})", 0, false), {}),
            "UI 요소 전환: btnOk");
  EXPECT_EQ(MacroTexts::StepCaption(Key(65, false), {}), std::nullopt);
  EXPECT_EQ(MacroTexts::Seconds(250), "0.25");
  EXPECT_EQ(MacroTexts::Seconds(60000), "60");
}

TEST_F(Texts, SchedulesAndTimes) {
  MacroSchedule every{MacroSchedule::Modes::AT, 7 * 60 + 5, 0, 10, 0};
  EXPECT_EQ(MacroTexts::ScheduleText(every, 0), "매일 07:05");
  every.Days = 127;
  EXPECT_EQ(MacroTexts::ScheduleText(every, 0), "매일 07:05");
  every.Days = 1 | 4;
  EXPECT_EQ(MacroTexts::ScheduleText(every, 0), "월, 수 · 07:05");
  EXPECT_EQ(MacroTexts::ScheduleText(MacroSchedule{MacroSchedule::Modes::EVERY, 0, 0, 15, 0}, 0), "15분마다");
  EXPECT_EQ(MacroTexts::ScheduleText(MacroSchedule{}, 0), std::nullopt);
  // 2026-06-10 12:00 Berlin = 10:00 UTC; the same day shows the time alone.
  int64_t noon = 1781085600000;
  EXPECT_EQ(MacroTexts::WhenText(noon + 3600000, noon), "13:00");
  EXPECT_EQ(MacroTexts::WhenText(noon + 86400000, noon), "2026-06-11 12:00");
}

TEST_F(Texts, DetailChips) {
  Macro m;
  m.Id = "a";
  Macro other;
  other.Id = "b";
  other.Name = "Next one";
  m.ChainId = "b";
  m.Repeat = 1;
  m.Speed = 1;
  EXPECT_EQ(MacroTexts::DetailChips(m, {m}, 0), std::vector<MacroChip>{});  // the chained macro is not there
  auto chips = MacroTexts::DetailChips(m, {m, other}, 0);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0], (MacroChip{MacroGlyphs::Chain, "Next one"}));
  m.ChainId = "a";  // itself
  EXPECT_TRUE(MacroTexts::DetailChips(m, {m}, 0).empty());

  struct Case {
    float speed;
    int32_t repeat;
    std::vector<std::string> want;
  } cases[] = {{1, 1, {}}, {0.5f, 1, {"×0.5"}}, {0, 1, {"속도 · 쉬지 않고"}}, {1, 0, {"멈출 때까지"}}, {1, 3, {"반복 · 3번"}}};
  for (const auto& c : cases) {
    Macro x;
    x.Speed = c.speed;
    x.Repeat = c.repeat;
    std::vector<std::string> got;
    for (const auto& chip : MacroTexts::DetailChips(x, {}, 0)) got.push_back(chip.Text);
    EXPECT_EQ(got, c.want) << c.speed << " " << c.repeat;
  }
}

TEST_F(Texts, StatusLineAndStateWord) {
  MacroTexts::PlayerState p;
  EXPECT_EQ(MacroTexts::RunStatusLine(p, 0), "");
  EXPECT_EQ(MacroTexts::RunStateWord(false, false), "매크로");
  p.Playing = true;
  p.PlayingName = std::string(21, 'n');
  EXPECT_EQ(MacroTexts::RunStatusLine(p, 0), std::string(20, 'n') + "\u2026");
  p.PlayingName = "Login";
  p.ProgressKnown = true;
  p.Round = 1, p.Row = 2, p.Rows = 5;
  EXPECT_EQ(MacroTexts::RunStatusLine(p, 0), "Login · 2/5");
  p.Round = 2;
  EXPECT_EQ(MacroTexts::RunStatusLine(p, 0), "Login · 2회째 2/5");
  MacroTexts::PlayerState r;
  r.Recording = true;
  r.RecordingStartMs = 1000;
  r.RecordedRows = 3;
  EXPECT_EQ(MacroTexts::RunStatusLine(r, 1000 + 65500), "1:05 · 단계 3개");
  EXPECT_EQ(MacroTexts::RunStateWord(true, true), "녹화 중");
}

TEST_F(Texts, NameSuggestions) {
  int64_t at = 1781085600000;  // 2026-06-10 12:00 Berlin
  // Clicks only: the first caption with the count of further rows, the click count, the date.
  std::vector<MacroStep> clicks = {Ptr(1, 1, Down), Ptr(1, 1, Up), Ptr(5, 5, Down), Ptr(5, 5, Up)};
  EXPECT_EQ(MacroTexts::NameSuggestions(clicks, at),
            (std::vector<std::string>{"클릭 외 1단계", "클릭 2번 매크로", "매크로 2026-06-10 12:00"}));
  // One row: its caption as it is; typing disables the click suggestion.
  std::vector<MacroStep> one = {MacroStep(Kinds::TEXT, 0, 0, 0, "hello", 0, false)};
  EXPECT_EQ(MacroTexts::NameSuggestions(one, at), (std::vector<std::string>{"입력: hello", "매크로 2026-06-10 12:00"}));
  // Cut to 40 characters; suggestions equal after the cut appear once.
  std::vector<MacroStep> text = {MacroStep(Kinds::TEXT, 0, 0, 0, std::string(60, 'y'), 0, false)};
  auto s = MacroTexts::NameSuggestions(text, at);
  EXPECT_EQ(s[0], "입력: " + std::string(30, 'y'));
  // A first caption with the count of further rows runs past 40 characters and is cut.
  std::vector<MacroStep> longer = {MacroStep(Kinds::CLICK_TEXT, 0, 0, 0, std::string(35, 'z'), 0, false),
                                   MacroStep(Kinds::TEXT, 0, 0, 0, "t", 0, false)};
  EXPECT_EQ(MacroTexts::NameSuggestions(longer, at)[0], "글자 찾아 클릭: " + std::string(30, 'z'));
  EXPECT_EQ(MacroTexts::Cut("가나다라", 2), "가나");
  std::vector<MacroStep> moves = {Ptr(1, 1, Move)};
  EXPECT_EQ(MacroTexts::NameSuggestions(moves, at)[0], "이동 (1, 1)");
}

}  // namespace
}  // namespace Pylonar::Macros
