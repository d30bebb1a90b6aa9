/*
 * Advances the adventure by one step. Step runs the step's fights, then the hunt counter, then egg
 * hatching, and gathers what happened as events in order. A fight outside the tower picks a
 * monster, counts it, pays experience and gold, rolls drops, raises levels and only then moves the
 * stage, so stage speed already sees the new level and gear. Rolled items end in EquipIfBetter,
 * whichever roll made them. Results depend on the order and number of generator draws, so moving,
 * adding or skipping a draw changes the later outcomes of a seed.
 */
#include "main/play/adventure/adv_engine.h"

#include <algorithm>
#include <bit>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_tower.h"

namespace Pylonar::Play {

namespace {

std::string I(int64_t v) { return std::to_string(v); }

// std::visit needs an overload for each alternative of AdvEvent, so a new event type without one
// here fails to compile.
struct EventPrinter {
  std::string operator()(const AdvEv::Level& e) const { return "Level{Value=" + I(e.Value) + "}"; }
  std::string operator()(const AdvEv::Gear& e) const { return "Gear{Worn=" + e.Worn.Printed() + "}"; }
  std::string operator()(const AdvEv::NewMon& e) const { return "NewMon{Entry=" + I(e.Entry) + "}"; }
  std::string operator()(const AdvEv::Shiny& e) const { return "Shiny{Entry=" + I(e.Entry) + "}"; }
  std::string operator()(const AdvEv::Flag& e) const { return "Flag{Reached=" + I(e.Reached) + "}"; }
  std::string operator()(const AdvEv::Elite&) const { return "Elite{}"; }
  std::string operator()(const AdvEv::Stage& e) const { return "Stage{Value=" + I(e.Value) + "}"; }
  std::string operator()(const AdvEv::BossReady& e) const { return "BossReady{Zone=" + I(e.Zone) + "}"; }
  std::string operator()(const AdvEv::HuntElite& e) const { return "HuntElite{Zone=" + I(e.Zone) + "}"; }
  std::string operator()(const AdvEv::Piece& e) const {
    return "Piece{Zone=" + I(e.Zone) + ", Index=" + I(e.Index) + "}";
  }
  std::string operator()(const AdvEv::Legend& e) const { return "Legend{Index=" + I(e.Index) + "}"; }
  std::string operator()(const AdvEv::Floor& e) const { return "Floor{Value=" + I(e.Value) + "}"; }
  std::string operator()(const AdvEv::TowerLegend& e) const { return "TowerLegend{Index=" + I(e.Index) + "}"; }
  std::string operator()(const AdvEv::Hatch& e) const { return "Hatch{Pet=" + I(e.Pet) + "}"; }
};

int ClampZone(int zone) { return std::clamp(zone, 0, 7); }

// A null list is allowed and drops the event, which lets callers roll gear without collecting
// reports.
void Emit(AdvEvents* events, AdvEvent e) {
  if (events) events->push_back(std::move(e));
}

int ShinyIndexOf(int monster) {
  const auto& list = AdvData::ShinyBases;
  const auto it = std::find(list.begin(), list.end(), monster);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void Count(int32_t& counter) { counter = AdvAdd(counter, 1); }

// Puts an item into its slot when it is strictly stronger; true when it was worn.
bool EquipIfBetter(AdvState& s, const Item& item) {
  // Weapons have one place per weapon kind, so a weapon of another class never displaces the
  // hero's own; other items share one place per slot.
  auto& place = item.Slot == 0 ? s.Weapons[static_cast<size_t>(item.Kind)] : s.Gear[static_cast<size_t>(item.Slot)];
  // An empty place takes whatever comes; on equal power the old item stays.
  if (place && place->Power >= item.Power) return false;
  place = item;
  return true;
}

}  // namespace

std::string Printed(const AdvEvent& e) { return std::visit(EventPrinter{}, e); }

namespace AdvEngine {

int32_t EnemyPower(int zone, int stage) {
  return AdvData::EnemyPower[static_cast<size_t>(ClampZone(zone))][static_cast<size_t>(std::clamp(stage, 0, 10))];
}

// Each stage adds 5% of the zone's base: with a base of 10, stage 2 pays 1.1 * 10 = 11. The stage
// is not clamped here.
double ExpPerKill(int zone, int stage) { return (stage * 0.05 + 1) * AdvData::ExpBase[static_cast<size_t>(ClampZone(zone))]; }

double GoldPerKill(int zone, int stage) {
  return (stage * 0.05 + 1) * AdvData::GoldBase[static_cast<size_t>(ClampZone(zone))];
}

// Grows from 2 monsters at stage 1 to the zone's full 14 at stage 9. Stage 3 gives ceil(2 * 12 *
// 0.125) + 2 = 5.
int PoolSize(int stage) {
  const int s = std::clamp(stage, 1, 9);
  return std::min(14, static_cast<int>(std::ceil((s - 1) * 12 * 0.125)) + 2);
}

// Both branches meet at 1 for an even match. Above it the gain stops at 1.2, reached at r = 1.5;
// below it the loss stops at 0.5, reached at r = 2/3, so even a hopeless fight makes progress.
double SpeedFactor(double r) {
  return r >= 1 ? std::min(1.2, (r - 1) * 0.4 + 1) : std::max(0.5, 1 - (1 - r) * 1.5);
}


int32_t ZoneBossPower(int zone) { return AdvData::BossPower[static_cast<size_t>(ClampZone(zone))]; }

// Covers the ordinary entries only, 8 zones of 14. The elite (112 on), boss (120 on) and shiny
// (128 on) entries add nothing. The thresholds add up: an entry at 300 gives 3 + 5 = 8.
int DexBonus(const AdvState& s) {
  int sum = 0;
  for (size_t i = 0; i < 112; ++i) {
    if (s.DexCounts[i] >= 30) sum += 3;
    if (s.DexCounts[i] >= 300) sum += 5;
  }
  return sum;
}

int SetBonus(const AdvState& s) { return s.CompleteSets() * 100; }

// Works in basis points, 10000 being 100%, hence the percentage of kind 14 is multiplied by 100.
// The division comes last and truncates: 300 * 10308 / 10000 gives 309.
int64_t PowerOf(const AdvState& s) {
  const int64_t base = AdvData::BasePower[static_cast<size_t>(std::clamp(s.HeroLevel, 1, 150))];
  const int64_t gear = s.GearPower();
  const int64_t bp = DexBonus(s) + SetBonus(s) + static_cast<int64_t>(Bonus(s, 14)) * 100 + 10000;
  return (base + gear) * bp / 10000;
}

int Bonus(const AdvState& s, int kind) {
  int sum = AdvBless::Bonus(s, kind) + AdvTower::Bonus(s, kind) + AdvPets::Bonus(s, kind) + AdvTalent::Share(s, kind);
  for (int z = 0; z < AdvState::Zones; ++z) {
    // The bonus tables are flat pairs, the kind at an even index and its percentage right after
    // it.
    const auto i = static_cast<size_t>(z) * 2;
    if (AdvState::PiecesOf(s.Pieces, z) >= 3 && AdvData::SetBonus[i] == kind) sum += AdvData::SetBonus[i + 1];
  }
  for (int l = 0; l < 16; ++l) {
    const auto i = static_cast<size_t>(l) * 2;
    if (AdvState::HasLegend(s.Legends, l) && AdvData::LegendBonus[i] == kind) sum += AdvData::LegendBonus[i + 1];
  }
  return sum;
}

// Extra farming fights need a counted boss entry for the current zone, and stop in the tower, on a
// hunt and after ascending.
bool FarmingCleared(const AdvState& s) {
  return !s.InTower && s.HuntZone < 0 && !s.Ascended && s.DexCounts[static_cast<size_t>(120 + ClampZone(s.Zone))] > 0;
}

AdvEvents Step(AdvState& s, int kind, AdvRng& rng) {
  AdvEvents events;
  // Leaves before touching the state or the generator.
  if (s.HeroClass < 0) return events;
  s.Steps += 1;
  // A kind outside 0..2 still fights but is not counted, since it would index past the array.
  if (kind >= 0 && kind <= 2) s.MinutesByKind[static_cast<size_t>(kind)] += 1;
  // Steps has already been raised, so the first step of a new state reads entry 1 of the table,
  // not entry 0.
  const int n = FarmingCleared(s) ? AdvData::FarmFights[static_cast<size_t>(s.Steps % 3)] : 2;
  for (int i = 0; i < n; ++i) Fight(s, kind, rng, events);
  HuntTick(s, kind, rng, events);
  for (int pet : AdvPets::EggTick(s)) events.emplace_back(AdvEv::Hatch{pet});
  return events;
}

int PickMonster(const AdvState& s, int zone, int stage, AdvRng& rng) {
  const int n = PoolSize(stage);
  // Drawn even when the newest monster is then chosen instead. The second draw happens only while
  // the newest is still uncounted.
  const int c = rng.NextInt(n);
  const int newest = zone * 14 + n - 1;
  if (s.DexCounts[static_cast<size_t>(newest)] == 0 && rng.NextDouble() < 0.25) return newest;
  return zone * 14 + c;
}

double HuntFactor(const AdvState& s) {
  // A hunt pays 60% plus the kind 6 bonus, at most the full reward: a bonus of 25 gives 0.85.
  if (s.HuntZone >= 0 && !s.Ascended) return std::min(1.0, Bonus(s, 6) / 100.0 + 0.6);
  return 1.0;
}

void Fight(AdvState& s, int kind, AdvRng& rng, AdvEvents& events) {
  if (s.InTower) {
    AdvTower::Fight(s, kind, rng, events);
    return;
  }
  const int z = ClampZone(s.Zone);
  // Stage 10 means the boss is waiting; fights there draw and pay as at stage 9.
  const int st = std::min(s.Stage, 9);
  const bool hunting = s.HuntZone >= 0;
  // A hunt draws from the hunted zone's full pool, while experience and gold below still follow
  // the hero's own zone, scaled by the hunt factor.
  const int m = PickMonster(s, hunting ? ClampZone(s.HuntZone) : z, hunting ? 9 : st, rng);
  const double f = HuntFactor(s);
  const int i = ShinyIndexOf(m);
  // The base chance is 2%, raised in proportion by bonus kind 3. Monsters with no shiny form use
  // no draw.
  const bool shiny = i >= 0 && rng.NextDouble() < (Bonus(s, 3) + 100) * 0.02 / 100;
  auto& dex = s.DexCounts;
  // Must be tested before counting, because a zero count is what marks a monster as new.
  if (dex[static_cast<size_t>(m)] == 0) events.emplace_back(AdvEv::NewMon{m});
  Count(dex[static_cast<size_t>(m)]);
  if (shiny) {
    const int e = 128 + i;
    if (dex[static_cast<size_t>(e)] == 0) events.emplace_back(AdvEv::Shiny{e});
    Count(dex[static_cast<size_t>(e)]);
  }
  s.PrevMonster = s.LastMonster;
  s.PrevShiny = s.LastShiny;
  s.LastMonster = m;
  s.LastShiny = shiny;
  const double mult = shiny ? 3 : 1;
  // Raised before Drop, which compares the count with 3 and 30 for its guaranteed items.
  s.Kills += 1;
  s.Exp += (Bonus(s, 1) + 100) * (ExpPerKill(z, st) * mult * f) / 100;
  s.Gold += AdvRound((Bonus(s, 0) + 100) * (GoldPerKill(z, st) * mult * f) / 100);
  Drop(s, kind, mult, 1.0, rng, &events);
  LevelUps(s, &events);
  // Hunting, a waiting boss and ascension all freeze the stage; rewards above are still paid.
  if (!s.BossReady && !s.Ascended && !hunting) StageProgress(s, z, st, kind, rng, events);
}

void Drop(AdvState& s, int kind, double mult, double factor, AdvRng& rng, AdvEvents* events) {
  // Drawn even on a guaranteed drop, so the guarantee does not shift the generator.
  const double u = rng.NextDouble();
  if (u < mult * 0.08 * factor || (s.Kills == 3 && !s.FirstDrop)) {
    const Item item = RollGear(s, kind, rng, 0, events);
    s.FirstDrop = true;
    s.FirstGoodDrop = s.FirstGoodDrop || item.Rarity > 0;
  }
  // If no item above rarity 0 has dropped by the 30th kill, one is added here, on top of an
  // ordinary drop from the same kill.
  if (s.Kills == 30 && !s.FirstGoodDrop) {
    RollGear(s, kind, rng, 1, events);
    s.FirstGoodDrop = true;
  }
}

int LevelCap(const AdvState& s) { return s.Ascended ? 150 : 100; }

void LevelUps(AdvState& s, AdvEvents* events) {
  const int cap = LevelCap(s);
  // Loops because one reward can pay for several levels. At the cap the experience is kept, so
  // raising the cap later lets it be spent.
  while (s.HeroLevel >= 1 && s.HeroLevel < cap && s.Exp >= AdvData::LevelExp[static_cast<size_t>(s.HeroLevel)]) {
    s.Exp -= AdvData::LevelExp[static_cast<size_t>(s.HeroLevel)];
    s.HeroLevel += 1;
    Emit(events, AdvEv::Level{s.HeroLevel});
  }
}

void StageProgress(AdvState& s, int z, int st, int kind, AdvRng& rng, AdvEvents& events) {
  const double ratio = static_cast<double>(PowerOf(s)) / EnemyPower(z, s.Stage);
  s.StageProgress += SpeedFactor(ratio);
  const double L = AdvData::StageLength[static_cast<size_t>(z)];
  const int F = AdvData::FlagsPerStage[static_cast<size_t>(z)];
  // Flags divide the stage evenly and never sit at its ends: with length 57 and three flags they
  // stand at 14.25, 28.5 and 42.75.
  while (s.FlagsReached < F && s.StageProgress >= L * (s.FlagsReached + 1) / (F + 1)) {
    s.FlagsReached += 1;
    s.Gold += AdvRound(GoldPerKill(z, st) * 20);
    AdvChestAdd(s, 0, z, s.Stage, kind);
    events.emplace_back(AdvEv::Flag{s.FlagsReached});
  }
  // EliteMet keeps this to once, since progress stays past the halfway mark on later fights.
  if (s.Stage == 5 && !s.EliteMet && s.StageProgress >= L * 0.5) {
    s.EliteMet = true;
    Count(s.DexCounts[static_cast<size_t>(112 + z)]);
    s.Gold += AdvRound(GoldPerKill(z, st) * 30);
    s.Gems = AdvAdd(s.Gems, Bonus(s, 2) + 2);
    AdvChestAdd(s, 1, z, s.Stage, kind);
    events.emplace_back(AdvEv::Elite{});
  }
  if (s.StageProgress >= L) {
    // Progress beyond the length is dropped, not carried into the next stage.
    s.StageProgress = 0;
    s.FlagsReached = 0;
    s.Gems = AdvAdd(s.Gems, 2);
    // Rolled before the stage changes, because RollGear reads s.Stage for the item's power.
    RollGear(s, kind, rng, 2, &events);
    if (s.Stage == 9) {
      s.Stage = 10;
      s.BossReady = true;
      s.BossToastShown = false;
      events.emplace_back(AdvEv::BossReady{z});
    } else {
      s.Stage += 1;
      s.EliteMet = false;
      events.emplace_back(AdvEv::Stage{s.Stage});
    }
  }
}

void HuntTick(AdvState& s, int kind, AdvRng& rng, AdvEvents& events) {
  if (s.HuntZone < 0) return;
  s.HuntSteps = AdvAdd(s.HuntSteps, 1);
  if (s.HuntSteps % 30 != 0) return;
  const int zone = ClampZone(s.HuntZone);
  Count(s.DexCounts[static_cast<size_t>(112 + zone)]);
  events.emplace_back(AdvEv::HuntElite{zone});
  // A negative result means the set has no missing piece; the elite has still been counted and
  // reported.
  const int p = AdvSets::PickMissingPiece(s, zone, rng);
  if (p >= 0) RollGear(s, kind, rng, 2, &events, 9, zone, p, 0);
}

Item RollGear(AdvState& s, int kind, AdvRng& rng, int minRarity, AdvEvents* events, std::optional<int> stageOverride,
              std::optional<int> zoneOverride, int piece, int rarityBonus) {
  // An override, as used by hunts, forces zone-based power even inside the tower.
  const bool towerRoll = s.InTower && !stageOverride && !zoneOverride;
  const int f = stageOverride.value_or(s.Stage);
  const int g = ClampZone(zoneOverride.value_or(s.Zone));
  // Power is measured against the next stage, capped at the boss stage 10.
  const int32_t h = towerRoll ? AdvTower::FloorPower(s.Floor + 1) : EnemyPower(g, std::min(f + 1, 10));
  const int l = towerRoll ? AdvTower::FloorZone(s.Floor) : g;
  // Set pieces skip the legend chance and leave its pity counter alone.
  if (piece < 0) {
    s.LegendPity = AdvAdd(s.LegendPity, 1);
    const double u = rng.NextDouble();
    // The base chance is 0.4%, and the 140th roll in a row without success is certain. The counter
    // restarts even if no legend is left, in which case 5 gems are paid and an ordinary roll
    // follows.
    if (u < (Bonus(s, 13) + 100) * 0.004 / 100 || s.LegendPity >= 140) {
      s.LegendPity = 0;
      if (towerRoll) {
        const int t = AdvTower::PickLegend(s, rng);
        if (t >= 0) return RollTowerLegend(s, kind, t, rng, events);
      } else {
        const int t = AdvSets::PickLegend(s, g, rng);
        if (t >= 0) return RollLegend(s, kind, t, h, rng, events);
      }
      s.Gems = AdvAdd(s.Gems, 5);
    }
  } else {
    minRarity = std::max(minRarity, 2);
  }
  minRarity = std::clamp(minRarity, 0, 3);
  // Only the two upper rarities gain from rarityBonus. With no bonus and a minimum of 2, the draw
  // is 100 against 35, about 74% to 26%.
  const std::array<double, 4> weights{580, 280, (rarityBonus + 100) * 100 / 100.0, (rarityBonus + 100) * 35 / 100.0};
  double sum = 0;
  for (int r = minRarity; r <= 3; ++r) sum += weights[static_cast<size_t>(r)];
  double x = rng.NextDouble() * sum;
  int r = minRarity;
  // Stopping at 3 keeps a rounding remainder from running past the table.
  while (r < 3 && x >= weights[static_cast<size_t>(r)]) {
    x -= weights[static_cast<size_t>(r)];
    r += 1;
  }
  const int t = piece >= 0 ? AdvData::SetPieceSlots[static_cast<size_t>(piece)] : rng.NextInt(7);
  const double u = rng.NextDouble();
  const int32_t power = AdvRound((u * 0.2 + 0.9) * (h * 0.5477 * AdvData::SlotPower[static_cast<size_t>(t)] *
                                                    AdvData::RarityPower[static_cast<size_t>(r)]));
  if (piece >= 0) {
    // Five bits per zone, so eight zones need 40 bits and a 64-bit shift. The piece counts as
    // owned even if a stronger item stays worn.
    s.Pieces |= int64_t{1} << (g * 5 + piece);
    Emit(events, AdvEv::Piece{g, piece});
  }
  if (t > 0) {
    const Item item{t, t + 2, l, r, power, kind, piece >= 0};
    if (EquipIfBetter(s, item)) {
      s.Upgrades = AdvAdd(s.Upgrades, 1);
      Emit(events, AdvEv::Gear{item});
    }
    return item;
  }
  const int own = std::clamp(s.HeroClass, 0, 2);
  // The own class comes up 80% of the time: 70% outright plus a third of the other 30%.
  const int b = rng.NextDouble() < 0.7 ? own : rng.NextInt(3);
  const Item item{0, b, l, r, power, kind, false};
  // EquipIfBetter must come first: a weapon of another class is stored too, but gives no upgrade
  // count or event.
  if (EquipIfBetter(s, item) && b == s.HeroClass) {
    s.Upgrades = AdvAdd(s.Upgrades, 1);
    Emit(events, AdvEv::Gear{item});
  }
  return item;
}

namespace {

Item RollTop(AdvState& s, int kind, int slot, int region, bool setPiece, int32_t h, AdvRng& rng) {
  const double u = rng.NextDouble();
  const int32_t power =
      AdvRound(h * 0.5477 * AdvData::SlotPower[static_cast<size_t>(slot)] * 2.8 * (u * 0.2 + 0.9));
  // A top weapon is made for the hero's own class. Other slots use slot + 2, which keeps their
  // kinds clear of weapon kinds 0..2.
  const int itemKind = slot > 0 ? slot + 2 : std::max(0, std::min(s.HeroClass, 2));
  return Item{slot, itemKind, region, 4, power, kind, setPiece};
}

void WearTop(AdvState& s, const Item& item, AdvEvents* events) {
  if (EquipIfBetter(s, item)) {
    s.Upgrades = AdvAdd(s.Upgrades, 1);
    Emit(events, AdvEv::Gear{item});
  }
}

}  // namespace

Item RollLegend(AdvState& s, int kind, int legend, int32_t refPower, AdvRng& rng, AdvEvents* events) {
  // Two legends per zone: the even one is a weapon, the odd one alternates by zone between slots 5
  // and 6. Legend 3 belongs to zone 1 and takes slot 6.
  const int slot = legend % 2 == 0 ? 0 : (legend / 2) % 2 == 0 ? 5 : 6;
  const Item item = RollTop(s, kind, slot, legend / 2, false, refPower, rng);
  // Ownership is recorded apart from wearing, so the legend's bonus counts even when its item is
  // weaker than the worn one.
  s.Legends |= int32_t{1} << legend;
  Emit(events, AdvEv::Legend{legend});
  WearTop(s, item, events);
  return item;
}

Item RollTowerLegend(AdvState& s, int kind, int towerLegend, AdvRng& rng, AdvEvents* events) {
  const int slot = AdvData::TowerLegendSlots[static_cast<size_t>(towerLegend)];
  // Here the region holds the tower legend's index and the set flag is true, unlike a zone legend,
  // which passes false.
  const Item item = RollTop(s, kind, slot, towerLegend, true, AdvTower::FloorPower(s.Floor + 1), rng);
  s.TowerLegends |= int32_t{1} << towerLegend;
  Emit(events, AdvEv::TowerLegend{towerLegend});
  WearTop(s, item, events);
  return item;
}

bool CanHunt(const AdvState& s) { return s.Ascended || s.Zone > 0; }

// Before ascension only zones behind the current one qualify.
bool CanHuntZone(const AdvState& s, int zone) { return zone >= 0 && zone <= 7 && (s.Ascended || zone < s.Zone); }

bool StartHunt(AdvState& s, int zone) {
  if (zone >= 0) {
    if (!CanHuntZone(s, zone)) return false;
    s.InTower = false;
  }
  zone = std::max(zone, -1);
  // Choosing the same zone again keeps the steps gathered toward the next elite; changing or
  // stopping the hunt clears them.
  if (zone != s.HuntZone) {
    s.HuntZone = zone;
    s.HuntSteps = 0;
  }
  return true;
}

}  // namespace AdvEngine
}  // namespace Pylonar::Play
