// What the windows show of the catalogue and the log.
#include "main/play/bugs/bug_labels.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Pylonar::Play::Bugs {
namespace {

// Builds a log in which each given kind has one catch of 12.75 mm at the same time. The map is
// filled before the log takes it, because the log holds its maps as pointers to const.
BugLog Caught(std::initializer_list<int> ids, int64_t at = 1700000000000) {
  BugLog log;
  auto caught = std::make_shared<BugLog::Entries>();
  for (int id : ids) (*caught)[id] = BugEntry{1, 12.75, at, "", 0};
  log.Caught = caught;
  return log;
}

TEST(BugLabels, GroupsAndCases) {
  EXPECT_EQ(BugLabels::GroupIds(0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(BugLabels::GroupIds(5).front(), 61);
  EXPECT_EQ(BugLabels::GroupIds(5).back(), 72);
  // Group indexes start at 0 and there are six groups, so 6 is one past the end and gives an empty
  // list.
  EXPECT_TRUE(BugLabels::GroupIds(6).empty());

  EXPECT_EQ(BugLabels::FirstOpenGroup(BugLog::Empty()), 0);
  std::initializer_list<int> first24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  BugLog two = Caught(first24);
  EXPECT_EQ(BugLabels::CaughtInGroup(1, two), 12);
  EXPECT_EQ(BugLabels::CaughtInGroup(2, two), 0);
  // Ids 1 to 24 fill groups 0 and 1 completely, which makes 2 the first group with a gap.
  EXPECT_EQ(BugLabels::FirstOpenGroup(two), 2);
  BugLog all;
  auto every = std::make_shared<BugLog::Entries>();
  for (int id = 1; id <= 72; ++id) (*every)[id] = BugEntry{1, 1, 1, "", 0};
  all.Caught = every;
  // A complete log gives 0, the same answer as the empty log above, so the result alone does not
  // tell the two apart.
  EXPECT_EQ(BugLabels::FirstOpenGroup(all), 0);

  // Kind 12 is a legend: its caption names it so instead of the date.
  const auto cases = BugLabels::CaseLabels(0, Caught({12, 2}));
  // A group gives one case per kind, caught or not, and in group 0 the case index is the id minus
  // 1.
  ASSERT_EQ(cases.size(), 12u);
  EXPECT_EQ(cases[11].Name, BugKinds::Find(12)->Name());
  EXPECT_EQ(cases[11].Caption, "전설의 곤충 · 12mm");
  // Only the end is compared, because the date in front depends on the machine's culture and time
  // zone.
  EXPECT_TRUE(cases[1].Caption.ends_with(" · 12mm")) << cases[1].Caption;
  EXPECT_EQ(cases[0].Name, BugLabels::UnknownName);
  EXPECT_EQ(cases[0].Caption, cases[2].Caption) << "uncaught common kinds share one hint";
  // 9.96 is below 10, so it takes the one-decimal form and rounds up to 10.0, while 12.75 above is
  // cut to 12.
  EXPECT_EQ(BugLabels::SizeText(9.96), "10.0mm");
  EXPECT_EQ(BugLabels::SizeText(9.5), "9.5mm");
}

TEST(BugLabels, HabitsAndHints) {
  // Kind 33 has neither season nor phase, so its hint ends after the rarity sentence.
  EXPECT_EQ(BugLabels::Habits(*BugKinds::Find(33)), "");
  EXPECT_EQ(BugLabels::Hint(*BugKinds::Find(33)), "보기 드문 곤충이에요.");
  EXPECT_EQ(BugLabels::Habits(*BugKinds::Find(13)), "여름 · 밤");
  EXPECT_EQ(BugLabels::Hint(*BugKinds::Find(16)), "보기 드문 곤충이에요. 여름 · 밤에 자주 보여요.");
  EXPECT_EQ(BugLabels::Hint(*BugKinds::Find(24)), "전설의 곤충이에요. 여름 · 밤에 나타난다는 소문이 있어요.");
  EXPECT_EQ(BugLabels::Hint(*BugKinds::Find(1)), BugLabels::Hint(*BugKinds::Find(7)));
}

TEST(BugLabels, FirstCatchDates) {
  ::setenv("TZ", "UTC", 1);
  const int64_t march7 = 1709812800000;  // 2024-03-07 12:00 UTC
  EXPECT_EQ(BugLabels::FormatDate(0, "M/d/yyyy"), "");
  EXPECT_EQ(BugLabels::FormatDate(-5, "M/d/yyyy"), "");
  EXPECT_EQ(BugLabels::FormatDate(march7, "M/d/yyyy"), "3/7");
  // The year goes together with its separator, but the dot after the day stays.
  EXPECT_EQ(BugLabels::FormatDate(march7, "yyyy. M. d."), "3. 7.");
  EXPECT_EQ(BugLabels::FormatDate(march7, "dd.MM.yyyy"), "07.03");
  EXPECT_EQ(BugLabels::FormatDate(march7, "yyyy/MM/dd"), "03/07");
  // A pattern that loses its month or day falls back.
  EXPECT_EQ(BugLabels::FormatDate(march7, "yyyy"), "3/7");
  // A month is left here but no day, so the month/day fallback is used.
  EXPECT_EQ(BugLabels::FormatDate(march7, "MMMM yyyy"), "3/7");
  // Without a given pattern the text follows the machine's culture, so only its presence can be
  // checked.
  EXPECT_FALSE(BugLabels::FormatDate(march7).empty());
}

}  // namespace
}  // namespace Pylonar::Play::Bugs
