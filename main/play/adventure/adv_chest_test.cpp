// Chests, the forge, stamps and completion, and the journal.
#include "main/play/adventure/adv_chest.h"

#include <gtest/gtest.h>

#include "main/play/adventure/adv_forge.h"
#include "main/play/adventure/adv_journal.h"

namespace Pylonar::Play {
namespace {

AdvState Hero() {
  AdvState s;
  s.HeroClass = 0;
  return s;
}

// Stages cycle through 1 to 9, so a run of chests is not all alike.
void AddChests(AdvState& s, int n, int kind = 0) {
  for (int i = 0; i < n; ++i) AdvChestAdd(s, kind, 0, i % 9 + 1, 0);
}

TEST(AdvChest, OpeningAndAutoOpening) {
  AdvRng rng(3);
  AdvState s = Hero();
  // 29 is the last step count at which chests open by themselves; 30 below is the first at which
  // they wait.
  s.Steps = 29;
  AddChests(s, 3);
  AdvEvents events;
  AdvChest::OpenDue(s, rng, false, &events);
  EXPECT_TRUE(s.Chests.empty()) << "a new game opens every chest";
  EXPECT_EQ(s.ChestsOpened, 3);
  EXPECT_FALSE(events.empty());

  s.Steps = 30;
  // Exactly twenty chests are still allowed to wait. They are all of kind 1, so the kind 2 chest
  // added next can be told apart from them.
  AddChests(s, 20, 1);
  AdvChest::OpenDue(s, rng, false, nullptr);
  EXPECT_EQ(s.Chests.size(), 20u);
  AdvChestAdd(s, 2, 0, 10, -1);
  AdvChest::OpenDue(s, rng, false, nullptr);
  ASSERT_EQ(s.Chests.size(), 20u);
  EXPECT_EQ(s.Chests.back()[0], 2) << "the oldest went";
  // One of the twenty elite chests was opened to make room, which leaves nineteen and the
  // newcomer.
  EXPECT_EQ(AdvChest::CountByKind(s), (std::array<int, 4>{0, 19, 1, 0}));
  AdvChest::OpenDue(s, rng, true, nullptr);
  EXPECT_TRUE(s.Chests.empty());
}

TEST(AdvChest, RollsByKind) {
  for (int kind = 0; kind < 4; ++kind) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      AdvState s = Hero();
      s.Steps = 100;
      AdvChestAdd(s, kind, 2, 4, 1);
      AdvRng rng(seed);
      AdvEvents events;
      const auto o = AdvChest::Open(s, 0, rng, &events);
      EXPECT_EQ(o.Kind, kind);
      // These are lower bounds, because a lucky chest can roll one rarity higher.
      EXPECT_GE(o.Rarity, kind == 2 ? 3 : kind == 1 ? 2 : 1) << kind;
      EXPECT_EQ(o.Rarity, o.Rolled.Rarity);
      EXPECT_EQ(o.Gems, kind == 3 ? 2 : 0);
      EXPECT_EQ(s.Gems, o.Gems);
      EXPECT_EQ(o.Upgrade, CountOf<AdvEv::Gear>(events) > 0);
      EXPECT_EQ(o.Rolled.Seed, 1) << "the chest's source";
      // Elite and boss chests always bring a missing piece; daily chests never do.
      if (kind == 1 || kind == 2) {
        EXPECT_EQ(CountOf<AdvEv::Piece>(events), 1);
      } else if (kind == 3) {
        EXPECT_EQ(CountOf<AdvEv::Piece>(events), 0);
      }
    }
  }
  // With the zone's set complete no draw goes to the piece chance: a flag chest then rolls
  // exactly as a daily chest does.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    AdvState flag = Hero(), daily = Hero();
    // Each zone owns five bits of Pieces, so 31 is a full set and the shift by 10 puts it in zone
    // 2, the zone of both chests.
    flag.Pieces = daily.Pieces = int64_t{31} << 10;
    AdvChestAdd(flag, 0, 2, 4, 1);
    AdvChestAdd(daily, 3, 2, 4, 1);
    AdvRng a(seed), b(seed);
    const auto fromFlag = AdvChest::Open(flag, 0, a, nullptr);
    EXPECT_FALSE(fromFlag.Rolled.SetPiece);
    // Flag and daily chests share the same minimum rarity, so equal draws must give equal items.
    // One extra draw for the piece would shift the flag chest's generator and break this. Only the
    // item is compared, since the kinds and gems differ.
    EXPECT_EQ(fromFlag.Rolled, AdvChest::Open(daily, 0, b, nullptr).Rolled) << seed;
  }
}

