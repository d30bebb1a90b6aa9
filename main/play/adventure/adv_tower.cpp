/*
 * Runs the tower that opens to ascended heroes: the strength and rewards of its floors, the
 * fights, the upgrades and the titles. Enter switches a state into the tower, and Fight then pays
 * rewards and fills the current floor. A full floor leads straight to the next one, except that a
 * multiple of ten sets BossReady and waits for FloorCleared. That call advances the floor, settles
 * open upgrade offers and draws new ones. Progress lives in the AdvState passed in, and chance
 * comes from the caller's AdvRng.
 */
#include "main/play/adventure/adv_tower.h"

#include <algorithm>
#include <cmath>

#include "main/base/lang.h"
#include "main/play/adventure/adv_boss.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_rules.h"

namespace Pylonar::Play::AdvTower {

using Base::Lang;

namespace {

std::string RankName(int zone) {
  switch (zone) {
    case 0: return Lang::Tr("들판의 새내기");
    case 1: return Lang::Tr("숲의 탐험가");
    case 2: return Lang::Tr("사막의 방랑자");
    case 3: return Lang::Tr("동굴의 개척자");
    case 4: return Lang::Tr("설원의 용사");
    case 5: return Lang::Tr("화산의 투사");
    case 6: return Lang::Tr("하늘섬의 영웅");
    default: return Lang::Tr("심연의 전설");
  }
}

int32_t CeilInt(double v) { return AdvTrunc(std::ceil(v)); }

}  // namespace

// Floors above 200 keep the power of floor 200, which also stops the growth of the rewards
// computed from it.
int32_t FloorPower(int floor) { return AdvData::FloorPower()[static_cast<size_t>(std::clamp(floor, 1, 200))]; }

// The kind changes every ten floors: 1..10 are kind 0, 51..60 kind 5, and 61 starts again at 0.
// Adding 6 keeps the result non-negative for floors below 1.
int FloorKind(int floor) { return ((floor - 1) / 10 % 6 + 6) % 6; }

// Unlike the kind, the zone changes with each floor: 1 gives 0, 8 gives 7, and 9 is back at 0.
int FloorZone(int floor) { return floor >= 2 ? (floor - 1) % 8 : 0; }

// Boss floors walk through the zones in order: 10 gives 0, 40 gives 3, 80 gives 7 and 90 gives 0
// again.
int BossZoneOf(int floor) { return std::max(floor / 10 - 1, 0) % 8; }

// A multiple of ten is its own milestone: 40 stays 40, 41 gives 50.
int NextMilestone(int floor) { return (floor + 9) / 10 * 10; }

int32_t BossPower(int floor) {
  // One scale per ten floors: floor 40 reads index 3, and from floor 200 on it stays at 19.
  const double scale = AdvData::FloorBossScale[static_cast<size_t>(std::min(20, std::max(1, floor / 10)) - 1)];
  return AdvRound(FloorPower(floor) * scale * (FloorKind(floor) == 5 ? 1.1 : 1));
}

// Floor 1 pays the base amount, and higher floors pay in proportion to their power. KillGold works
// the same way.
double KillExp(int floor) {
  return AdvEngine::ExpPerKill(7, 9) * FloorPower(floor) / AdvData::FloorPower()[1];
}

double KillGold(int floor) {
  return AdvEngine::GoldPerKill(7, 9) * FloorPower(floor) / AdvData::FloorPower()[1];
}

// Kinds 3 and 4 fill more slowly; at 0.8 a floor takes about 1.25 times as many fights.
double ProgressFactor(int floor) {
  const int kind = FloorKind(floor);
  return kind == 3 ? 0.8 : kind == 4 ? 0.85 : 1;
}

// Both tables are flat pairs of bonus kind and amount. An upgrade counts once per level, a
// legendary once if its bit is set: TowerLegends 0x81 means numbers 0 and 7.
int Bonus(const AdvState& s, int kind) {
  int sum = 0;
  for (size_t i = 0; i < AdvState::TowerUpgradeCount; ++i) {
    if (AdvData::TowerUpgradeBonus[i * 2] == kind) sum += s.TowerUpgrades[i] * AdvData::TowerUpgradeBonus[i * 2 + 1];
  }
  for (size_t t = 0; t < 8; ++t) {
    if ((s.TowerLegends >> t & 1) != 0 && AdvData::TowerLegendBonus[t * 2] == kind) {
      sum += AdvData::TowerLegendBonus[t * 2 + 1];
    }
  }
  return sum;
}

bool Enter(AdvState& s) {
  if (!s.Ascended) return false;
  s.InTower = true;
  // Entering ends a running hunt, while Floor and FloorProgress stay, so the climb resumes where
  // it stopped.
  s.HuntZone = -1;
  s.HuntSteps = 0;
  return true;
}

namespace {

double FloorSpeed(const AdvState& s, int floor) {
  return AdvEngine::SpeedFactor(static_cast<double>(AdvEngine::PowerOf(s)) / FloorPower(floor));
}

}  // namespace

// The floor's kind d favours one reward: 0 doubles gold, 1 experience and 2 the shiny chance, 3
// passes 1.5 to Drop, and 4 gives 5 gems for a full floor instead of 2.
void Fight(AdvState& s, int kind, AdvRng& rng, AdvEvents& events) {
  const int c = s.Floor;
  const int d = FloorKind(c);
  const int m = AdvEngine::PickMonster(s, FloorZone(c), 9, rng);
  const auto& shinies = AdvData::ShinyBases;
  const auto at = std::find(shinies.begin(), shinies.end(), m);
  const int si = at == shinies.end() ? -1 : static_cast<int>(at - shinies.begin());
  // Without a bonus the chance is 100 * 0.02 / 100 = 2%, or 4% on floors of kind 2. Monsters not
  // in ShinyBases skip the draw, so the count of random numbers used varies.
  const bool shiny =
      si >= 0 && rng.NextDouble() < (AdvEngine::Bonus(s, 3) + 100) * 0.02 / 100 * (d == 2 ? 2 : 1);
  auto& dex = s.DexCounts;
  if (dex[static_cast<size_t>(m)] == 0) events.emplace_back(AdvEv::NewMon{m});
  dex[static_cast<size_t>(m)] = AdvAdd(dex[static_cast<size_t>(m)], 1);
  if (shiny) {
    // Shiny counts start at index 128, in the order of ShinyBases. A shiny monster also counts as
    // its normal form above.
    const int e = 128 + si;
    if (dex[static_cast<size_t>(e)] == 0) events.emplace_back(AdvEv::Shiny{e});
    dex[static_cast<size_t>(e)] = AdvAdd(dex[static_cast<size_t>(e)], 1);
  }
  s.PrevMonster = s.LastMonster;
  s.PrevShiny = s.LastShiny;
  s.LastMonster = m;
  s.LastShiny = shiny;
  s.Kills += 1;
  const double l = shiny ? 3 : 1;
  s.Exp += (AdvEngine::Bonus(s, 1) + 100) * (KillExp(c) * l * (d == 1 ? 2 : 1)) / 100;
  s.Gold += AdvRound((AdvEngine::Bonus(s, 0) + 100) * (KillGold(c) * l * (d == 0 ? 2 : 1)) / 100);
  AdvEngine::Drop(s, kind, l, d == 3 ? 1.5 : 1, rng, &events);
  AdvEngine::LevelUps(s, &events);
  // While a boss waits, fights still pay experience, gold and drops, but the floor fills no
  // further.
  if (s.BossReady) return;
  s.FloorProgress += ProgressFactor(c) * FloorSpeed(s, c) * (AdvEngine::Bonus(s, 15) + 100) / 100;
  if (s.FloorProgress < FloorLength) return;
  // Progress beyond the floor's length is dropped, so one fight completes at most one floor.
  s.FloorProgress = 0;
  s.Gems = AdvAdd(s.Gems, d == 4 ? 5 : 2);
  s.Gold += AdvRound(KillGold(c) * 20);
  AdvEngine::RollGear(s, kind, rng, 2, &events);
  if (c % 10 != 0) {
    s.BestFloor = std::max(s.BestFloor, c);
    s.Floor = c + 1;
    events.emplace_back(AdvEv::Floor{c + 1});
  } else {
    // Floor stays at c here; only FloorCleared moves past a boss floor.
    s.BossReady = true;
    s.BossToastShown = false;
    events.emplace_back(AdvEv::BossReady{BossZoneOf(c)});
  }
}

int32_t FloorCleared(AdvState& s, int kind, AdvRng& rng, int b) {
  const int32_t gold = AdvRound(KillGold(b) * 60);
  s.Gold += gold;
  s.Gems = AdvAdd(s.Gems, 5 + AdvEngine::Bonus(s, 2) + (FloorKind(b) == 5 ? 10 : 0));
  AdvEngine::RollGear(s, kind, rng, 3, nullptr);
  s.AscBossLosses = 0;
  s.BossReady = false;
  s.BossRetryAt = 0;
  s.BestFloor = std::max(s.BestFloor, b);
  AdvPets::StartTowerEgg(s, b);
  s.Floor = b + 1;
  // Offers left from the previous boss are used up before they are replaced, so no upgrade is
  // lost. Buying first also lets PickOffers see the new level and leave out an upgrade that just
  // reached its maximum.
  if (!s.TowerOffers.empty()) Buy(s, Preferred(s.TowerOffers));
  s.TowerOffers = PickOffers(rng, s.TowerUpgrades);
  return gold;
}

// Each legendary not yet owned is equally likely; -1 means all eight are owned. The bit is not set
// here.
int PickLegend(const AdvState& s, AdvRng& rng) {
  std::array<int, 8> open{};
  int n = 0;
  for (int t = 0; t < 8; ++t) {
    if ((s.TowerLegends >> t & 1) == 0) open[static_cast<size_t>(n++)] = t;
  }
  if (n == 0) return -1;
  return open[static_cast<size_t>(rng.NextInt(n))];
}

std::vector<int32_t> PickOffers(AdvRng& rng, const std::array<int32_t, AdvState::TowerUpgradeCount>& levels) {
  std::vector<int32_t> candidates;
  for (int i = 0; i < AdvState::TowerUpgradeCount; ++i) {
    if (levels[static_cast<size_t>(i)] < MaxUpgradeLevel) candidates.push_back(i);
  }
  std::vector<int32_t> offers;
  const size_t n = std::min<size_t>(3, candidates.size());
  for (size_t k = 0; k < n; ++k) {
    const auto at = static_cast<size_t>(rng.NextInt(static_cast<int32_t>(candidates.size())));
    offers.push_back(candidates[at]);
    // Removing the drawn entry keeps the offers distinct. With fewer than three upgrades below the
    // maximum, the list is shorter or empty.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return offers;
}

int Preferred(const std::vector<int32_t>& offers) {
  for (int32_t u : AdvData::UpgradePreference) {
    if (std::find(offers.begin(), offers.end(), u) != offers.end()) return u;
  }
  // Buy refuses -1, so the result can be passed on unchecked.
  return -1;
}

bool Buy(AdvState& s, int upgrade) {
  if (upgrade < 0 || upgrade >= AdvState::TowerUpgradeCount) return false;
  if (std::find(s.TowerOffers.begin(), s.TowerOffers.end(), upgrade) == s.TowerOffers.end()) return false;
  auto& level = s.TowerUpgrades[static_cast<size_t>(upgrade)];
  if (level >= MaxUpgradeLevel) return false;
  level += 1;
  // One purchase uses up the whole offer; a refused one leaves the state unchanged.
  s.TowerOffers.clear();
  return true;
}

std::optional<int32_t> Eta(const AdvState& s) {
  if (s.BossReady || !s.InTower) return std::nullopt;
  // Same formula as in Fight, with each step counted as two fights. On a kind 3 floor at speed 1
  // without bonus that is 1.6, so 10 missing points give 6.25, rounded up to 7.
  const double perStep =
      ProgressFactor(s.Floor) * 2 * FloorSpeed(s, s.Floor) * (100 + AdvEngine::Bonus(s, 15)) / 100;
  return std::max(1, CeilInt(std::max(0.0, FloorLength - s.FloorProgress) / perStep));
}

std::string FloorKindName(int kind) {
  switch (((kind % 6) + 6) % 6) {
    case 0: return Lang::Tr("황금의 층");
    case 1: return Lang::Tr("지혜의 층");
    case 2: return Lang::Tr("반짝임의 층");
    case 3: return Lang::Tr("보물의 층");
    case 4: return Lang::Tr("보석의 층");
    default: return Lang::Tr("수호자의 층");
  }
}

std::string FloorTitle(const AdvState& s) {
  return Lang::TrFormat("탑 {0}층", static_cast<int64_t>(s.Floor)) + " · " + FloorKindName(FloorKind(s.Floor));
}

std::string RankTitle(const AdvState& s) {
  // The title follows the boss zone; ascended heroes get their tower floor put in front of it.
  const std::string title = RankName(AdvBoss::BossZone(s));
  if (!s.Ascended) return title;
  return Lang::TrFormat("탑 {0}층의 {1}", static_cast<int64_t>(AdvBoss::BossFloor(s)), title);
}

}  // namespace Pylonar::Play::AdvTower
