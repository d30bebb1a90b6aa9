// The forge: raises a gear slot's level 0..10 for gold and gems, with a chance that falls with
// the level, sometimes by two, and a bonus of +5 per failure until the next success.
#pragma once

#include <cstdint>

#include "main/play/adventure/adv_rng.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play::AdvForge {

inline constexpr int MaxLevel = 10;

struct Cost {
  int64_t Gold = 0;
  int32_t GemsUsed = 0;    // taken from the stock
  int32_t GemsBought = 0;  // paid with gold
  bool operator==(const Cost&) const = default;
};

struct Roll {
  int32_t Level = 0;
  int32_t Bonus = 0;
  int32_t Outcome = 0;  // 0 failure, 1 success, 2 double success
  bool operator==(const Roll&) const = default;
};

// The gold a missing gem costs.
int32_t GemPrice(const AdvState& s);
Cost CostAt(int level, int32_t gemsInStock, int goldCut, int gemCut);
Cost CostOf(const AdvState& s, int level);
int ChanceOf(const AdvState& s, int slot);
bool CanForge(const AdvState& s, int slot);
Roll RollAt(int level, int bonus, AdvRng& rng, int chanceBonus);
// -1 when the slot cannot be forged, else the outcome.
int Forge(AdvState& s, int slot, AdvRng& rng);

}  // namespace Pylonar::Play::AdvForge