TEST(AdvChest, DailyChest) {
  constexpr int64_t H = 3600000;
  AdvState s = Hero();
  // The clock starts far enough on that the 20 hours do not matter; only the minute count holds
  // the first chest back.
  int64_t now = 100 * H;
  for (int m = 1; m <= 9; ++m) AdvChest::DailyTick(s, now + m * 60000, 20260101);
  EXPECT_TRUE(s.Chests.empty());
  AdvChest::DailyTick(s, now + 10 * 60000, 20260101);
  ASSERT_EQ(s.Chests.size(), 1u) << "the tenth minute of the day";
  EXPECT_EQ(s.Chests[0], (std::array<int32_t, 4>{3, 0, 1, -1}));
  // Both the date and the gap hold these calls back: they come 50 minutes after the chest was
  // given.
  for (int m = 0; m < 30; ++m) AdvChest::DailyTick(s, now + H, 20260101);
  EXPECT_EQ(s.Chests.size(), 1u) << "once a day";

  // The next day, but less than 20 hours later: no chest until the 20 hours are full.
  const int64_t given = s.DailyChestAt;
  // Twelve minutes are more than the ten required and the date is new, so only the missing hour
  // stands in the way.
  for (int m = 0; m < 12; ++m) AdvChest::DailyTick(s, given + 19 * H, 20260102);
  EXPECT_EQ(s.Chests.size(), 1u);
  // The gap is now exactly 20 hours, which is enough. The minutes already counted that day still
  // stand, so a single tick brings the chest.
  AdvChest::DailyTick(s, given + 20 * H, 20260102);
  EXPECT_EQ(s.Chests.size(), 2u);

  // The clock moved back: the last chest time follows it, no chest is given early.
  AdvState back = Hero();
  back.DailyChestAt = 500 * H;
  // The first of these ticks pulls the last chest time from 500 down to 400 hours. The gap is then
  // 0, so twelve minutes on a new date still bring nothing.
  for (int m = 0; m < 12; ++m) AdvChest::DailyTick(back, 400 * H, 20260103);
  EXPECT_EQ(back.DailyChestAt, 400 * H);
  EXPECT_TRUE(back.Chests.empty());
}

TEST(AdvChest, Odds) {
  const auto o = AdvChest::Odds(0);
  EXPECT_EQ(o[0], 0);
  EXPECT_NEAR(o[1], 67.47, 0.005);
  EXPECT_NEAR(o[2], 24.10, 0.005);
  EXPECT_NEAR(o[3], 8.43, 0.005);
  EXPECT_EQ(AdvChest::Odds(3), o);
  // Elite chests start at rarity 2, so only the shares 24.10 and 8.43 from above remain, and the
  // first is about 74% of their sum.
  EXPECT_NEAR(AdvChest::Odds(1)[2], 74.07, 0.005);
  EXPECT_EQ(AdvChest::Odds(2), (std::array<double, 4>{0, 0, 0, 100}));
}

TEST(AdvForge, Costs) {
  struct Case {
    int level, gems, goldCut;
    AdvForge::Cost cost;
  };
  // Level 3 costs 1688 gold and 2 gems, and each gem the hero lacks is bought for 300 gold: with
  // one gem 1688 + 300 = 1988, with none 2288. The cut applies to the forging gold alone: at level
  // 0, 20% off 500 is 400, and a missing gem still adds the full 300.
  for (const Case& c : {Case{3, 0, 0, {2288, 0, 2}}, Case{3, 5, 0, {1688, 2, 0}}, Case{3, 1, 0, {1988, 1, 1}},
                        Case{0, 1, 20, {400, 1, 0}}, Case{0, 0, 20, {700, 0, 1}}}) {
    EXPECT_EQ(AdvForge::CostAt(c.level, c.gems, c.goldCut, 0), c.cost) << c.level << " " << c.gems;
  }
  EXPECT_EQ(AdvForge::GemPrice(AdvState()), 300);
}

