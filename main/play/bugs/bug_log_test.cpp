// The catalogue and the catch rules, with scripted draws.
#include "main/play/bugs/bug_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "main/play/bugs/bug_test_random.h"

namespace Pylonar::Play::Bugs {
namespace {

// A log holding every kind but the given ones.
BugLog AllBut(std::set<int> missing) {
  BugLog log;
  auto caught = std::make_shared<BugLog::Entries>();
  for (const BugKind& k : BugKinds::All()) {
    if (!missing.count(k.Id)) (*caught)[k.Id] = BugEntry{1, k.MinSize, 1, "", 0};
  }
  log.Caught = caught;
  return log;
}

constexpr int Noon = 12, April = 4;

TEST(BugKinds, TableInvariants) {
  const auto& all = BugKinds::All();
  int tiers[5] = {};
  std::set<int> legends, phaseOnly, winter;
  double smallest = 1e9, largest = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const BugKind& k = all[i];
    EXPECT_EQ(k.Id, static_cast<int>(i) + 1);
    EXPECT_EQ(k.Group, static_cast<int>(i) / 12 + 1);
    EXPECT_LT(k.MinSize, k.MaxSize) << k.Id;
    EXPECT_FALSE(k.Name().empty()) << k.Id;
    ++tiers[k.Tier];
    if (k.Legend) legends.insert(k.Id);
    if (k.PhaseOnly) phaseOnly.insert(k.Id);
    if (k.Winter) {
      winter.insert(k.Id);
      EXPECT_EQ(k.Season, 0) << k.Id;
    }
    smallest = std::min(smallest, k.MinSize);
    largest = std::max(largest, k.MaxSize);
  }
  EXPECT_EQ((std::vector<int>(tiers, tiers + 5)), (std::vector<int>{24, 20, 16, 8, 4}));
  EXPECT_EQ(legends, (std::set<int>{12, 24, 36, 48}));
  EXPECT_EQ(phaseOnly, (std::set<int>{24}));
  EXPECT_EQ(winter, (std::set<int>{4, 25, 26, 33, 41, 44, 46, 66}));
  EXPECT_EQ(smallest, 5);
  EXPECT_EQ(largest, 150);
  for (int g = 1; g <= 6; ++g) {
    std::set<int> groupTiers;
    for (const BugKind& k : all) {
      if (k.Group == g) groupTiers.insert(k.Tier);
    }
    EXPECT_EQ(groupTiers, g <= 4 ? (std::set<int>{0, 1, 2, 3, 4}) : (std::set<int>{0, 1, 2, 3})) << g;
  }
  // Every tier has a catchable kind at every hour of every month.
  for (int tier = 0; tier < 5; ++tier) {
    for (int hour = 0; hour < 24; ++hour) {
      for (int month = 1; month <= 12; ++month) {
        bool any = false;
        for (const BugKind& k : all) any = any || (k.Tier == tier && BugRoll::Weight(k, hour, month) > 0);
        EXPECT_TRUE(any) << tier << " " << hour << " " << month;
      }
    }
  }
  EXPECT_EQ(BugKinds::Find(0), nullptr);
  EXPECT_EQ(BugKinds::Find(73), nullptr);
  EXPECT_THROW(BugKinds::GroupName(6), std::out_of_range);
  EXPECT_THROW(BugKinds::JunkName(-1), std::out_of_range);
}

TEST(BugRoll, WeightsByHourAndSeason) {
  struct Case {
    int id, hour, month;
    double weight;
  };
  const Case cases[] = {
      {41, 3, 1, 3},     // a winter kind in winter
      {4, 12, 12, 9},    // a winter kind of the day, in winter at noon
      {4, 12, 6, 3},     // the same in summer: any season, its phase
      {5, 22, 1, 0.5},   // a summer kind in winter at night
      {5, 12, 7, 9},     // in summer in its phase
      {24, 12, 7, 0},    // only at night
      {24, 23, 7, 9},
      {24, 23, 10, 1.5}, // its phase, out of season
      {33, 3, 4, 1},     // no season, no phase
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BugRoll::Weight(*BugKinds::Find(c.id), c.hour, c.month), c.weight) << c.id << " " << c.hour << " " << c.month;
  }
  const std::pair<int, int> phases[] = {{8, 1}, {16, 1}, {5, 2}, {7, 2}, {17, 2}, {19, 2}, {4, 3}, {20, 3}, {0, 3}, {23, 3}};
  for (auto [hour, phase] : phases) EXPECT_EQ(BugLog::PhaseOfHour(hour), phase) << hour;
  const std::pair<int, int> seasons[] = {{3, 1}, {5, 1}, {6, 2}, {11, 3}, {12, 4}, {2, 4}};
  for (auto [month, season] : seasons) EXPECT_EQ(BugLog::SeasonOfMonth(month), season) << month;
}

