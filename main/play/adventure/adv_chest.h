// Chests: the delayed rewards of flags, elites, bosses, quests and the first minutes of a day.
// They wait in the state until opened by the person or until too many pile up; opening one
// rolls a gear item with a minimum rarity by chest kind and may give a missing set piece.
#pragma once

#include <array>
#include <cstdint>

#include "main/play/adventure/adv_engine.h"

namespace Pylonar::Play::AdvChest {

inline constexpr int Kinds = 4;  // 0 flag, 1 elite, 2 boss or quest, 3 daily
inline constexpr int TutorialSteps = 30;
inline constexpr size_t MaxWaiting = 20;
inline constexpr int DailyMinutes = 10;
inline constexpr int64_t DailyGapMs = 72000000;  // 20 hours

struct Opened {
  int Kind = 0;
  Item Rolled;
  int Rarity = 0;
  bool Upgrade = false;  // the item was put on
  int Gems = 0;
  bool Lucky = false;
  bool operator==(const Opened&) const = default;
};

// Opens the chest at `index` (below the number of chests); the chest's events are appended to
// `events` when given.
Opened Open(AdvState& s, size_t index, AdvRng& rng, AdvEvents* events);
// Opens every chest while the game is new (or when forced), then the oldest while more than
// MaxWaiting wait.
void OpenDue(AdvState& s, AdvRng& rng, bool force, AdvEvents* events);
// Once per step: the daily chest after DailyMinutes of the local day `today` (yyyymmdd) and
// DailyGapMs since the last one.
void DailyTick(AdvState& s, int64_t nowMs, int32_t today);
std::array<int, Kinds> CountByKind(const AdvState& s);
// The percentage of each rarity 0..3 for a kind without bonuses.
std::array<double, 4> Odds(int kind);

}  // namespace Pylonar::Play::AdvChest