TEST(AdvForge, Attempts) {
  AdvState s = Hero();
  s.Gear[1] = Item{1, 3, 0, 0, 10, 0, false};
  // Exactly the price of level 0, so one gold less is refused below.
  s.Gold = 500;
  s.Gems = 1;
  EXPECT_FALSE(AdvForge::CanForge(s, 1)) << "during the first 30 steps";
  s.Steps = 30;
  EXPECT_TRUE(AdvForge::CanForge(s, 1));
  EXPECT_FALSE(AdvForge::CanForge(s, 2)) << "empty";
  s.Gold = 499;
  EXPECT_FALSE(AdvForge::CanForge(s, 1)) << "one gold short";
  s.Gold = 1000;
  s.GoldSeen = 1000;
  AdvRng rng(1);
  // 1 is a success and 2 a double one; 0 would be a failure and -1 a refused attempt.
  EXPECT_GE(AdvForge::Forge(s, 1, rng), 1) << "level 0 always succeeds";
  EXPECT_EQ(s.Gold, 500);
  EXPECT_EQ(s.GoldSeen, 500) << "spending is no loss to the journal";
  EXPECT_EQ(s.Gems, 0);
  s.Enhance[1] = 10;
  // Plenty of gold, so that the level alone is the reason for the refusal.
  s.Gold = 1e9;
  EXPECT_FALSE(AdvForge::CanForge(s, 1)) << "at the top";
  EXPECT_EQ(AdvForge::Forge(s, 1, rng), -1);

  // Failures at level 6 add 5 each; a success clears the bonus; a double at 9 stops at 10.
  int fails = 0, bonus = 0;
  // Walks through the seeds until three attempts have failed. Successes are skipped and their
  // cleared bonus is not taken over, so the bonus grows 5, 10, 15 as in an unbroken run of
  // failures.
  for (uint64_t seed = 1; fails < 3; ++seed) {
    AdvRng r(seed);
    const auto roll = AdvForge::RollAt(6, bonus, r, 0);
    if (roll.Outcome != 0) continue;
    EXPECT_EQ(roll.Level, 6);
    bonus = roll.Bonus;
    ++fails;
  }
  EXPECT_EQ(bonus, 15);
  s.Enhance[1] = 6;
  s.EnhanceBonus[1] = 15;
  // The stored bonus of 15 is part of the 80, so level 6 alone stands at 65.
  EXPECT_EQ(AdvForge::ChanceOf(s, 1), 80);
  bool doubled = false;
  for (uint64_t seed = 1; seed < 2000 && !doubled; ++seed) {
    AdvRng r(seed);
    // A bonus of 200 puts success beyond doubt, which leaves only the question of whether it is a
    // double.
    const auto roll = AdvForge::RollAt(9, 200, r, 0);
    EXPECT_NE(roll.Outcome, 0);
    EXPECT_EQ(roll.Bonus, 0);
    if (roll.Outcome == 2) {
      EXPECT_EQ(roll.Level, 10);
      doubled = true;
    }
  }
  EXPECT_TRUE(doubled);
}

TEST(AdvStamp, TiersAndCompletion) {
  struct Row {
    int count, tier, toNext, eliteTier, eliteToNext;
  };
  // The counts sit on both sides of the limits: 30 and 300 for ordinary entries, 5 and 20 for
  // elites. A single kill already gives tier 1, yet at 0 the distance shown is to the limit after
  // it, 30 or 5. At the top tier the distance is 0.
  for (const Row r : {Row{0, 0, 30, 0, 5}, Row{4, 1, 26, 1, 1}, Row{5, 1, 25, 2, 15}, Row{20, 1, 10, 3, 0},
                      Row{29, 1, 1, 3, 0}, Row{30, 2, 270, 3, 0}, Row{300, 3, 0, 3, 0}}) {
    EXPECT_EQ(AdvStamp::Tier(r.count), r.tier) << r.count;
    EXPECT_EQ(AdvStamp::ToNext(r.count), r.toNext) << r.count;
    EXPECT_EQ(AdvStamp::EliteTier(r.count), r.eliteTier) << r.count;
    EXPECT_EQ(AdvStamp::EliteToNext(r.count), r.eliteToNext) << r.count;
  }
  EXPECT_EQ(AdvStamp::Milestones(599), 0);
  EXPECT_EQ(AdvStamp::Milestones(600), 1);
  EXPECT_EQ(AdvStamp::Milestones(12000), 3);

  AdvState s;
  EXPECT_EQ(AdvStamp::Completion(s), 0);
  s.DexCounts[3] = 300;
  s.DexCounts[112] = 5;
  s.DexCounts[113] = 20;
  // An entry gives one stamp less than its tier: entry 3 at tier 3 gives 2, and the elite entries
  // 112 and 113 at tiers 2 and 3 give 1 and 2.
  EXPECT_EQ(AdvStamp::Stamps(s), 2 + 3);

  AdvState all;
  all.QuestsDone = (int64_t{1} << 40) - 1;
  all.MinutesByKind = {12000, 12000, 12000};
  all.Ascended = true;
  all.DexCounts.fill(300);
  // Forty bits are eight zones of five pieces each.
  all.Pieces = (int64_t{1} << 40) - 1;
  all.Legends = 0xFFFF;
  all.Pets = 0xFFF;
  // Two stamps for each of the 120 entries that come before the bosses at 120.
  EXPECT_EQ(AdvStamp::Stamps(all), 240);
  EXPECT_DOUBLE_EQ(AdvStamp::Completion(all), 1);
  EXPECT_EQ(AdvStamp::CompletionPercent(all), 100);
}

