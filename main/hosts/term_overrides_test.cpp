// A host's terminal settings over its option bag: what each reads back, the rounding and
// saturation of numbers, the choices mapped between the stored and the terminal's forms, the
// effective time-out and keep-alive, and the object gone with its last member.
#include "main/hosts/term_overrides.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Pylonar::Hosts {
namespace {

using Json = Host::Json;

TEST(TermOverrides, SettingsReadBackAndTheDefaultsLeaveNothingStored) {
  Host h;
  TermOverridesEdit edit(h);
  edit.SetOn(false);
  EXPECT_FALSE(TermOverrides(h).On());
  edit.SetOn(true);
  EXPECT_TRUE(TermOverrides(h).On());
  EXPECT_FALSE(h.Options.contains(Host::TerminalKey));  // the last override took the object with it

  edit.SetStartText("  cd /srv  ");
  EXPECT_EQ(edit.StartText(), "cd /srv");
  edit.SetStartText("   ");
  EXPECT_EQ(edit.StartText(), "");
  edit.SetFlag(3, true);
  EXPECT_EQ(edit.Flag(3), true);
  EXPECT_EQ(edit.Flag(4), std::nullopt);
  EXPECT_EQ(h.Options[Host::TerminalKey][TermOverrides::FlagKeys()[2]], true);
  // Flags and choices are numbered 1 to 7.
  EXPECT_THROW(edit.Flag(0), std::out_of_range);
  EXPECT_THROW(edit.SetChoice(8, "x"), std::out_of_range);
  EXPECT_NO_THROW(edit.Choice(7));
}

TEST(TermOverrides, NumbersAreRoundedAndTheClientsValuesHaveTheirFloors) {
  Host h;
  h.Options[Host::TerminalKey] = Json{{TermOverrides::ScaleKey, 1.005}, {TermOverrides::ConnectTimeoutKey, 2.5}};
  const TermOverrides read(h);
  EXPECT_DOUBLE_EQ(*read.Scale(), 1.0);
  h.Options[Host::TerminalKey][TermOverrides::ScaleKey] = 1.125;
  EXPECT_DOUBLE_EQ(*read.Scale(), 1.12);
  EXPECT_EQ(read.ConnectTimeout(), 2);  // half to even
  h.Options[Host::TerminalKey][TermOverrides::ThirdIntKey] = 1e20;
  EXPECT_EQ(read.ThirdInt(), 2147483647);

  // The time-out is at least 5 s, the keep-alive off at 0 or below; none takes the global one.
  TermOverridesEdit edit(h);
  struct Case {
    std::optional<int32_t> stored;
    int32_t timeout, keepAlive;
  };
  for (Case c : {Case{4, 5, 4}, Case{5, 5, 5}, Case{0, 5, 0}, Case{-3, 5, 0}, Case{1, 5, 1}, Case{std::nullopt, 15, 30}}) {
    edit.SetConnectTimeout(c.stored);
    edit.SetKeepAliveInterval(c.stored);
    EXPECT_EQ(read.EffectiveConnectTimeout(), c.timeout) << c.stored.value_or(-99);
    EXPECT_EQ(read.EffectiveKeepAlive(), c.keepAlive) << c.stored.value_or(-99);
  }
  EXPECT_EQ(read.EffectiveConnectTimeout(20), 20);
  EXPECT_EQ(read.EffectiveKeepAlive(-1), 0);
}

TEST(TermOverrides, ChoicesAreStoredInTheRecordsFormAndReadInTheTerminals) {
  Host h;
  h.Options[Host::TerminalKey] = Json{{TermOverrides::ChoiceKeys()[0], "BLOCK"}};
  TermOverridesEdit edit(h);
  EXPECT_EQ(edit.Choice(1), "Block");
  edit.SetChoice(1, "no such cursor");
  EXPECT_FALSE(h.Options.contains(Host::TerminalKey));
  edit.SetChoice(7, "XTERM-256COLOR");
  EXPECT_EQ(h.Options[Host::TerminalKey][TermOverrides::ChoiceKeys()[6]], "xterm256");
  EXPECT_EQ(edit.Choice(7), "xterm-256color");
}

}  // namespace
}  // namespace Pylonar::Hosts
