/*
 * Turns the chests waiting in AdvState into gear, set pieces and gems, and grants the daily chest.
 * A chest is four numbers (kind, zone, stage, item source), and new ones join at the back, so
 * OpenDue takes the oldest from the front through Open. Open draws from the caller's generator in
 * a fixed order: piece, luck, then gear; changing that order changes every later result from the
 * same seed.
 */
#include "main/play/adventure/adv_chest.h"

#include <algorithm>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_rules.h"

namespace Pylonar::Play::AdvChest {

namespace {
int KindOf(int k) { return std::clamp(k, 0, Kinds - 1); }
}  // namespace

Opened Open(AdvState& s, size_t index, AdvRng& rng, AdvEvents* events) {
  // at() throws on a bad index before anything changes. The copy is needed because the next line
  // erases the entry.
  const auto chest = s.Chests.at(index);
  s.Chests.erase(s.Chests.begin() + static_cast<std::ptrdiff_t>(index));
  s.ChestsOpened = AdvAdd(s.ChestsOpened, 1);
  const int kind = KindOf(chest[0]);
  const int zone = std::clamp(chest[1], 0, 7);
  // Collected apart from `events`, which may already hold a Gear event from an earlier chest and
  // would then make `upgrade` true by mistake.
  AdvEvents own;
  int piece = -1;
  if (AdvState::PiecesOf(s.Pieces, zone) < 5) {
    if (kind == 0) {
      const double u = rng.NextDouble();
      // With no bonus a draw of 0.24 gives a piece (25 > 24) and 0.25 does not.
      if (25 + AdvEngine::Bonus(s, 12) > u * 100) piece = AdvSets::PickMissingPiece(s, zone, rng);
    } else if (kind == 1 || kind == 2) {
      piece = AdvSets::PickMissingPiece(s, zone, rng);
    }
  }
  const bool lucky = rng.NextDouble() < 0.05;
  // Rarity 3 is the top, so luck adds nothing to a boss chest that already starts there.
  const int minRarity = std::min(3, AdvData::ChestMinRarity[static_cast<size_t>(kind)] +
                                        (kind == 1 ? AdvEngine::Bonus(s, 9) : 0) + (lucky ? 1 : 0));
  const Item item =
      AdvEngine::RollGear(s, chest[3], rng, minRarity, &own, chest[2], zone, piece, AdvEngine::Bonus(s, 7));
  const int gems = kind == 3 ? AdvEngine::Bonus(s, 5) + 2 : 0;
  s.Gems = AdvAdd(s.Gems, gems);
  const bool upgrade = CountOf<AdvEv::Gear>(own) > 0;
  if (events) events->insert(events->end(), own.begin(), own.end());
  return Opened{kind, item, item.Rarity, upgrade, gems, lucky};
}

void OpenDue(AdvState& s, AdvRng& rng, bool force, AdvEvents* events) {
  if (force || s.Steps < TutorialSteps) {
    while (!s.Chests.empty()) Open(s, 0, rng, events);
  }
  while (s.Chests.size() > MaxWaiting) Open(s, 0, rng, events);
}

void DailyTick(AdvState& s, int64_t nowMs, int32_t today) {
  if (today != s.TodayDate) {
    s.TodayDate = today;
    s.TodayMinutes = 0;
  }
  s.TodayMinutes = AdvAdd(s.TodayMinutes, 1);
  // If the clock was moved back, the wait restarts from the present time; otherwise the gap would
  // stay negative until the clock caught up.
  if (nowMs < s.DailyChestAt) s.DailyChestAt = nowMs;
  if (s.TodayMinutes >= DailyMinutes && today != s.DailyChestDate && nowMs - s.DailyChestAt >= DailyGapMs) {
    AdvChestAdd(s, 3, s.Zone, std::min(s.Stage, 9), -1);
    s.DailyChestDate = today;
    s.DailyChestAt = nowMs;
  }
}

std::array<int, Kinds> CountByKind(const AdvState& s) {
  std::array<int, Kinds> n{};
  for (const auto& c : s.Chests) n[static_cast<size_t>(KindOf(c[0]))] += 1;
  return n;
}

std::array<double, 4> Odds(int kind) {
  const int m = AdvData::ChestMinRarity[static_cast<size_t>(KindOf(kind))];
  double sum = 0;
  // Rarities below the minimum stay at 0, and the rest are scaled to add up to 100.
  for (int r = m; r < 4; ++r) sum += AdvData::RarityWeights[static_cast<size_t>(r)];
  std::array<double, 4> odds{};
  for (int r = m; r < 4; ++r) odds[static_cast<size_t>(r)] = AdvData::RarityWeights[static_cast<size_t>(r)] * 100 / sum;
  return odds;
}

}  // namespace Pylonar::Play::AdvChest
