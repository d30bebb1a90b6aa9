// Boss fights: a simulation in ticks of 0.1 s with the hero's attacks and three class skills on
// timers, the boss's ordinary and big attacks, a shield, an enrage, a revive and a limit of
// 60 s. The same simulation estimates the win chance (200 silent runs from a seed taken from
// the state), plays a watched fight tick by tick, and settles a fight at once. AdvBoss
// prepares a fight from the state and settles its result into the state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "main/play/adventure/adv_rng.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

namespace AdvBoss {

// One entry of the fight log. Kind: 0 hero attack, 1 skill used, 2 boss attack, 3 revive, 4 won,
// 5 lost, 6 big attack wind-up, 7 big attack, 8 shield raised, 9 shield gone, 10 enrage.
struct Line {
  int32_t TimeMs = 0;
  int32_t Kind = 0;
  int32_t Amount = 0;
  int32_t Skill = -1;
  bool Flag = false;  // critical (kinds 0 and 1), dodged (kind 7)
  float HeroHp = 0;
  float BossHp = 0;
  float Shield = 0;
  bool operator==(const Line&) const = default;
};

struct FightResult {
  bool Won = false;
  int32_t TimeMs = 0;
  std::vector<Line> Lines;
  bool operator==(const FightResult&) const = default;
};

}  // namespace AdvBoss

class BossSim {
 public:
  // The boss talents are the hero's talent values of kinds 2, 3 and 4. The simulation owns its
  // generator; Generator() hands back the state it has reached.
  BossSim(int heroClass, int level, double heroStrength, int32_t bossPower, AdvRng rng, bool keepLog, int bossZone,
          int32_t dodgeMask, std::array<int, 3> bossTalents);

  // One tick of 0.1 s; true once the fight has ended (then further ticks do nothing).
  bool Tick();
  AdvBoss::FightResult RunToEnd();
  std::optional<AdvBoss::FightResult> Result() const;
  // The log; empty when the fight keeps none.
  const std::vector<AdvBoss::Line>& Lines() const { return lines_; }
  // Dodges the big attack that is winding up; false when none is.
  bool Dodge();

  AdvRng& Generator() { return rng_; }
  double Time() const { return t_; }
  bool Ended() const { return ended_; }
  bool Won() const { return won_; }
  bool WindingUp() const { return windUp_; }
  int32_t DodgeMask() const { return dodgeMask_; }

 private:
  struct Roll {
    double Damage;
    bool Crit;
  };
  Roll HeroDamage(double k);
  void HitBoss(double g);
  void HeroHit(double k, int kind, int skill);
  double BossDamage(bool big);
  void SkillOne();
  void SkillTwo();
  void WindUp();
  void BigAttack();
  void BossAttack();
  void Revive();
  void End(bool won);
  void Log(int kind, double amount, int skill, bool flag);

  int heroClass_;
  std::array<double, 8> stats_;
  int traits_;
  AdvRng rng_;
  bool keepLog_;
  std::vector<AdvBoss::Line> lines_;
  std::array<int, 3> talents_;
  int32_t dodgeMask_;

  double heroAtk_ = 0, heroDef_ = 0, heroHp_ = 0, heroMax_ = 0, crit_ = 0;
  double a1_ = 0, a2_ = 0, a3_ = 0, b2_ = 0, guard_ = 0;
  double interval1_ = 0, interval2_ = 0, interval3_ = 0;
  bool revive_ = false;
  double bossAtk_ = 0, bossDef_ = 0, bossHp_ = 0, bossMax_ = 0, shield_ = 0, shieldExpiry_ = -1;
  bool enraged_ = false;
  int bigCount_ = 0;
  double t_ = 0, nextHero_ = 0.6, next1_ = 3.0, next2_ = 1e9, next3_ = 1e9, nextBoss_ = 1.2, nextBig_ = 1e9;
  double guardUntil_ = -1, slowUntil_ = -1, burnUntil_ = -1, buffUntil_ = -1;
  bool windUp_ = false, shieldSpent_ = true, ended_ = false, won_ = false;
};

namespace AdvBoss {

// A prepared fight. A tower boss (Floor above 0) settles with the simulation's own generator.
struct Live {
  std::shared_ptr<BossSim> Sim;
  int32_t Zone = 0;
  int32_t HeroClass = 0;
  int32_t Level = 0;
  int32_t Floor = 0;
  bool operator==(const Live& o) const {
    return Sim == o.Sim && Zone == o.Zone && HeroClass == o.HeroClass && Level == o.Level && Floor == o.Floor;
  }
};

struct BossResult {
  FightResult Fight;
  int32_t Zone = 0;
  std::optional<Item> Reward;  // never set by these rules
  int64_t Gold = 0;
  bool Won = false;
  int32_t Floor = 0;
  bool operator==(const BossResult&) const = default;
};

inline constexpr int WinChanceRuns = 200;

double HeroStrength(const AdvState& s);
int BossZone(const AdvState& s);
int BossFloor(const AdvState& s);
int32_t BossPower(const AdvState& s);
double WinChance(const AdvState& s);
// None unless a boss is ready and a hero exists. The simulation starts from `rng`, which the
// call leaves as it was.
std::optional<Live> Prepare(const AdvState& s, const AdvRng& rng);
// None while the fight runs, or when the state has moved on from its boss.
std::optional<BossResult> Finish(AdvState& s, const Live& live, int64_t nowMs);
// Prepares, runs and settles a fight with `rng` itself.
std::optional<BossResult> FightNow(AdvState& s, int64_t nowMs, AdvRng& rng);

}  // namespace AdvBoss
}  // namespace Pylonar::Play
