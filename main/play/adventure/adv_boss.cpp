#include "main/play/adventure/adv_boss.h"

#include <algorithm>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_tower.h"

namespace Pylonar::Play {

namespace {

constexpr double BossAttackFactor = 20.0, BossDefenceFactor = 9.0, BossHealthFactor = 120.0;
constexpr double BossAttackGap = 1.5, BossSpread = 0.14;
constexpr double FightLimit = 60;

double Base(double a, double d) { return a * a / (a + d); }

float Fraction(double v, double max) {
  const double f = max > 0 ? v / max : 0;
  return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

}  // namespace

BossSim::BossSim(int heroClass, int level, double heroStrength, int32_t bossPower, AdvRng rng, bool keepLog,
                 int bossZone, int32_t dodgeMask, std::array<int, 3> bossTalents)
    : heroClass_(std::clamp(heroClass, 0, 2)),
      stats_(AdvData::ClassStats[static_cast<size_t>(heroClass_)]),
      traits_(AdvData::BossTraits[static_cast<size_t>(std::clamp(bossZone, 0, 7))]),
      rng_(rng),
      keepLog_(keepLog),
      talents_(bossTalents),
      dodgeMask_(dodgeMask) {
  const int c = heroClass_;
  a1_ = AdvSkills::ValueA(c, 0, level);
  a2_ = level >= 20 ? AdvSkills::ValueA(c, 1, level) : 0;
  a3_ = level >= 50 ? AdvSkills::ValueA(c, 2, level) : 0;
  b2_ = level >= 20 ? AdvSkills::ValueB(c, 1, level) : 0;
  if (c == 2 && level >= 50) {
    const double boost = (AdvSkills::ValueB(2, 2, level) + 100) / 100;
    a1_ *= boost;
    a2_ *= boost;
  }
  guard_ = c == 0 ? a1_ : 0.6;
  interval1_ = c == 0 ? AdvSkills::ValueB(0, 0, level) : c == 1 ? 6.0 : 7.0;
  if (level >= 20) {
    interval2_ = 10.0;
    next2_ = 6.0;
  }
  if (c == 2 && level >= 50) {
    interval3_ = 30.0;
    next3_ = 15.0;
  }
  revive_ = c == 0 && level >= 50;
  crit_ = stats_[4] + (c == 1 && level >= 50 ? a3_ : 0);
  if ((traits_ & 1) != 0) nextBig_ = 5.0;
  shieldSpent_ = (traits_ & 2) == 0;
  const double x = heroStrength / 100;
  heroAtk_ = x * stats_[0];
  heroDef_ = x * stats_[1];
  heroMax_ = x * stats_[2] * stats_[7];
  const double u = rng_.NextDouble();
  const double y = bossPower / 100.0 * ((1 - BossSpread) + u * (BossSpread * 2));
  bossAtk_ = y * BossAttackFactor;
  bossDef_ = y * BossDefenceFactor;
  bossMax_ = y * BossHealthFactor;
  heroHp_ = heroMax_;
  bossHp_ = bossMax_;
}

void BossSim::Log(int kind, double amount, int skill, bool flag) {
  if (!keepLog_) return;
  lines_.push_back({AdvRound(t_ * 1000), kind, AdvRound(amount), skill, flag, Fraction(heroHp_, heroMax_),
                    Fraction(bossHp_, bossMax_), Fraction(shield_, bossMax_)});
}

BossSim::Roll BossSim::HeroDamage(double k) {
  if (t_ < buffUntil_) k = (talents_[0] + 100) * k / 100;
  const double u = rng_.NextDouble();
  double damage = (u * 0.2 + 0.9) * Base(heroAtk_, bossDef_) * k;
  const bool crit = rng_.NextDouble() < crit_;
  if (crit) damage *= stats_[5];
  return {damage, crit};
}

void BossSim::HitBoss(double g) {
  if (shield_ > 0) {
    const double s = (heroClass_ == 1 ? 1.5 : 1.0) * (talents_[1] + 100) / 100;
    if (shield_ > g * s) {
      shield_ -= g * s;
      return;
    }
    bossHp_ -= g - shield_ / s;
    shield_ = 0;
    Log(9, 0, -1, false);
    return;
  }
  bossHp_ -= g;
}

void BossSim::HeroHit(double k, int kind, int skill) {
  const Roll r = HeroDamage(k);
  HitBoss(r.Damage);
  Log(kind, r.Damage, skill, r.Crit);
}

double BossSim::BossDamage(bool big) {
  const double u = rng_.NextDouble();
  double damage = (u * 0.3 + 0.85) * Base(bossAtk_, heroDef_);
  if (big) damage *= 2.6;
  damage *= stats_[6];
  if (enraged_) damage = (damage * 1.1) * (100 - talents_[2]) / 100;
  if (t_ < guardUntil_) damage *= guard_;
  return damage;
}

void BossSim::SkillOne() {
  switch (heroClass_) {
    case 0:
      guardUntil_ = t_ + 3.0;
      Log(1, 0, 0, false);
      break;
    case 1: {
      const int32_t n = AdvTrunc(a1_);
      double sum = 0;
      bool anyCrit = false;
      for (int32_t i = 0; i < n; ++i) {
        const Roll r = HeroDamage(0.6);
        sum += r.Damage;
        anyCrit = anyCrit || r.Crit;
      }
      HitBoss(sum);
      Log(1, sum, 0, anyCrit);
      break;
    }
    default:
      HeroHit(a1_, 1, 0);
      break;
  }
}

void BossSim::SkillTwo() {
  switch (heroClass_) {
    case 0:
      HeroHit(a2_, 1, 1);
      break;
    case 1:
      burnUntil_ = t_ + a2_;
      Log(1, 0, 1, false);
      break;
    default: {
      const Roll r = HeroDamage(a2_);
      HitBoss(r.Damage);
      slowUntil_ = t_ + b2_;
      Log(1, r.Damage, 1, r.Crit);
      break;
    }
  }
}

void BossSim::WindUp() {
  windUp_ = true;
  Log(6, bigCount_, -1, false);
  if (heroClass_ == 0 && guardUntil_ < nextBig_) {
    guardUntil_ = nextBig_ + 0.3;
    next1_ = t_ + interval1_;
    Log(1, 0, 0, false);
  }
}

void BossSim::BigAttack() {
  double damage = BossDamage(true);
  const bool dodged = dodgeMask_ == -1 || (bigCount_ < 32 && (static_cast<uint32_t>(dodgeMask_) >> bigCount_ & 1u) != 0);
  if (talents_[0] > 0 && (dodged || t_ < guardUntil_)) buffUntil_ = t_ + 5.0;
  damage *= dodged ? 0.5 : 0.75;
  heroHp_ -= damage;
  Log(7, damage, -1, dodged);
  nextBig_ += 9.0;
  bigCount_ += 1;
  windUp_ = false;
  Revive();
}

void BossSim::BossAttack() {
  const double slow = t_ < slowUntil_ ? (enraged_ ? 1.6 : 1.3) : 1.0;
  nextBoss_ += slow * BossAttackGap * (enraged_ ? 0.7 : 1.0);
  const double damage = BossDamage(false);
  heroHp_ -= damage;
  Log(2, damage, -1, false);
  Revive();
}

void BossSim::Revive() {
  if (heroHp_ > 0 || !revive_) return;
  revive_ = false;
  heroHp_ = a3_ > 0 ? a3_ * heroMax_ : 1.0;
  Log(3, 0, 2, false);
}

void BossSim::End(bool won) {
  Log(won ? 4 : 5, 0, -1, false);
  ended_ = true;
  won_ = won;
}

bool BossSim::Tick() {
  if (ended_) return true;
  t_ += 0.1;
  if (shield_ > 0 && t_ >= shieldExpiry_) {
    shield_ = 0;
    Log(9, 0, -1, false);
  }
  if (t_ >= nextHero_) {
    nextHero_ += 1 / stats_[3];
    HeroHit(1.0, 0, -1);
  }
  if (t_ >= next1_) {
    next1_ += interval1_;
    SkillOne();
  }
  if (t_ >= next2_) {
    next2_ += interval2_;
    SkillTwo();
  }
  if (t_ >= next3_) {
    next3_ += interval3_;
    HeroHit(a3_, 1, 2);
  }
  if (t_ < burnUntil_) bossHp_ -= heroAtk_ * 0.3 * 0.1;
  if (!shieldSpent_ && bossHp_ > 0 && bossHp_ < bossMax_ * 0.5) {
    shieldSpent_ = true;
    shield_ = bossMax_ * 0.2;
    shieldExpiry_ = t_ + 8;
    Log(8, 0, -1, false);
  }
  if (bossHp_ <= 0) {
    End(true);
    return true;
  }
  if (!enraged_ && (traits_ & 4) != 0 && bossHp_ < bossMax_ * 0.3) {
    enraged_ = true;
    Log(10, 0, -1, false);
  }
  if (!windUp_ && t_ >= nextBig_ - 1.5) WindUp();
  if (t_ >= nextBig_) BigAttack();
  if (t_ >= nextBoss_) BossAttack();
  if (heroHp_ <= 0 || t_ >= FightLimit) {
    End(false);
    return true;
  }
  return false;
}

AdvBoss::FightResult BossSim::RunToEnd() {
  while (!Tick()) {
  }
  return *Result();
}

std::optional<AdvBoss::FightResult> BossSim::Result() const {
  if (!ended_) return std::nullopt;
  return AdvBoss::FightResult{won_, AdvRound(t_ * 1000), lines_};
}

bool BossSim::Dodge() {
  if (!windUp_ || ended_) return false;
  if (bigCount_ < 32) dodgeMask_ = static_cast<int32_t>(static_cast<uint32_t>(dodgeMask_) | (1u << bigCount_));
  return true;
}

namespace AdvBoss {

namespace {

constexpr int64_t RetryMs = AdvState::RetryWaitMs;

int Dodged(const FightResult& f) {
  return static_cast<int>(std::count_if(f.Lines.begin(), f.Lines.end(), [](const Line& l) { return l.Kind == 7 && l.Flag; }));
}

std::optional<BossResult> FinishTower(AdvState& s, const Live& live, const FightResult& fight, int64_t nowMs) {
  if (!s.BossReady || !s.Ascended || s.Floor != live.Floor || s.HeroClass < 0) return std::nullopt;
  s.BossDodges = AdvAdd(s.BossDodges, Dodged(fight));
  s.InTower = true;
  s.HuntZone = -1;
  s.HuntSteps = 0;
  BossResult r{fight, live.Zone, std::nullopt, 0, fight.Won, live.Floor};
  if (fight.Won) {
    r.Gold = AdvTower::FloorCleared(s, -1, live.Sim->Generator(), live.Floor);
  } else {
    s.AscBossLosses = AdvAdd(s.AscBossLosses, 1);
    s.BossRetryAt = nowMs + RetryMs;
  }
  return r;
}

}  // namespace

double HeroStrength(const AdvState& s) {
  const int losses = s.Ascended ? s.AscBossLosses : s.BossLosses[static_cast<size_t>(std::clamp(s.Zone, 0, 7))];
  const int m = std::clamp(losses, 0, 5);
  return (AdvEngine::Bonus(s, 8) + 100) * ((m * 0.03 + 1) * static_cast<double>(AdvEngine::PowerOf(s))) / 100;
}

int BossFloor(const AdvState& s) { return s.Ascended ? AdvTower::NextMilestone(s.Floor) : 0; }

int BossZone(const AdvState& s) { return s.Ascended ? AdvTower::BossZoneOf(BossFloor(s)) : std::clamp(s.Zone, 0, 7); }

int32_t BossPower(const AdvState& s) {
  return s.Ascended ? AdvTower::BossPower(BossFloor(s)) : AdvEngine::ZoneBossPower(s.Zone);
}

double WinChance(const AdvState& s) {
  if (s.HeroClass < 0) return 0;
  AdvRng rng(static_cast<uint64_t>(s.Steps * 31 + s.Zone));
  const double strength = HeroStrength(s);
  const int32_t power = BossPower(s);
  const int zone = BossZone(s);
  const auto talents = AdvTalent::BossBonuses(s);
  int won = 0;
  for (int i = 0; i < WinChanceRuns; ++i) {
    BossSim sim(s.HeroClass, s.HeroLevel, strength, power, rng, false, zone, 0, talents);
    while (!sim.Tick()) {
    }
    won += sim.Won() ? 1 : 0;
    rng = sim.Generator();
  }
  return won / static_cast<double>(WinChanceRuns);
}

std::optional<Live> Prepare(const AdvState& s, const AdvRng& rng) {
  if (!s.BossReady || s.HeroClass < 0) return std::nullopt;
  const int floor = s.Ascended ? s.Floor : 0;
  const int zone = s.Ascended ? AdvTower::BossZoneOf(s.Floor) : std::clamp(s.Zone, 0, 7);
  const int32_t power = s.Ascended ? AdvTower::BossPower(s.Floor) : AdvEngine::ZoneBossPower(s.Zone);
  auto sim = std::make_shared<BossSim>(s.HeroClass, s.HeroLevel, HeroStrength(s), power, rng, true, zone, 0,
                                       AdvTalent::BossBonuses(s));
  return Live{std::move(sim), zone, s.HeroClass, s.HeroLevel, floor};
}

std::optional<BossResult> Finish(AdvState& s, const Live& live, int64_t nowMs) {
  if (!live.Sim) return std::nullopt;
  const auto fight = live.Sim->Result();
  if (!fight) return std::nullopt;
  if (live.Floor > 0) return FinishTower(s, live, *fight, nowMs);
  if (!s.BossReady || live.Zone != s.Zone || s.HeroClass < 0) return std::nullopt;
  const int zone = live.Zone;
  s.BossDodges = AdvAdd(s.BossDodges, Dodged(*fight));
  s.HuntZone = -1;
  s.HuntSteps = 0;
  BossResult r{*fight, zone, std::nullopt, 0, fight->Won, 0};
  if (fight->Won) {
    auto& wins = s.DexCounts[static_cast<size_t>(120 + zone)];
    wins = AdvAdd(wins, 1);
    AdvChestAdd(s, 2, zone, 10, -1);
    r.Gold = AdvRound(AdvEngine::GoldPerKill(zone, 9) * 60);
    s.Gold += r.Gold;
    s.Gems = AdvAdd(s.Gems, AdvEngine::Bonus(s, 2) + 5);
    s.BossReady = false;
    s.BossRetryAt = 0;
    AdvPets::StartEgg(s, zone);
    if (s.Blessing < 0) s.Blessing = s.ZoneBlessing = zone;
    if (zone < 7) {
      s.Zone = zone + 1;
      s.Stage = 1;
      s.StageProgress = 0;
      s.FlagsReached = 0;
      s.EliteMet = false;
    } else {
      s.Ascended = true;
    }
  } else {
    auto& losses = s.BossLosses[static_cast<size_t>(zone)];
    losses = AdvAdd(losses, 1);
    s.BossRetryAt = nowMs + RetryMs;
  }
  return r;
}

std::optional<BossResult> FightNow(AdvState& s, int64_t nowMs, AdvRng& rng) {
  const auto live = Prepare(s, rng);
  if (!live) return std::nullopt;
  live->Sim->RunToEnd();
  auto result = Finish(s, *live, nowMs);
  rng = live->Sim->Generator();
  return result;
}

}  // namespace AdvBoss
}  // namespace Pylonar::Play
