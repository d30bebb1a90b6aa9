// Decorations and the goal list.
#include "main/play/adventure/adv_goals.h"

#include <gtest/gtest.h>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_deco.h"

namespace Pylonar::Play {
namespace {

using AdvGoals::Goal;

// A hero with nothing waiting for the player. The one talent point is spent so that the talent
// goal, kind 1, stays out of the list until a test clears TalentLevels.
AdvState Hero() {
  AdvState s;
  s.HeroClass = 0;
  s.Steps = 100;
  s.TalentLevels = {1, 0, 0, 0, 0, 0, 0};  // level 1 spends its one point
  return s;
}

// Returns the first goal of that kind, or null. The pointer leads into the caller's vector, so the
// list must be kept in a named variable for as long as the result is read.
const Goal* Find(const std::vector<Goal>& goals, int kind) {
  for (const auto& g : goals) {
    if (g.Kind == kind) return &g;
  }
  return nullptr;
}

TEST(AdvDeco, Catalogue) {
  EXPECT_EQ(AdvDeco::ForPlace(0), (std::vector<int>{0, 1, 2, 3, 4, 5, 24}));
  EXPECT_EQ(AdvDeco::ForPlace(2), (std::vector<int>{10, 11, 12, 13, 27}));
  EXPECT_EQ(AdvDeco::ForPlace(4), (std::vector<int>{20, 21, 22, 23, 26}));
  EXPECT_EQ(AdvDeco::HexRgb(0xFF2A6FD8), "2A6FD8");
  for (int k = 0; k < AdvData::DecoCount; ++k) EXPECT_FALSE(AdvDeco::Name(k).empty());
}

TEST(AdvDeco, BuyPlaceAndFloors) {
  AdvState s;
  s.Gold = 100000000;
  EXPECT_FALSE(AdvDeco::Buy(s, 6)) << "the shop is closed";
  // A count in entry 127 is the only change between the refused purchase of 6 and the accepted
  // one, so this entry opens the shop.
  s.DexCounts[127] = 1;
  EXPECT_TRUE(AdvDeco::Buy(s, 6));
  EXPECT_TRUE(AdvDeco::Buy(s, 7));
  EXPECT_EQ(AdvDeco::PlacedAt(s, 1), 7) << "the new one takes the place";
  EXPECT_FALSE(AdvDeco::Buy(s, 7)) << "owned";
  EXPECT_FALSE(AdvDeco::Buy(s, 26)) << "a floor reward";
  // Read after the two refusals, so it also shows that a refused purchase costs nothing: 1300000
  // is the price of 6 and 7 together.
  EXPECT_EQ(s.Gold, 100000000 - 1300000);
  // Decoration 6 lost place 1 to 7 but is still owned, so it can go back without being bought
  // again.
  EXPECT_TRUE(AdvDeco::Place(s, 1, 6));
  EXPECT_FALSE(AdvDeco::Place(s, 3, 20)) << "its place is 4";
  EXPECT_FALSE(AdvDeco::Place(s, 5, -1));
  EXPECT_FALSE(AdvDeco::Place(s, 4, 20)) << "not owned";
  // A negative index clears the place, and the empty place reads back as -1 whatever negative
  // number was given.
  EXPECT_TRUE(AdvDeco::Place(s, 0, -7));
  EXPECT_EQ(AdvDeco::PlacedAt(s, 0), -1);

  s.BestFloor = 150;
  // One call catches up on the four rewards that floor 150 has passed, in index order. The second
  // call finds them owned and returns nothing.
  EXPECT_EQ(AdvDeco::GrantFloors(s), (std::vector<int>{24, 25, 26, 27}));
  EXPECT_TRUE(AdvDeco::GrantFloors(s).empty());
  EXPECT_EQ(AdvDeco::PlacedAt(s, 2), -1) << "given, not placed";
  EXPECT_EQ(AdvDeco::AuraColor(s), AdvDeco::DefaultAura);
  EXPECT_TRUE(AdvDeco::Place(s, 4, 26));
  EXPECT_EQ(AdvDeco::AuraColor(s), 0xFFFFF0FFu);
  EXPECT_TRUE(AdvDeco::Place(s, 2, 27));
  EXPECT_EQ(AdvDeco::StarColors(s), (std::array<uint32_t, 3>{0xFFFFFFFF, 0xFFC8B8FF, 0xFF8AD8FF}));

  // The rest palette swaps the fire's colours for the decoration's.
  const auto palette = AdvDeco::RestPalette(s);
  ASSERT_TRUE(palette);
  EXPECT_EQ(*palette, "1B1B2A,2A7AFF,6AB8FF,E0F4FF");
  // A hand-edited place reads as empty.
  s.DecoPlaced[3] = 20;
  // Decoration 20 belongs to place 4 and was never bought. Writing the field directly skips the
  // checks of Place, so the read has to reject it.
  EXPECT_EQ(AdvDeco::PlacedAt(s, 3), -1);
}

TEST(AdvGoals, OrderAndNowMarks) {
  AdvState s = Hero();
  AdvState none = s;
  none.HeroClass = -1;
  // The boss is marked ready so that the empty list can only come from the missing hero class.
  none.BossReady = true;
  EXPECT_TRUE(AdvGoals::Top(none, 0, 20260101, 5).empty()) << "no hero";
  s.BossReady = true;
  s.Stage = 10;
  // Clearing the levels leaves the point of level 1 unspent, which is the Subject of 1 expected in
  // the second goal.
  s.TalentLevels = {};
  s.TowerOffers = {1};
  const auto top = AdvGoals::Top(s, 0, 20260101, 3);
  ASSERT_EQ(top.size(), 3u);
  // The three goals share -1 minutes, so their kind alone decides the order.
  EXPECT_EQ(top[0], (Goal{0, -1, 0, 0, 0}));
  EXPECT_EQ(top[1], (Goal{1, -1, 1, 0, 0}));
  EXPECT_EQ(top[2], (Goal{2, -1, 0, 0, 0}));
  EXPECT_FALSE(Find(AdvGoals::Build(s, 0, 20260101), 4)) << "no boss estimate while it waits";
}

TEST(AdvGoals, Estimates) {
  AdvState s = Hero();
  // One point short of the next level: the estimate comes to less than a step and is raised to 1.
  s.Exp = AdvData::LevelExp[1] - 1;
  EXPECT_EQ(AdvGoals::LevelMinutes(s), 1) << "never 0";
  s.HeroLevel = 100;
  EXPECT_FALSE(AdvGoals::LevelMinutes(s)) << "at the cap";
  EXPECT_FALSE(AdvGoals::NextSkillGoal(s)) << "tier at 120 is above the cap";
  // Level 19 is just below the tier at 20, and Subject carries that tier's level.
  s.HeroLevel = 19;
  const auto skill = AdvGoals::NextSkillGoal(s);
  ASSERT_TRUE(skill);
  EXPECT_EQ(skill->Subject, 20);
  EXPECT_EQ(skill->Step, 0);
  EXPECT_EQ(skill->Detail, 2);

  AdvState h = Hero();
  h.Zone = 2;
  h.HuntZone = 0;
  // An elite comes every 30 hunting steps. After 29 there is one to go; after 30 the count starts
  // over and gives 30, not 0.
  h.HuntSteps = 29;
  auto goals = AdvGoals::Build(h, 0, 20260101);
  EXPECT_FALSE(Find(goals, 4)) << "hunting";
  ASSERT_TRUE(Find(goals, 9));
  EXPECT_EQ(Find(goals, 9)->Minutes, 1);
  h.HuntSteps = 30;
  goals = AdvGoals::Build(h, 0, 20260101);
  ASSERT_TRUE(Find(goals, 9));
  EXPECT_EQ(Find(goals, 9)->Minutes, 30);

  // Boss minutes: the current stage's rest, then each stage up to 9 (a level-1 hero moves at
  // the slowest speed, 0.5 a fight, one a step).
  AdvState b = Hero();
  b.Stage = 8;
  b.StageProgress = 50;
  EXPECT_EQ(AdvGoals::StageMinutes(b), 7);
  // Seven steps finish stage 8 and 57 more cover stage 9, so the boss at stage 10 is 64 minutes
  // away.
  EXPECT_EQ(AdvGoals::BossMinutes(b), 7 + 57);
}

TEST(AdvGoals, TowerAndDaily) {
  AdvState t = Hero();
  t.Ascended = t.InTower = true;
  t.HeroLevel = 150;  // fastest speed: 2.4 a step, 61 steps a floor
  t.Floor = 20;
  const auto goals20 = AdvGoals::Build(t, 0, 20260101);
  const Goal* at20 = Find(goals20, 5);
  ASSERT_TRUE(at20);
  // Floor 20 is itself a milestone and stays the goal while the hero is on it; from floor 21 the
  // goal moves on to 30.
  EXPECT_EQ(at20->Subject, 20);
  EXPECT_EQ(at20->Minutes, 61) << "only the current floor";
  t.Floor = 21;
  const auto goals21 = AdvGoals::Build(t, 0, 20260101);
  const Goal* at21 = Find(goals21, 5);
  ASSERT_TRUE(at21);
  EXPECT_EQ(at21->Subject, 30);
  EXPECT_EQ(at21->Minutes, 61 + 9 * 61) << "floor 21, then 22..30";

  constexpr int64_t H = 3600000;
  AdvState d = Hero();
  d.DailyChestAt = 100 * H;
  d.DailyChestDate = 20260101;
  // Thirty hours have passed, yet the date is still that of the last chest. A new date and 20
  // hours are both needed, and the next line fails on the hours alone, with 19.
  EXPECT_FALSE(AdvGoals::DailyChestMinutes(d, 130 * H, 20260101)) << "given today";
  EXPECT_FALSE(AdvGoals::DailyChestMinutes(d, 119 * H, 20260102)) << "less than 20 hours";
  EXPECT_EQ(AdvGoals::DailyChestMinutes(d, 120 * H, 20260102), 10);
  d.TodayDate = 20260102;
  d.TodayMinutes = 9;
  EXPECT_EQ(AdvGoals::DailyChestMinutes(d, 120 * H, 20260102), 1);
  // More minutes than the 10 needed still give 1, so the estimate does not fall to 0 or below.
  d.TodayMinutes = 14;
  EXPECT_EQ(AdvGoals::DailyChestMinutes(d, 120 * H, 20260102), 1);
}

TEST(AdvGoals, SetsCollectionAndMastery) {
  AdvState s = Hero();
  // Each zone owns five bits, zone 0 the lowest. Zones 0 and 1 hold four pieces each and zone 2
  // holds three; the expected Detail is the mask of the piece zone 0 lacks.
  s.Pieces = 0b01111 | (int64_t{0b10111} << 5) | (int64_t{0b00111} << 10);
  auto set = AdvGoals::SetGoal(s);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (Goal{10, 61, 0, 4, 0b10000})) << "four pieces, lower zone first";
  s.Pieces = int64_t{0b00111} << 10 | int64_t{0b01111} << 15;
  // Zone 3 with four pieces beats zone 2 with three: the number of pieces counts before the zone
  // order.
  EXPECT_EQ(AdvGoals::SetGoal(s)->Subject, 3);

  s.Stage = 3;  // pool of 5
  s.DexCounts[1] = 25;
  s.DexCounts[2] = 290;
  s.DexCounts[3] = 300;
  // Entry 1 is 5 short of 30, entry 2 is 10 short of 300 and entry 3 has nothing left to reach.
  // The smallest gap wins, with Step 2 for silver and Detail 5 for the kills left.
  EXPECT_EQ(AdvGoals::DexGoal(s), (Goal{11, 13, 1, 2, 5}));

  s.MinutesByKind = {599, 2990, 12000};
  // The gaps are 1 to 600 and 10 to 3000, while 12000 is the last milestone, so the first kind is
  // nearest.
  EXPECT_EQ(AdvGoals::MasteryGoal(s), (Goal{12, 1, 0, 1, 0}));
}

}  // namespace
}  // namespace Pylonar::Play