TEST(BugRoll, JunkRoll) {
  BugLog log;
  log.Rolls = 4;
  ScriptedRandom rng{0.05, 3};
  auto [next, find] = BugRoll::Roll(rng, log, Noon, April, "pc", 99);
  EXPECT_FALSE(find.Kind);
  EXPECT_EQ(find.JunkIndex, 3);
  EXPECT_EQ(find.Size, 0);
  EXPECT_FALSE(find.NewKind || find.Golden || find.Big || find.Giant || find.Tenth || find.Record);
  EXPECT_EQ(next.Junk->at(3), 1);
  EXPECT_EQ(next.Rolls, 5);
  EXPECT_EQ(next.SinceRare, 1);
  EXPECT_EQ(next.DupStreak, 1);
  EXPECT_EQ(next.Caught, log.Caught) << "the entries are shared, not copied";
  EXPECT_TRUE(log.Junk->empty()) << "the old log is unchanged";
  EXPECT_EQ(rng.Left(), 0u);
}

TEST(BugRoll, PityRollsARareTierWithoutJunk) {
  // Tier weights 14, 6, 2 over tiers 2, 3, 4: 0 -> 2, 0.7 -> 3, 0.99 -> 4; no junk test is drawn.
  for (auto [draw, tier] : {std::pair{0.0, 2}, {0.7, 3}, {0.99, 4}}) {
    BugLog log;
    log.SinceRare = 11;
    ScriptedRandom rng{draw, 0.5, 0.5, 0.9};
    auto [next, find] = BugRoll::Roll(rng, log, 23, 7, "", 0);
    ASSERT_TRUE(find.Kind);
    EXPECT_EQ(find.Kind->Tier, tier);
    EXPECT_EQ(next.SinceRare, 0);
    EXPECT_EQ(rng.Left(), 0u);
  }
  // A common catch adds to the streak.
  BugLog log;
  log.SinceRare = 3;
  ScriptedRandom rng{0.5, 0.0, 0.0, 0.5, 0.9};
  auto [next, find] = BugRoll::Roll(rng, log, Noon, April, "", 0);
  EXPECT_EQ(find.Kind->Tier, 0);
  EXPECT_EQ(next.SinceRare, 4);
}

TEST(BugRoll, RepeatStreakPrefersUnseenKinds) {
  // Tier 0 is rolled, but only kind 7 (tier 1) is missing: the roll moves to tier 1 and takes it.
  BugLog log = AllBut({7});
  log.DupStreak = 7;
  ScriptedRandom rng{0.0, 0.5, 0.3, 0.5, 0.9};
  auto [next, find] = BugRoll::Roll(rng, log, Noon, April, "", 0);
  ASSERT_TRUE(find.Kind);
  EXPECT_EQ(find.Kind->Id, 7);
  EXPECT_TRUE(find.NewKind);
  EXPECT_EQ(next.DupStreak, 0);
  EXPECT_EQ(rng.Left(), 0u);

  // With every kind caught the roll takes a known kind; the failed picks draw nothing.
  BugLog full = AllBut({});
  full.DupStreak = 7;
  ScriptedRandom again{0.0, 0.0, 0.5, 0.9};
  auto [after, repeat] = BugRoll::Roll(again, full, Noon, April, "", 0);
  ASSERT_TRUE(repeat.Kind);
  EXPECT_FALSE(repeat.NewKind);
  EXPECT_EQ(after.DupStreak, 8);
  EXPECT_EQ(again.Left(), 0u);
}

