/*
 * Prices and rolls one attempt to raise the level of a gear slot. Forge asks CanForge first, takes
 * what CostOf works out, then stores the level and bonus that RollAt returns. CostAt and RollAt
 * work on plain numbers, and their callers here read the levels and bonuses from the state.
 */
#include "main/play/adventure/adv_forge.h"

#include <algorithm>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"

namespace Pylonar::Play::AdvForge {

namespace {
constexpr int BaseGemPrice = 300;
size_t LevelIndex(int level) { return static_cast<size_t>(std::clamp(level, 0, MaxLevel - 1)); }
}  // namespace

int32_t GemPrice(const AdvState& s) { return (100 - AdvEngine::Bonus(s, 11)) * BaseGemPrice / 100; }

Cost CostAt(int level, int32_t gemsInStock, int goldCut, int gemCut) {
  const int32_t need = AdvData::ForgeGems[LevelIndex(level)];
  Cost c;
  // A negative stock counts as empty. With a need of 5 and a stock of 3, 2 gems are bought and 3
  // are used.
  c.GemsBought = std::max(0, need - std::max(0, gemsInStock));
  c.GemsUsed = need - c.GemsBought;
  c.Gold = static_cast<int64_t>(100 - goldCut) * AdvData::ForgeGold[LevelIndex(level)] / 100 +
           static_cast<int64_t>(c.GemsBought) * ((100 - gemCut) * BaseGemPrice / 100);
  return c;
}

Cost CostOf(const AdvState& s, int level) {
  return CostAt(level, s.Gems, AdvEngine::Bonus(s, 10), AdvEngine::Bonus(s, 11));
}

int ChanceOf(const AdvState& s, int slot) {
  const auto i = static_cast<size_t>(std::clamp(slot, 0, AdvState::GearSlots - 1));
  return std::min(100, AdvData::ForgeChance[LevelIndex(s.Enhance[i])] + s.EnhanceBonus[i] + AdvEngine::Bonus(s, 4));
}

bool CanForge(const AdvState& s, int slot) {
  if (slot < 0 || slot >= AdvState::GearSlots || !s.PastTutorial() || s.HeroClass < 0) return false;
  const int level = s.Enhance[static_cast<size_t>(slot)];
  // Too few gems do not refuse a forge by themselves, because CostOf turns the missing ones into
  // gold.
  return level < MaxLevel && s.ItemAt(slot).has_value() && s.Gold >= CostOf(s, level).Gold;
}

Roll RollAt(int level, int bonus, AdvRng& rng, int chanceBonus) {
  const double x = rng.NextDouble();
  const int chance = std::min(100, AdvData::ForgeChance[LevelIndex(level)] + bonus + chanceBonus);
  // The second number is drawn only on success. A double from level 9 stops at 10 but still
  // reports outcome 2.
  if (x * 100 < chance) {
    const int step = rng.NextDouble() * 100 < 10 ? 2 : 1;
    return {std::min(MaxLevel, level + step), 0, step};
  }
  return {level, bonus + 5, 0};
}

int Forge(AdvState& s, int slot, AdvRng& rng) {
  if (!CanForge(s, slot)) return -1;
  const auto i = static_cast<size_t>(slot);
  // Priced before the roll, since the roll changes the level the price depends on.
  const Cost cost = CostOf(s, s.Enhance[i]);
  s.Gold -= cost.Gold;
  s.GoldSeen -= cost.Gold;
  s.Gems -= cost.GemsUsed;
  const Roll r = RollAt(s.Enhance[i], s.EnhanceBonus[i], rng, AdvEngine::Bonus(s, 4));
  s.Enhance[i] = r.Level;
  s.EnhanceBonus[i] = r.Bonus;
  if (r.Outcome == 2) s.ForgeDoubles += 1;
  return r.Outcome;
}

}  // namespace Pylonar::Play::AdvForge
