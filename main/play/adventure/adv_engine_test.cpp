// The engine step, the gear roll, power and bonus, hunts, and the tower's rules.
#include "main/play/adventure/adv_engine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_tower.h"

namespace Pylonar::Play {
namespace {

// A default state has no class and Step ignores it, so tests that step need this.
AdvState Hero(int heroClass = 0) {
  AdvState s;
  s.HeroClass = heroClass;
  return s;
}

// Returns the events of one type in the order they were reported, so that tests can compare values
// as well as counts.
template <class T>
std::vector<T> All(const AdvEvents& events) {
  std::vector<T> out;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
  }
  return out;
}

TEST(AdvEngine, NoHeroStepsNothing) {
  AdvState s;
  AdvRng rng(1);
  const uint64_t before = rng.State();
  EXPECT_TRUE(AdvEngine::Step(s, 1, rng).empty());
  EXPECT_EQ(s, AdvState());
  // The generator must stay untouched too, or steps without a hero would alter what a seed gives
  // later.
  EXPECT_EQ(rng.State(), before);
}

TEST(AdvEngine, StepCountsMinutesAndFights) {
  AdvState s = Hero();
  AdvRng rng(5);
  AdvEngine::Step(s, 2, rng);
  EXPECT_EQ(s.Steps, 1);
  EXPECT_EQ(s.MinutesByKind, (std::array<int64_t, 3>{0, 0, 1}));
  EXPECT_EQ(s.Kills, 2);
  EXPECT_GT(s.Exp, 0);
  // A zone whose boss is beaten is farmed with 4, 3, 3 fights by Steps mod 3.
  s.DexCounts[120] = 1;
  // Step raises Steps before reading the table, so steps 2, 3 and 4 use entries 2, 0 and 1.
  std::vector<int64_t> fights;
  for (int i = 0; i < 3; ++i) {
    const int64_t k = s.Kills;
    AdvEngine::Step(s, 0, rng);
    fights.push_back(s.Kills - k);
  }
  EXPECT_EQ(fights, (std::vector<int64_t>{3, 4, 3}));  // steps 2, 3, 4
  // Set directly because StartHunt would refuse zone 0 to a hero who is still in it.
  s.HuntZone = 0;
  const int64_t k = s.Kills;
  AdvEngine::Step(s, 0, rng);
  EXPECT_EQ(s.Kills - k, 2) << "no farming while hunting";
}

TEST(AdvEngine, TablesAndPool) {
  std::vector<int> pools;
  for (int stage = 0; stage <= 10; ++stage) pools.push_back(AdvEngine::PoolSize(stage));
  // Stage 0 reads as stage 1, and stage 10 as stage 9.
  EXPECT_EQ(pools, (std::vector<int>{2, 2, 4, 5, 7, 8, 10, 11, 13, 14, 14}));
  // Both arguments are out of range and clamp to zone 0, stage 10; the next line clamps zone 9 to
  // 7.
  EXPECT_EQ(AdvEngine::EnemyPower(-3, 12), 340);
  EXPECT_EQ(AdvEngine::EnemyPower(9, 5), 15000);
  EXPECT_DOUBLE_EQ(AdvEngine::ExpPerKill(0, 2), 11.0);
  // The three cases cover the cap (1.4 cut to 1.2), the floor (0.25 raised to 0.5) and the slope
  // between: 1 - 0.1 * 1.5 = 0.85.
  EXPECT_DOUBLE_EQ(AdvEngine::SpeedFactor(2.0), 1.2);
  EXPECT_DOUBLE_EQ(AdvEngine::SpeedFactor(0.5), 0.5);
  EXPECT_DOUBLE_EQ(AdvEngine::SpeedFactor(0.9), 0.85);
  for (int z = 0; z < 8; ++z) {
    // The stored tables must follow their growth rates, 1.31 for experience and 1.3 for gold per
    // zone.
    EXPECT_DOUBLE_EQ(AdvData::ExpBase[static_cast<size_t>(z)], 10 * std::pow(1.31, z)) << z;
    EXPECT_DOUBLE_EQ(AdvData::GoldBase[static_cast<size_t>(z)], 3 * std::pow(1.3, z)) << z;
  }
}

TEST(AdvEngine, NewestMonsterComesAQuarterOfTheTime) {
  AdvState s = Hero();
  AdvRng rng(11);
  int newest = 0;
  // Stage 3 has a pool of 5, so zone 1 offers entries 14 to 18 and 18 is the newest.
  for (int i = 0; i < 4000; ++i) newest += AdvEngine::PickMonster(s, 1, 3, rng) == 14 + 4 ? 1 : 0;
  // A quarter picked outright, plus a fifth of the rest by the ordinary draw: 40%.
  EXPECT_NEAR(newest / 4000.0, 0.4, 0.03);
  s.DexCounts[18] = 1;
  // Once the newest is counted its extra chance is gone, but the draw must still stay within the
  // pool.
  for (int i = 0; i < 200; ++i) {
    const int m = AdvEngine::PickMonster(s, 1, 3, rng);
    EXPECT_GE(m, 14);
    EXPECT_LE(m, 18);
  }
}

TEST(AdvEngine, FirstDropsAreGuaranteed) {
  AdvState s = Hero();
  AdvRng rng(2);
  AdvEvents events;
  s.Kills = 2;
  // The zero multiplier and factor shut off the random drop, leaving only the guarantees under
  // test.
  AdvEngine::Drop(s, 0, 0, 0, rng, &events);  // a chance of 0 never drops
  EXPECT_FALSE(s.FirstDrop);
  s.Kills = 3;
  AdvEngine::Drop(s, 0, 0, 0, rng, &events);
  EXPECT_TRUE(s.FirstDrop) << "the third kill always drops";
  // Every place was empty, so the one guaranteed item must be worn, as gear or as a weapon.
  int worn = 0;
  for (const auto& g : s.Gear) worn += g ? 1 : 0;
  for (const auto& w : s.Weapons) worn += w ? 1 : 0;
  EXPECT_EQ(worn, 1);

  // Rarity-0 items only so far: the 30th kill brings one of rarity 1 or better.
  s.FirstGoodDrop = false;
  // FirstGoodDrop was cleared by hand because the third kill's item may already have been better
  // than rarity 0.
  s.Kills = 30;
  const auto gearBefore = s.Gear;
  const auto weaponsBefore = s.Weapons;
  AdvEngine::Drop(s, 0, 0, 0, rng, &events);
  EXPECT_TRUE(s.FirstGoodDrop);
  bool better = false;
  // Starts at 1 because slot 0 items are kept in Weapons. The comparison sees only a worn item, so
  // it relies on this seed giving one that beats what is there.
  for (int i = 1; i < 7; ++i) better = better || (s.Gear[i] != gearBefore[i] && s.Gear[i]->Rarity >= 1);
  for (int c = 0; c < 3; ++c) better = better || (s.Weapons[c] != weaponsBefore[c] && s.Weapons[c]->Rarity >= 1);
  EXPECT_TRUE(better);
  AdvEngine::Drop(s, 0, 0, 0, rng, &events);
  EXPECT_EQ(s.Kills, 30);
}

TEST(AdvEngine, LegendPity) {
  struct Case {
    int32_t legends;
    bool legendary;
  };
  // The second case owns all 16 legends, so the certain roll finds none to give.
  for (const Case c : {Case{0, true}, Case{0xFFFF, false}}) {
    AdvState s = Hero();
    s.Legends = c.legends;
    // The roll adds one before comparing, so 139 becomes 140 and success is certain.
    s.LegendPity = 139;
    AdvRng rng(4);
    AdvEvents events;
    const Item item = AdvEngine::RollGear(s, 1, rng, 0, &events);
    EXPECT_EQ(s.LegendPity, 0);
    EXPECT_EQ(CountOf<AdvEv::Legend>(events), c.legendary ? 1 : 0);
    // Ordinary rolls stop at rarity 3, so 4 identifies a legend.
    EXPECT_EQ(item.Rarity == 4, c.legendary);
    // The 5 gems replace a legend that could not be given; the counter restarts in both cases.
    EXPECT_EQ(s.Gems, c.legendary ? 0 : 5);
    if (c.legendary) {
      EXPECT_EQ(item.LegendIndex(), All<AdvEv::Legend>(events)[0].Index);
      EXPECT_EQ(item.Seed, 1) << "the session kind";
    }
  }
}

TEST(AdvEngine, OtherClassWeaponIsStoredSilently) {
  bool seen = false;
  // A weapon of another class is rare, about one roll in 35 (a seventh for the slot, a fifth for
  // the class), so seeds are tried until one appears.
  for (uint64_t seed = 1; seed < 400 && !seen; ++seed) {
    AdvState s = Hero(1);
    AdvRng rng(seed);
    AdvEvents events;
    const Item item = AdvEngine::RollGear(s, 0, rng, 0, &events);
    if (item.Slot != 0 || item.Kind == 1 || item.Rarity == 4) continue;
    seen = true;
    // The weapon is kept in its own class's place, while the hero's place stays empty and nothing
    // is announced.
    EXPECT_EQ(s.Weapons[static_cast<size_t>(item.Kind)], item);
    EXPECT_FALSE(s.Weapons[1]);
    EXPECT_EQ(CountOf<AdvEv::Gear>(events), 0);
    EXPECT_EQ(s.Upgrades, 0);
  }
  EXPECT_TRUE(seen);
}

TEST(AdvEngine, EqualPowerKeepsTheWornItem) {
  // The same seed and an equal state repeat the roll exactly, which is how the second hero meets
  // an item of equal power.
  AdvState first = Hero();
  AdvRng a(9);
  const Item rolled = AdvEngine::RollGear(first, 0, a, 0, nullptr);
  AdvState second = Hero();
  Item worn = rolled;
  worn.Region = 7;  // marks the old item
  if (rolled.Slot == 0) second.Weapons[static_cast<size_t>(rolled.Kind)] = worn;
  else second.Gear[static_cast<size_t>(rolled.Slot)] = worn;
  AdvRng b(9);
  AdvEvents events;
  EXPECT_EQ(AdvEngine::RollGear(second, 0, b, 0, &events), rolled);
  // An empty list shows that neither a worn item nor a legend was reported.
  EXPECT_TRUE(events.empty());
  const auto& kept = rolled.Slot == 0 ? second.Weapons[static_cast<size_t>(rolled.Kind)]
                                      : second.Gear[static_cast<size_t>(rolled.Slot)];
  EXPECT_EQ(kept->Region, 7);
  EXPECT_EQ(second.Upgrades, 0);
}

TEST(AdvEngine, StageFlagsEliteAndBoss) {
  AdvState s = Hero();
  AdvRng rng(3);
  AdvEvents events;
  // A level-1 hero against stage 5 of zone 0 moves at the slowest speed, 0.5 per fight.
  s.Stage = 5;
  // One fight adds 0.5 and lands on 28.5, exactly half of 57, so the second flag and the elite
  // fall due together.
  s.StageProgress = 28.0;
  s.FlagsReached = 1;
  AdvEngine::StageProgress(s, 0, 5, 0, rng, events);
  EXPECT_EQ(All<AdvEv::Flag>(events), (std::vector<AdvEv::Flag>{{2}}));
  EXPECT_EQ(CountOf<AdvEv::Elite>(events), 1) << "half of 57";
  EXPECT_EQ(s.DexCounts[112], 1);
  EXPECT_EQ(s.Chests.size(), 2u);
  // The flag's chest was added first, so the elite's is second: type 1, zone 0, stage 5, session
  // kind 0.
  EXPECT_EQ(s.Chests[1], (std::array<int32_t, 4>{1, 0, 5, 0}));
  events.clear();
  AdvEngine::StageProgress(s, 0, 5, 0, rng, events);
  EXPECT_EQ(CountOf<AdvEv::Elite>(events), 0) << "once per stage";

  s.Stage = 9;
  // The next 0.5 reaches 57.1, past the end of stage 9, which readies the boss instead of starting
  // another stage.
  s.StageProgress = 56.6;
  s.FlagsReached = 3;
  events.clear();
  AdvEngine::StageProgress(s, 0, 9, 0, rng, events);
  EXPECT_EQ(All<AdvEv::BossReady>(events), (std::vector<AdvEv::BossReady>{{0}}));
  EXPECT_EQ(s.Stage, 10);
  EXPECT_TRUE(s.BossReady);
  events.clear();
  // Goes through Step, since it is Fight that holds the stage while the boss waits; StageProgress
  // itself does not check.
  for (int i = 0; i < 60; ++i) {
    const auto step = AdvEngine::Step(s, 0, rng);
    events.insert(events.end(), step.begin(), step.end());
  }
  EXPECT_EQ(CountOf<AdvEv::Stage>(events) + CountOf<AdvEv::Flag>(events) + CountOf<AdvEv::Elite>(events), 0);
  EXPECT_EQ(s.Stage, 10);
  EXPECT_EQ(s.StageProgress, 0);
}

TEST(AdvEngine, LevelsStopAtTheCap) {
  AdvState s = Hero();
  // Levels 1 and 2 cost 158 and 209, so two levels are bought in one call and 1 is left over.
  s.Exp = 158 + 209 + 1;
  AdvEvents events;
  AdvEngine::LevelUps(s, &events);
  EXPECT_EQ(All<AdvEv::Level>(events), (std::vector<AdvEv::Level>{{2}, {3}}));
  EXPECT_DOUBLE_EQ(s.Exp, 1);
  s.HeroLevel = 100;
  s.Exp = 1e7;
  events.clear();
  AdvEngine::LevelUps(s, &events);
  EXPECT_TRUE(events.empty()) << "experience keeps growing at 100";
  EXPECT_DOUBLE_EQ(s.Exp, 1e7);
  // Ascending lifts the cap from 100 to 150, and the experience kept so far is spent at once,
  // enough to reach level 125.
  s.Ascended = true;
  AdvEngine::LevelUps(s, &events);
  EXPECT_EQ(s.HeroLevel, 125);
}

TEST(AdvEngine, HuntElites) {
  AdvState s = Hero();
  s.Zone = 3;
  EXPECT_FALSE(AdvEngine::StartHunt(s, 3)) << "its boss is not beaten";
  // Starting a hunt must take the hero out of the tower.
  s.InTower = true;
  EXPECT_TRUE(AdvEngine::StartHunt(s, 1));
  EXPECT_FALSE(s.InTower);
  AdvRng rng(8);
  AdvEvents events;
  // Set after StartHunt, which clears the counter. The first tick makes 29 and gives nothing; the
  // second makes 30 and brings the elite.
  s.HuntSteps = 28;
  AdvEngine::HuntTick(s, 0, rng, events);
  EXPECT_TRUE(events.empty());
  AdvEngine::HuntTick(s, 0, rng, events);
  EXPECT_EQ(All<AdvEv::HuntElite>(events), (std::vector<AdvEv::HuntElite>{{1}}));
  ASSERT_EQ(CountOf<AdvEv::Piece>(events), 1);
  EXPECT_EQ(AdvState::PiecesOf(s.Pieces, 1), 1);
  // Elite counts start at entry 112, so zone 1 uses 113.
  EXPECT_EQ(s.DexCounts[113], 1);

  // A complete set: the elite still counts, no item is rolled.
  s.Pieces = int64_t{31} << 5;
  // 31 shifted by 5 fills the five bits of zone 1, and the next tick is the 60th.
  s.HuntSteps = 59;
  events.clear();
  const uint64_t before = rng.State();
  AdvEngine::HuntTick(s, 0, rng, events);
  EXPECT_EQ(events.size(), 1u);
  // With no piece missing, not a single random draw may be made.
  EXPECT_EQ(rng.State(), before);
  EXPECT_TRUE(AdvEngine::StartHunt(s, -1));
  EXPECT_EQ(s.HuntZone, -1);
  EXPECT_EQ(s.HuntSteps, 0);
}

TEST(AdvEngine, PowerAndBonus) {
  AdvState s = Hero(1);
  // The parts add up to 126 + 130 + 44 = 300, with the weapon's enhancement turning 100 into 130.
  // No percentage applies yet.
  s.HeroLevel = 10;  // base 126
  s.Weapons[1] = Item{0, 1, 0, 0, 100, 0, false};
  s.Enhance[0] = 10;  // 130
  s.Gear[2] = Item{2, 4, 0, 0, 44, 0, false};
  EXPECT_EQ(AdvEngine::PowerOf(s), 300);
  s.DexCounts[5] = 300;  // +8 basis points
  s.Pieces = 31;         // a full set: +100, and its set bonus (kind 0 +5)
  s.Legends = 1 << 1;    // legend 1: kind 0 +5
  s.TowerLegends = 1;    // kind 14 +2
  // The set and legend 1 each give 5 for kind 0, showing that sources are summed.
  EXPECT_EQ(AdvEngine::Bonus(s, 0), 10);
  EXPECT_EQ(AdvEngine::Bonus(s, 14), 2);
  // The bonuses are added together before they are applied once: 300 * 10308 / 10000 truncates to
  // 309.
  EXPECT_EQ(AdvEngine::PowerOf(s), 300 * (10000 + 8 + 100 + 200) / 10000);
}

TEST(AdvTower, FloorsAndPowers) {
  EXPECT_EQ(AdvTower::FloorPower(1), 18720);
  // Floors below 1 count as floor 1, and those above 200 as floor 200.
  EXPECT_EQ(AdvTower::FloorPower(0), 18720);
  EXPECT_EQ(AdvTower::FloorPower(-5), 18720);
  EXPECT_EQ(AdvTower::FloorPower(10), 26644);
  EXPECT_EQ(AdvTower::FloorPower(200), 45913496);
  EXPECT_EQ(AdvTower::FloorPower(250), 45913496);
  EXPECT_EQ(AdvTower::BossPower(10), 44850);
  EXPECT_EQ(AdvTower::BossPower(55), 315998);
  EXPECT_EQ(AdvTower::BossPower(250), AdvTower::BossPower(200));
  struct Row {
    int floor, kind, zone, bossZone, milestone;
  };
  // Floor 10 is its own milestone, while floor 11 already looks ahead to 20.
  for (const Row r : {Row{1, 0, 0, 0, 10}, Row{9, 0, 0, 0, 10}, Row{10, 0, 1, 0, 10}, Row{11, 1, 2, 0, 20},
                      Row{61, 0, 4, 5, 70}, Row{95, 3, 6, 0, 100}}) {
    EXPECT_EQ(AdvTower::FloorKind(r.floor), r.kind) << r.floor;
    EXPECT_EQ(AdvTower::FloorZone(r.floor), r.zone) << r.floor;
    EXPECT_EQ(AdvTower::BossZoneOf(r.floor), r.bossZone) << r.floor;
    EXPECT_EQ(AdvTower::NextMilestone(r.floor), r.milestone) << r.floor;
  }
}

TEST(AdvTower, OffersAndBuying) {
  AdvRng rng(6);
  std::array<int32_t, 10> levels{};
  const auto offers = AdvTower::PickOffers(rng, levels);
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_NE(offers[0], offers[1]);
  // Upgrades at level 5 are no longer offered, so the list shrinks to what is left and may be
  // empty.
  levels.fill(5);
  levels[4] = 4;
  EXPECT_EQ(AdvTower::PickOffers(rng, levels), (std::vector<int32_t>{4}));
  levels[4] = 5;
  EXPECT_TRUE(AdvTower::PickOffers(rng, levels).empty());
  // The winner stands in the middle of the list, so it is not simply the first or last offer.
  EXPECT_EQ(AdvTower::Preferred({2, 9, 6}), 9);
  EXPECT_EQ(AdvTower::Preferred({}), -1);

  AdvState s;
  s.TowerOffers = {2, 3};
  s.TowerUpgrades[3] = 5;
  // Upgrade 1 is not on offer. A refused purchase must leave the offers as they are.
  EXPECT_FALSE(AdvTower::Buy(s, 1));
  EXPECT_FALSE(AdvTower::Buy(s, 3)) << "already at 5";
  EXPECT_EQ(s.TowerOffers.size(), 2u);
  EXPECT_TRUE(AdvTower::Buy(s, 2));
  EXPECT_EQ(s.TowerUpgrades[2], 1);
  // Buying one offer clears the whole list, including the one not taken.
  EXPECT_TRUE(s.TowerOffers.empty());
  EXPECT_EQ(AdvTower::Bonus(s, 0), 8);
}

TEST(AdvTower, ClearedBossFloors) {
  struct Case {
    int floor;
    int32_t pets;
    std::array<int32_t, 12> eggs;
  };
  std::array<int32_t, 12> none{}, egg8{}, egg10{};
  egg8[8] = 600;
  egg10[10] = 600;
  // Floors 10 and 60 start an egg; floor 30 starts none here because pet 9 is already owned, and
  // floor 20 starts none at all.
  for (const Case& c : {Case{10, 0, egg8}, Case{30, 1 << 9, none}, Case{60, 0, egg10}, Case{20, 0, none}}) {
    AdvState s = Hero();
    s.Ascended = s.InTower = s.BossReady = true;
    s.Floor = c.floor;
    s.Pets = c.pets;
    s.AscBossLosses = 3;
    s.TowerOffers = {5, 0};
    // Only upgrades 0 and 5 can still rise. Buying 0 brings it to 5, so the fresh offers can hold
    // nothing but 5.
    s.TowerUpgrades.fill(5);
    s.TowerUpgrades[0] = 4;
    s.TowerUpgrades[5] = 4;
    AdvRng rng(1);
    const int32_t gold = AdvTower::FloorCleared(s, -1, rng, c.floor);
    // The reward equals the gold of sixty kills on that floor, rounded.
    EXPECT_EQ(gold, static_cast<int32_t>(std::nearbyint(AdvTower::KillGold(c.floor) * 60))) << c.floor;
    EXPECT_EQ(s.EggTimers, c.eggs) << c.floor;
    EXPECT_EQ(s.Floor, c.floor + 1);
    EXPECT_EQ(s.BestFloor, c.floor);
    EXPECT_FALSE(s.BossReady);
    EXPECT_EQ(s.AscBossLosses, 0);
    EXPECT_EQ(s.TowerUpgrades[0], 5) << "the preferred open offer is bought";
    EXPECT_EQ(s.TowerOffers, (std::vector<int32_t>{5}));
  }
}

TEST(AdvTower, ClimbingAndEta) {
  AdvState s = Hero();
  s.Ascended = true;
  s.HeroLevel = 150;
  EXPECT_TRUE(AdvTower::Enter(s));
  s.Floor = 9;
  // Close enough to the end for a single step to finish the floor, which the estimate of 1
  // confirms.
  s.FloorProgress = 144.5;
  EXPECT_EQ(AdvTower::Eta(s), 1);
  AdvRng rng(2);
  AdvEvents events = AdvEngine::Step(s, 0, rng);
  EXPECT_EQ(All<AdvEv::Floor>(events), (std::vector<AdvEv::Floor>{{10}}));
  EXPECT_EQ(s.BestFloor, 9);
  // Floor 10 has a boss, so filling its progress reports BossReady instead of moving on.
  s.FloorProgress = 144.9;
  events = AdvEngine::Step(s, 0, rng);
  EXPECT_EQ(All<AdvEv::BossReady>(events), (std::vector<AdvEv::BossReady>{{0}}));
  EXPECT_EQ(s.Floor, 10) << "the floor waits for its boss";
  // No estimate is given while the boss is waiting.
  EXPECT_FALSE(AdvTower::Eta(s));
  // The titles keep naming the floor reached even after the hero leaves the tower.
  s.InTower = false;
  EXPECT_EQ(AdvTower::FloorTitle(s), "탑 10층 · 황금의 층");
  EXPECT_EQ(AdvTower::RankTitle(s), "탑 10층의 들판의 새내기");
  AdvState fresh;
  EXPECT_FALSE(AdvTower::Enter(fresh)) << "not ascended";
  // Without ascension the rank title follows the zone alone and carries no tower prefix.
  fresh.Zone = 2;
  EXPECT_EQ(AdvTower::RankTitle(fresh), "사막의 방랑자");
}

}  // namespace
}  // namespace Pylonar::Play
