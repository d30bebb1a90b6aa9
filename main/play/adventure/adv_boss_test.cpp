// The boss fight simulation, the win chance, and how a fight is prepared and settled.
#include "main/play/adventure/adv_boss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_tower.h"

namespace Pylonar::Play {
namespace {

using AdvBoss::Line;

// The log is kept because these tests read a fight from its lines, and the boss talents stay at 0.
// The generator is built anew from the seed on each call, so equal arguments start equal fights.
BossSim Sim(int heroClass, int level, double strength, int32_t power, uint64_t seed, int zone = 0, int32_t mask = 0) {
  return BossSim(heroClass, level, strength, power, AdvRng(seed), true, zone, mask, {0, 0, 0});
}

// A skill of -2 matches any line, because -1 is already a stored value: the default of
// Line::Skill. The pointer aims into the given vector, so it may be used only while that vector
// lives unchanged. A temporary is fine when the result is merely compared with nullptr in the same
// expression.
const Line* First(const std::vector<Line>& lines, int kind, int skill = -2) {
  for (const auto& l : lines) {
    if (l.Kind == kind && (skill == -2 || l.Skill == skill)) return &l;
  }
  return nullptr;
}

TEST(BossSim, SameSeedSameFight) {
  auto a = Sim(1, 60, 400, 369, 17).RunToEnd();
  auto b = Sim(1, 60, 400, 369, 17).RunToEnd();
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.Lines.empty());
  EXPECT_EQ(a.Lines.back().Kind, a.Won ? 4 : 5);
  EXPECT_EQ(a.TimeMs, a.Lines.back().TimeMs);
  // A neighbouring seed must give another fight. Without this the equality above would also hold
  // for a simulation that ignored its generator.
  EXPECT_NE(a, Sim(1, 60, 400, 369, 18).RunToEnd());
}

TEST(BossSim, TheClockAddsTenthsAsDoubles) {
  // 50 additions of 0.1 stay just below 5.0: the big attack due at 5.0 lands on tick 51, the
  // second skill due at 6.0 on tick 61.
  BossSim sim = Sim(0, 20, 300, 369, 3);
  // Ticking by hand stops the fight in the middle, just before the big attack; RunToEnd later
  // continues from this point instead of starting again.
  for (int i = 0; i < 50; ++i) sim.Tick();
  EXPECT_LT(sim.Time(), 5.0);
  EXPECT_EQ(First(sim.Lines(), 7), nullptr);
  const auto r = sim.RunToEnd();
  ASSERT_NE(First(r.Lines, 7), nullptr);
  EXPECT_EQ(First(r.Lines, 7)->TimeMs, 5100);
  // The rounding does not delay this one: the sum of 35 tenths has reached 3.5, so the log shows
  // 1600 ms between wind-up and attack, not 1500.
  EXPECT_EQ(First(r.Lines, 6)->TimeMs, 3500) << "wind-up 1.5 s before";
  ASSERT_NE(First(r.Lines, 1, 1), nullptr);
  EXPECT_EQ(First(r.Lines, 1, 1)->TimeMs, 6100);
}

TEST(BossSim, DodgeMask) {
  // The mask holds one bit for each big attack. -1 has all bits set and dodges every one; 0 dodges
  // none.
  const auto all = Sim(2, 10, 500, 369, 5, 0, -1).RunToEnd();
  const auto none = Sim(2, 10, 500, 369, 5, 0, 0).RunToEnd();
  std::vector<bool> dodgedAll, dodgedNone;
  for (const auto& l : all.Lines) {
    if (l.Kind == 7) dodgedAll.push_back(l.Flag);
  }
  for (const auto& l : none.Lines) {
    if (l.Kind == 7) dodgedNone.push_back(l.Flag);
  }
  // Both lists must hold something, since the counts below would also agree on empty lists, and
  // the ratio reads the first big attack of each fight.
  ASSERT_FALSE(dodgedAll.empty());
  ASSERT_FALSE(dodgedNone.empty());
  EXPECT_EQ(std::count(dodgedAll.begin(), dodgedAll.end(), true), static_cast<long>(dodgedAll.size()));
  EXPECT_EQ(std::count(dodgedNone.begin(), dodgedNone.end(), true), 0);
  // The same draws up to the first big attack: half damage against three quarters.
  EXPECT_NEAR(First(all.Lines, 7)->Amount / double(First(none.Lines, 7)->Amount), 2.0 / 3, 0.01);

  // Dodging by hand works only during a wind-up, and marks that attack.
  BossSim sim = Sim(2, 10, 500, 369, 5);
  EXPECT_FALSE(sim.Dodge());
  while (!sim.WindingUp()) sim.Tick();
  EXPECT_TRUE(sim.Dodge());
  sim.RunToEnd();
  EXPECT_TRUE(First(sim.Lines(), 7)->Flag);
  // A dodge by hand is written into the same mask the constructor takes: the first big attack is
  // bit 0, so the mask becomes 1.
  EXPECT_EQ(sim.DodgeMask(), 1);
  EXPECT_FALSE(sim.Dodge()) << "the fight is over";
}

TEST(BossSim, ReviveBringsTheGuardBack) {
  struct Case {
    int level;
    double fraction;  // of the maximum health after the revive
  };
  for (const Case c : {Case{50, 0}, Case{80, 0.08}, Case{120, 0.12}}) {
    // Strength 100 against this power loses at all three levels, so the hero falls, is revived,
    // and falls again. That second fall is what lets the count below show that the revive happens
    // only once.
    const auto r = Sim(0, c.level, 100, 33406, 7, 7).RunToEnd();
    EXPECT_FALSE(r.Won);
    const Line* revive = First(r.Lines, 3);
    ASSERT_NE(revive, nullptr) << c.level;
    // The revive is logged as the third skill, counted from 0.
    EXPECT_EQ(revive->Skill, 2);
    if (c.fraction == 0) {
      // HeroHp is logged as a share of the maximum, so a single health point is a tiny positive
      // number that depends on the maximum. Only a range can be checked here.
      EXPECT_GT(revive->HeroHp, 0) << "one health point";
      EXPECT_LT(revive->HeroHp, 0.01);
    } else {
      EXPECT_NEAR(revive->HeroHp, c.fraction, 1e-6) << c.level;
    }
    EXPECT_EQ(std::count_if(r.Lines.begin(), r.Lines.end(), [](const Line& l) { return l.Kind == 3; }), 1);
  }
  EXPECT_EQ(First(Sim(0, 49, 100, 33406, 7, 7).RunToEnd().Lines, 3), nullptr) << "below level 50";
}

TEST(BossSim, ShieldAndEnrage) {
  // Zone 7 has all three traits: the shield rises below half health, the enrage below 30%.
  const auto r = Sim(0, 60, 40000, 33406, 9, 7).RunToEnd();
  const Line* raised = First(r.Lines, 8);
  ASSERT_NE(raised, nullptr);
  EXPECT_LT(raised->BossHp, 0.5);
  EXPECT_NEAR(raised->Shield, 0.2, 1e-6);
  ASSERT_NE(First(r.Lines, 9), nullptr);
  const Line* enraged = First(r.Lines, 10);
  ASSERT_NE(enraged, nullptr);
  EXPECT_LT(enraged->BossHp, 0.3);
  // A hit smaller than the shield leaves the boss's health as it was.
  bool sawShieldedHit = false;
  // Starts at 1 because each line is compared with the one before it. Requiring a shield in both
  // lines leaves out the hit that breaks it, where the rest of the damage could reach the boss's
  // health.
  for (size_t i = 1; i < r.Lines.size(); ++i) {
    const Line& l = r.Lines[i];
    if (l.Kind == 0 && r.Lines[i - 1].Shield > 0 && l.Shield > 0) {
      EXPECT_EQ(l.BossHp, r.Lines[i - 1].BossHp);
      EXPECT_LT(l.Shield, r.Lines[i - 1].Shield);
      sawShieldedHit = true;
    }
  }
  // Without this the loop would pass even if no hit ever met a standing shield.
  EXPECT_TRUE(sawShieldedHit);
}

TEST(BossSim, NoWinnerIsALossAtSixtySeconds) {
  // A hero that cannot be hurt and cannot hurt (its damage is not a number).
  BossSim sim(0, 1, std::numeric_limits<double>::infinity(), 369, AdvRng(1), true, 0, 0, {0, 0, 0});
  const auto r = sim.RunToEnd();
  EXPECT_FALSE(r.Won);
  // The clock is a sum of tenths, so 60 s may be reached a tick late, as with 5.0 above. The range
  // allows that one tick.
  EXPECT_GE(r.TimeMs, 60000);
  EXPECT_LE(r.TimeMs, 60100);
  EXPECT_TRUE(sim.Tick()) << "inert after the end";
}

TEST(AdvBoss, WinChanceIsStable) {
  AdvState s;
  EXPECT_EQ(AdvBoss::WinChance(s), 0) << "no hero";
  s.HeroClass = 0;
  s.HeroLevel = 27;
  s.Steps = 400;
  const double p = AdvBoss::WinChance(s);
  // Level 27 is picked to give a chance strictly between 0 and 1. A repeated 0 or 1 would prove
  // nothing about the seed, while a repeated value in between shows that the same state leads to
  // the same 200 runs.
  EXPECT_GT(p, 0);
  EXPECT_LT(p, 1);
  EXPECT_EQ(AdvBoss::WinChance(s), p);
  s.HeroLevel = 60;
  // Exact comparison works here because every run is won, just as every run is lost in the last
  // case.
  EXPECT_EQ(AdvBoss::WinChance(s), 1);
  s.HeroLevel = 1;
  s.Zone = 7;
  EXPECT_EQ(AdvBoss::WinChance(s), 0);
}

TEST(AdvBoss, StrengthGrowsWithLosses) {
  AdvState s;
  s.HeroClass = 0;
  const double base = AdvBoss::HeroStrength(s);
  EXPECT_DOUBLE_EQ(base, 100);
  s.BossLosses[0] = 1;
  EXPECT_DOUBLE_EQ(AdvBoss::HeroStrength(s), 103);
  s.BossLosses[0] = 9;
  // Each loss adds 3%, but nine losses give 15% and not 27%: the bonus stops at the amount five
  // losses reach.
  EXPECT_DOUBLE_EQ(AdvBoss::HeroStrength(s), 115);
  s.Ascended = true;
  EXPECT_DOUBLE_EQ(AdvBoss::HeroStrength(s), 100) << "the tower counts its own losses";
  s.Floor = 21;
  // Floor 21 looks ahead to the boss on floor 30. Its zone fits 30 / 10 - 1 = 2, just as floor 20
  // gives zone 1 in SettlingATowerBoss.
  EXPECT_EQ(AdvBoss::BossFloor(s), 30);
  EXPECT_EQ(AdvBoss::BossZone(s), 2);
  EXPECT_EQ(AdvBoss::BossPower(s), AdvTower::BossPower(30));
}

AdvState Ready(int zone, int level) {
  AdvState s;
  s.HeroClass = 0;
  s.HeroLevel = level;
  s.Zone = zone;
  s.Stage = 10;
  s.BossReady = true;
  // Zones above 0 start with a hunt running in zone 0, so that the test can see the fight end it;
  // -1 means no hunt.
  s.HuntZone = zone > 0 ? 0 : -1;
  return s;
}

TEST(AdvBoss, SettlingAZoneBoss) {
  struct Case {
    int zone;
    int level;
    bool won;
  };
  for (const Case c : {Case{0, 60, true}, Case{3, 110, true}, Case{7, 150, true}, Case{2, 1, false}}) {
    AdvState s = Ready(c.zone, c.level);
    AdvRng rng(21);
    const auto r = AdvBoss::FightNow(s, 1000, rng);
    ASSERT_TRUE(r) << c.zone;
    EXPECT_EQ(r->Won, c.won);
    EXPECT_EQ(r->Zone, c.zone);
    EXPECT_EQ(s.HuntZone, -1) << "a fight ends the hunt";
    if (c.won) {
      // The reward is sixty kills at stage 9, the last stage before the boss, rounded to a whole
      // number.
      EXPECT_EQ(r->Gold, static_cast<int64_t>(std::nearbyint(AdvEngine::GoldPerKill(c.zone, 9) * 60)));
      EXPECT_EQ(s.Gold, r->Gold);
      EXPECT_EQ(s.Gems, 5);
      EXPECT_FALSE(s.BossReady);
      EXPECT_EQ(s.DexCounts[static_cast<size_t>(120 + c.zone)], 1);
      // The fields are kind, zone, stage and item source, in the order AdvChest::Open reads them.
      EXPECT_EQ(s.Chests, (std::vector<std::array<int32_t, 4>>{{2, c.zone, 10, -1}}));
      EXPECT_EQ(s.EggTimers[static_cast<size_t>(c.zone)], 600);
      EXPECT_EQ(s.Blessing, c.zone);
      // Zone 7 is the last. Winning there sets Ascended and leaves zone and stage alone, while any
      // earlier win moves on to stage 1 of the next zone.
      EXPECT_EQ(s.Zone, c.zone < 7 ? c.zone + 1 : 7);
      EXPECT_EQ(s.Ascended, c.zone == 7);
      EXPECT_EQ(s.Stage, c.zone < 7 ? 1 : 10);
    } else {
      EXPECT_TRUE(s.BossReady);
      // The only losing case is zone 2, hence the fixed index. The boss stays ready and can be
      // tried again ten minutes after the fight.
      EXPECT_EQ(s.BossLosses[2], 1);
      EXPECT_EQ(s.BossRetryAt, 1000 + 600000);
      EXPECT_EQ(s.Gold, 0);
    }
  }
}

TEST(AdvBoss, SettlingNeedsTheSameBoss) {
  AdvState s = Ready(1, 80);
  AdvRng rng(2);
  EXPECT_FALSE(AdvBoss::Prepare(AdvState(), rng)) << "no boss ready";
  auto live = AdvBoss::Prepare(s, rng);
  ASSERT_TRUE(live);
  EXPECT_FALSE(AdvBoss::Finish(s, *live, 0)) << "still running";
  // Live shares the simulation by pointer, so running it here is what lets the next Finish find a
  // result.
  live->Sim->RunToEnd();
  AdvState moved = s;
  moved.Zone = 2;
  EXPECT_FALSE(AdvBoss::Finish(moved, *live, 0));
  // A refused settlement must leave the state untouched, down to the dodge count.
  EXPECT_EQ(moved.BossDodges, 0);
  EXPECT_TRUE(AdvBoss::Finish(s, *live, 0));
  EXPECT_FALSE(AdvBoss::Finish(s, *live, 0)) << "settled once";
}

TEST(AdvBoss, SettlingATowerBoss) {
  AdvState s = Ready(7, 150);
  s.Ascended = true;
  s.Floor = 20;
  s.AscBossLosses = 2;
  AdvRng rng(4);
  const auto live = AdvBoss::Prepare(s, rng);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->Floor, 20);
  // The zone comes from the floor, not from the state, which stands at zone 7.
  EXPECT_EQ(live->Zone, 1);
  live->Sim->RunToEnd();
  ASSERT_TRUE(live->Sim->Won());
  const auto r = AdvBoss::Finish(s, *live, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Floor, 20);
  EXPECT_EQ(r->Gold, static_cast<int64_t>(std::nearbyint(AdvTower::KillGold(20) * 60)));
  EXPECT_TRUE(s.InTower);
  EXPECT_EQ(s.Floor, 21);
  // The two earlier losses are cleared by the win; the lost fight below adds one and keeps the
  // floor.
  EXPECT_EQ(s.AscBossLosses, 0);
  EXPECT_EQ(s.TowerOffers.size(), 3u);

  AdvState weak = Ready(7, 1);
  weak.Ascended = true;
  weak.Floor = 50;
  const auto lost = AdvBoss::FightNow(weak, 5, rng);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->Won);
  EXPECT_EQ(weak.AscBossLosses, 1);
  EXPECT_EQ(weak.BossRetryAt, 600005);
  EXPECT_EQ(weak.Floor, 50);
}

}  // namespace
}  // namespace Pylonar::Play
