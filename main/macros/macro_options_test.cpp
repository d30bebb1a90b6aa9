#include "main/macros/macro_options.h"

#include <gtest/gtest.h>

namespace Pylonar::Macros {
namespace {

TEST(MacroOptionsTest, CustomValuesAreCheckedAgainstTheirRanges) {
  struct Case {
    const char* text;
    std::optional<double> speed;
    std::optional<int64_t> delay, repeat, gap, seconds, chain, interval;
  } cases[] = {
      //  text     speed  delay  repeat gap   secs  chain  interval
      {"0.1", 0.1, 100, {}, 100, 100, 100, {}},
      {"8", 8.0, 8000, 8, 8000, 8000, 8000, 8},
      {"0.05", {}, 50, {}, 50, 50, {}, {}},
      {"9", {}, 9000, 9, 9000, 9000, 9000, 9},
      {"0,25", 0.25, 250, {}, 250, 250, 250, {}},
      {" 0.5 ", 0.5, 500, {}, 500, 500, 500, {}},
      {"0", {}, {}, {}, 0, 0, {}, {}},
      {"60", {}, 60000, 60, 60000, 60000, 60000, 60},
      {"61", {}, {}, 61, {}, {}, {}, 61},
      {"-1", {}, {}, {}, {}, {}, {}, {}},
      {"9999", {}, {}, 9999, {}, {}, {}, 9999},
      {"10000", {}, {}, {}, {}, {}, {}, 10000},
      {"10081", {}, {}, {}, {}, {}, {}, {}},
      {"1.5", 1.5, 1500, {}, 1500, 1500, 1500, {}},
      {"abc", {}, {}, {}, {}, {}, {}, {}},
      {"", {}, {}, {}, {}, {}, {}, {}},
      {"1e3", {}, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MacroOptions::CustomSpeed(c.text), c.speed);
    EXPECT_EQ(MacroOptions::CustomStepDelay(c.text), c.delay);
    EXPECT_EQ(MacroOptions::CustomRepeat(c.text), c.repeat);
    EXPECT_EQ(MacroOptions::CustomRoundGap(c.text), c.gap);
    EXPECT_EQ(MacroOptions::SecondsToMs(c.text), c.seconds);
    EXPECT_EQ(MacroOptions::CustomChainDelay(c.text), c.chain);
    EXPECT_EQ(MacroOptions::CustomInterval(c.text), c.interval);
  }
}

TEST(MacroOptionsTest, KeysReadBackAsTheirValues) {
  for (double v : {0.5, 1.0, 2.0, 0.0, 0.25, 1.5, 7.3})
    EXPECT_EQ(MacroOptions::ParseNumber(MacroOptions::Key(v)), v);
  EXPECT_EQ(MacroOptions::Key(1.0), "1");
  EXPECT_EQ(MacroOptions::Key(static_cast<int64_t>(250)), "250");
}

TEST(MacroOptionsTest, ClockTexts) {
  struct Case {
    const char* text;
    std::optional<int32_t> minute;
  } cases[] = {{"7.5", 7 * 60 + 5}, {"07:05", 425}, {"23:59", 1439}, {"0", 0}, {"9", 540}, {"24", {}},
               {"7:60", {}}, {"1:2:3", {}}, {"", {}}, {"a:b", {}}};
  for (const auto& c : cases) EXPECT_EQ(MacroOptions::ParseClock(c.text), c.minute) << c.text;
}

TEST(MacroOptionsTest, TimeoutAndChainDelayChoices) {
  MacroStep s(MacroStep::Kinds::CLICK_TEXT, 7, 0, 0, "x", 0, false);
  EXPECT_EQ(MacroOptions::TimeoutChoice(s), 10);
  s.Arg1 = 20;
  EXPECT_EQ(MacroOptions::TimeoutChoice(s), 20);
  s.Arg1 = 15;
  EXPECT_EQ(MacroOptions::TimeoutChoice(s), 10);
  Macro m;
  m.ChainDelayMs = 50;
  EXPECT_EQ(MacroOptions::ChainDelayShown(m), 1000);
  m.ChainDelayMs = 3000;
  EXPECT_EQ(MacroOptions::ChainDelayShown(m), 3000);
}

}  // namespace
}  // namespace Pylonar::Macros