TEST(BugRoll, SizesFlagsAndEntries) {
  // Only kind 3 (20..28) is missing: u = 0.25 gives the fraction 1/32 and 202.5 tenths,
  // which rounds to the even 202.
  BugLog log = AllBut({3});
  log.DupStreak = 7;
  ScriptedRandom rng{0.0, 0.5, 0.25, 0.001};
  auto [next, find] = BugRoll::Roll(rng, log, Noon, April, "home", 1234);
  ASSERT_EQ(find.Kind->Id, 3);
  EXPECT_EQ(find.Size, 20.2);
  EXPECT_TRUE(find.Golden);
  EXPECT_EQ(*next.EntryOf(3), (BugEntry{1, 20.2, 1234, "home", 1}));

  // Big and Giant follow the fraction before rounding: u^2.5 just below and above 0.75 / 0.93.
  const double big = std::pow(0.75, 0.4), giant = std::pow(0.93, 0.4);
  struct Case {
    double u;
    bool big, giant;
  };
  for (const Case& c : {Case{big - 1e-9, false, false}, Case{big + 1e-9, true, false}, Case{giant - 1e-9, true, false},
                        Case{giant + 1e-9, true, true}}) {
    BugLog one = AllBut({3});
    one.DupStreak = 7;
    ScriptedRandom r{0.0, 0.5, c.u, 0.9};
    auto [n, f] = BugRoll::Roll(r, one, Noon, April, "", 0);
    EXPECT_EQ(f.Big, c.big) << c.u;
    EXPECT_EQ(f.Giant, c.giant) << c.u;
    EXPECT_GE(f.Size, 20);
    EXPECT_LE(f.Size, 28);
  }

  // Later catches keep the first time and source, keep the best size and count golden ones;
  // the tenth catch is marked, the eleventh not.
  BugLog known = AllBut({});
  auto caught = std::make_shared<BugLog::Entries>(*known.Caught);
  for (auto& [id, e] : *caught) e = BugEntry{9, 27.0, 5, "first", 0};
  known.Caught = caught;
  known.SinceRare = 11;  // tier 2 first: kind 6 is the first tier-2 kind with weight at noon in April
  ScriptedRandom r10{0.0, 0.0, 0.999, 0.001};
  auto [n10, f10] = BugRoll::Roll(r10, known, Noon, April, "second", 9);
  ASSERT_TRUE(f10.Kind);
  const BugEntry& e = *n10.EntryOf(f10.Kind->Id);
  EXPECT_EQ(e.Count, 10);
  EXPECT_EQ(e.FirstAt, 5);
  EXPECT_EQ(e.Source, "first");
  EXPECT_EQ(e.Golden, 1);
  EXPECT_TRUE(f10.Tenth);
  EXPECT_EQ(f10.Record, f10.Size > 27.0);
  EXPECT_EQ(e.BestSize, std::max(27.0, f10.Size));
  n10.SinceRare = 11;
  ScriptedRandom r11{0.0, 0.0, 0.0, 0.9};
  auto [n11, f11] = BugRoll::Roll(r11, n10, Noon, April, "", 9);
  EXPECT_EQ(f11.Kind->Id, f10.Kind->Id);
  EXPECT_FALSE(f11.Tenth);
  EXPECT_FALSE(f11.Record);
}

TEST(BugRoll, CreditPaysRolls) {
  BugLog fresh;
  EXPECT_EQ(fresh.MinutesToRoll(), 3);
  EXPECT_EQ(fresh.MilestonesReached(), 0);
  ScriptedRandom none{};
  auto [two, noRoll] = BugRoll::Credit(none, fresh, 2, Noon, April, 0, "");
  EXPECT_TRUE(noRoll.empty());
  EXPECT_EQ(two.Minutes, 2);
  ScriptedRandom junk{0.05, 0};
  auto [three, first] = BugRoll::Credit(junk, two, 1, Noon, April, 0, "");
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(three.Rolls, 1);
  EXPECT_EQ(three.Minutes, 0);
  EXPECT_EQ(three.MinutesToRoll(), 20);

  BugLog five;
  five.Rolls = 5;
  ScriptedRandom twice{0.05, 1, 0.05, 2};
  auto [after, finds] = BugRoll::Credit(twice, five, 45, Noon, April, 0, "");
  EXPECT_EQ(finds.size(), 2u);
  EXPECT_EQ(after.Minutes, 5);

  // Negative minutes bank nothing, but banked minutes still pay.
  BugLog banked;
  banked.Rolls = 1;
  banked.Minutes = 20;
  ScriptedRandom once{0.05, 4};
  auto [paid, one] = BugRoll::Credit(once, banked, -5, Noon, April, 0, "");
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(paid.Minutes, 0);
}

TEST(BugLog, Milestones) {
  for (auto [kinds, reached] : {std::pair{11, 0}, {12, 1}, {65, 4}, {72, 5}}) {
    std::set<int> missing;
    for (int id = kinds + 1; id <= 72; ++id) missing.insert(id);
    EXPECT_EQ(AllBut(missing).MilestonesReached(), reached) << kinds;
  }
}

}  // namespace
}  // namespace Pylonar::Play::Bugs