TEST(AdvJournal, MilestonesAreRecordedOnce) {
  AdvState s = Hero();
  AdvState none;
  EXPECT_TRUE(AdvJournal::Update(none, 5).empty()) << "no hero";
  s.Zone = 2;
  s.BossLosses = {0, 3, 0, 0, 0, 0, 0, 0};
  // Standing in zone 2 means that the bosses of zones 0 and 1 are beaten, so both are recorded at
  // once.
  EXPECT_EQ(AdvJournal::Update(s, 1000), (std::vector<int>{0, 1}));
  EXPECT_EQ(s.JournalStart, 1000);
  const auto moments = AdvJournal::Moments(s);
  ASSERT_EQ(moments.size(), 2u);
  // The 4 is the number of tries: three losses and the win.
  EXPECT_EQ(moments[1], (AdvJournal::Moment{1, 1000, 1, 100, 4}));
  EXPECT_TRUE(AdvJournal::Update(s, 2000).empty());
  EXPECT_EQ(AdvJournal::ToughestBoss(s), std::make_pair(1, 4));

  s.Ascended = true;
  s.Legends = 0b1000;
  // Ascending implies the six remaining zone bosses, 2 to 7, and adds mark 8; the legend adds 17.
  EXPECT_EQ(AdvJournal::Update(s, 3000), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 17}));
  // The 3 is the position of the bit set in Legends.
  EXPECT_EQ(AdvJournal::Moments(s).back(), (AdvJournal::Moment{17, 3000, 3, 1, 100}));
}

TEST(AdvJournal, GoldEarnedIgnoresSpending) {
  AdvState s = Hero();
  s.Gold = 100;
  AdvJournal::Update(s, 1);
  EXPECT_EQ(s.GoldEarned, 100);
  s.Gold = 40;  // spent
  // This update in between is needed: it lowers the remembered gold to 40, so the later 90 counts
  // as 50 earned and the total is 100 + 50. Without it, 90 would be compared with 100 and the gain
  // missed.
  AdvJournal::Update(s, 2);
  s.Gold = 90;
  AdvJournal::Update(s, 3);
  EXPECT_EQ(s.GoldEarned, 150);
}

TEST(AdvJournal, CatchUpAndReset) {
  AdvState s = Hero();
  s.Zone = 1;
  s.BestFloor = 60;
  s.Gold = 777;
  // The mark makes the next update record what the state already shows, without reporting it and
  // with time 0, since the real moments are unknown.
  s.JournalMarks = AdvJournal::CatchUpMark;
  EXPECT_TRUE(AdvJournal::Update(s, 9000).empty()) << "a catch-up reports nothing";
  std::vector<int> kinds;
  for (const auto& m : AdvJournal::Moments(s)) {
    kinds.push_back(m.Kind);
    EXPECT_EQ(m.TimeMs, 0);
  }
  EXPECT_EQ(kinds, (std::vector<int>{0, 18, 19}));
  EXPECT_EQ(s.GoldEarned, 777);

  s.Pieces = 31;  // zone 0's set, owned before the reset
  s.ForgeDoubles = 2;
  AdvJournal::Reset(s);
  EXPECT_TRUE(s.Journal.empty());
  EXPECT_EQ(s.ForgeDoubles, 0);
  // The gold in hand stays remembered, so the next update does not count it as newly earned.
  EXPECT_EQ(s.GoldSeen, 777);
  // The beaten boss and the floors still follow from the state, so they are recorded again, this
  // time with a report.
  EXPECT_EQ(AdvJournal::Update(s, 10000), (std::vector<int>{0, 18, 19})) << "the old set is never recorded";
}

}  // namespace
}  // namespace Pylonar::Play
