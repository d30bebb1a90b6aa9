// The collection's stamps and the completion score of a whole adventure, and the journal: the
// 23 milestones of a game, each recorded once with its moment and three numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

namespace AdvStamp {
// Tiers: 0 none, 1 seen, 2 silver, 3 gold.
int Tier(int64_t count);
int64_t ToNext(int64_t count);
int EliteTier(int64_t count);
int64_t EliteToNext(int64_t count);
int SilverCount(const AdvState& s);
int GoldCount(const AdvState& s);
int EliteStamps(const AdvState& s);
int Stamps(const AdvState& s);  // 0..240
// How many of the step milestones 600, 3000, 12000 the value reaches.
int Milestones(int64_t value);
double Completion(const AdvState& s);
// Completion as a whole percent, halves up.
int64_t CompletionPercent(const AdvState& s);
}  // namespace AdvStamp

namespace AdvJournal {

inline constexpr int Milestones = 23;
inline constexpr int32_t CatchUpMark = INT32_MIN;  // bit 31 of JournalMarks
inline constexpr std::array<int32_t, 5> FloorMarks{25, 50, 100, 150, 200};

struct Moment {
  int32_t Kind = 0;
  int64_t TimeMs = 0;
  int64_t A = 0, B = 0, C = 0;
  bool operator==(const Moment&) const = default;
};

bool Reached(const AdvState& s, int index);
// The three numbers of a milestone; index -1 gives those of the card (steps, level, completion).
std::array<int64_t, 3> Values(const AdvState& s, int index);
// Records the milestones newly reached; returns them (none for a silent catch-up).
std::vector<int> Update(AdvState& s, int64_t nowMs);
std::vector<Moment> Moments(const AdvState& s);
void Reset(AdvState& s);
std::optional<std::pair<int, int>> ToughestBoss(const AdvState& s);
int64_t ShinyCatches(const AdvState& s);

}  // namespace AdvJournal
}  // namespace Pylonar::Play
