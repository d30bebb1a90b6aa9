/*
 * Scores an adventure and keeps its journal, working from the state alone. The stamp counts feed
 * the completion score, and that score is in turn one of the numbers stored with some milestones.
 * Update compares what is reached with the bits in JournalMarks, so a milestone enters the journal
 * once; bit 31 of the same field asks for a silent catch-up instead.
 */
#include "main/play/adventure/adv_journal.h"

#include <bit>
#include <climits>
#include <cmath>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_rules.h"

namespace Pylonar::Play {

namespace AdvStamp {

int Tier(int64_t n) { return n >= 300 ? 3 : n >= 30 ? 2 : n >= 1 ? 1 : 0; }
// The first kill is not treated as a step of its own: 0 gives 30, 45 gives 255, and from 300 on
// nothing is left.
int64_t ToNext(int64_t n) { return n < 30 ? 30 - n : n < 300 ? 300 - n : 0; }
int EliteTier(int64_t n) { return n >= 20 ? 3 : n >= 5 ? 2 : n >= 1 ? 1 : 0; }
int64_t EliteToNext(int64_t n) { return n < 5 ? 5 - n : n < 20 ? 20 - n : 0; }

int SilverCount(const AdvState& s) {
  int n = 0;
  for (size_t i = 0; i < 112; ++i) n += s.DexCounts[i] >= 30 ? 1 : 0;
  return n;
}

int GoldCount(const AdvState& s) {
  int n = 0;
  for (size_t i = 0; i < 112; ++i) n += s.DexCounts[i] >= 300 ? 1 : 0;
  return n;
}

// Entries 112 to 119 are the elites. Silver is worth one stamp and gold two, so the eight give at
// most 16.
int EliteStamps(const AdvState& s) {
  int n = 0;
  for (size_t i = 112; i < 120; ++i) {
    const int t = EliteTier(s.DexCounts[i]);
    n += t >= 2 ? t - 1 : 0;
  }
  return n;
}

// A monster at gold also passes the silver test and so counts twice: 112 * 2 + 16 gives the 240
// that Completion divides by.
int Stamps(const AdvState& s) { return SilverCount(s) + GoldCount(s) + EliteStamps(s); }

int Milestones(int64_t v) {
  int n = 0;
  for (int32_t m : AdvData::MasteryMinutes) n += v >= m ? 1 : 0;
  return n;
}

// The plain mean of eight shares, so each part weighs the same however many items it holds. An
// ascended hero counts as having passed all eight zones, whatever Zone says.
double Completion(const AdvState& s) {
  const double kinds = 128.0 + AdvData::ShinyBases.size();
  const double quests = AdvQuest::DoneLater(s) / 30.0;
  const double steps =
      (Milestones(s.MinutesByKind[0]) + Milestones(s.MinutesByKind[1]) + Milestones(s.MinutesByKind[2])) / 9.0;
  const double zones = (s.Ascended ? 8 : s.Zone) / 8.0;
  const double seen = s.CountWhere() / kinds;
  const double stamps = Stamps(s) / 240.0;
  const double pieces = std::popcount(static_cast<uint64_t>(s.Pieces)) / 40.0;
  const double legends = std::popcount(static_cast<uint32_t>(s.Legends)) / 16.0;
  const double pets = std::popcount(static_cast<uint32_t>(s.Pets)) / 12.0;
  return (quests + steps + zones + seen + stamps + pieces + legends + pets) / 8;
}

int64_t CompletionPercent(const AdvState& s) {
  const double x = std::floor(Completion(s) * 100 + 0.5);
  // Converting NaN or a value beyond int64 to an integer is undefined, so both are caught before
  // the cast.
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(x);
}

}  // namespace AdvStamp

namespace AdvJournal {

namespace {
// Unsigned, because bit 31 is the sign bit of JournalMarks and has to be tested like the others.
constexpr uint32_t Bit(int i) { return 1u << i; }
uint32_t Marks(const AdvState& s) { return static_cast<uint32_t>(s.JournalMarks); }
}  // namespace

// The index ranges are 0 to 7 for zones passed, 8 for ascending, 9 to 16 for full sets of five
// pieces, 17 for the first legend and 18 to 22 for tower floors. Any other index is never reached.
bool Reached(const AdvState& s, int i) {
  if (i >= 0 && i <= 7) return s.Ascended || i < s.Zone;
  if (i == 8) return s.Ascended;
  if (i >= 9 && i <= 16) return AdvState::PiecesOf(s.Pieces, i - 9) == 5;
  if (i == 17) return s.Legends != 0;
  if (i >= 18 && i <= 22) return s.BestFloor >= FloorMarks[static_cast<size_t>(i - 18)];
  return false;
}

std::array<int64_t, 3> Values(const AdvState& s, int i) {
  const int64_t power = AdvEngine::PowerOf(s);
  // The losses plus one give the number of attempts, the winning one included.
  if (i >= 0 && i <= 7) return {s.HeroLevel, power, int64_t{s.BossLosses[static_cast<size_t>(i)]} + 1};
  if (i == 8) return {s.Steps, s.Kills, AdvStamp::CompletionPercent(s)};
  if (i >= 9 && i <= 16) return {s.CompleteSets(), s.HeroLevel, AdvStamp::CompletionPercent(s)};
  if (i == 17) {
    // An empty mask would give 32 trailing zeros, which is no legend index, so 15 is used instead.
    const int lowest = s.Legends == 0 ? 15 : std::countr_zero(static_cast<uint32_t>(s.Legends));
    return {lowest, s.HeroLevel, power};
  }
  if (i >= 18 && i <= 22) return {FloorMarks[static_cast<size_t>(i - 18)], s.HeroLevel, power};
  return {s.Steps, s.HeroLevel, AdvStamp::CompletionPercent(s)};
}

std::vector<int> Update(AdvState& s, int64_t nowMs) {
  std::vector<int> recorded;
  if (s.HeroClass < 0) return recorded;
  // Read before the marks are cleared below, since clearing them also removes the request itself.
  const bool silent = (Marks(s) & Bit(31)) != 0;
  if (silent) {
    s.JournalMarks = 0;
    s.GoldSeen = s.GoldEarned = s.Gold;
  }
  if (s.JournalStart == 0) s.JournalStart = nowMs;
  // Only rises count as earned. If gold goes from 100 to 40 and then to 90 over three calls, 50 is
  // added; gains and spending between two calls cancel out.
  if (s.Gold > s.GoldSeen) s.GoldEarned += s.Gold - s.GoldSeen;
  s.GoldSeen = s.Gold;
  for (int i = 0; i < Milestones; ++i) {
    if ((Marks(s) & Bit(i)) != 0 || !Reached(s, i)) continue;
    // The bit is set even when the journal is full, so a milestone that found no room is not tried
    // again later.
    s.JournalMarks = static_cast<int32_t>(Marks(s) | Bit(i));
    if (s.Journal.size() < static_cast<size_t>(AdvState::MaxJournal)) {
      const auto v = Values(s, i);
      // A catch-up cannot know when the milestone happened, so it stores time 0 and reports
      // nothing to the caller.
      s.Journal.push_back({i, silent ? 0 : nowMs, v[0], v[1], v[2]});
      if (!silent) recorded.push_back(i);
    }
  }
  return recorded;
}

std::vector<Moment> Moments(const AdvState& s) {
  std::vector<Moment> out;
  out.reserve(s.Journal.size());
  // The order must match the one Update writes: index, time, then the three numbers.
  for (const auto& e : s.Journal) out.push_back({static_cast<int32_t>(e[0]), e[1], e[2], e[3], e[4]});
  return out;
}

void Reset(AdvState& s) {
  s.JournalStart = 0;
  s.GoldEarned = 0;
  s.GoldSeen = s.Gold;
  s.ForgeDoubles = 0;
  s.Journal.clear();
  s.JournalMarks = 0;
  // Sets and legends still held after the reset are marked as done, otherwise the next Update
  // would record them as new.
  for (int i = 9; i <= 17; ++i) {
    if (Reached(s, i)) s.JournalMarks = static_cast<int32_t>(Marks(s) | Bit(i));
  }
}

std::optional<std::pair<int, int>> ToughestBoss(const AdvState& s) {
  int best = -1, most = 0;
  for (int z = 0; z < AdvState::Zones; ++z) {
    // The strict comparison gives a tie to the lower zone, and a state without losses leaves best
    // at -1.
    if (s.BossLosses[static_cast<size_t>(z)] > most) {
      most = s.BossLosses[static_cast<size_t>(z)];
      best = z;
    }
  }
  if (best < 0) return std::nullopt;
  return std::make_pair(best, most + 1);
}

int64_t ShinyCatches(const AdvState& s) {
  int64_t sum = 0;
  for (size_t i = 128; i < static_cast<size_t>(AdvState::DexSize); ++i) sum += s.DexCounts[i];
  return sum;
}

}  // namespace AdvJournal
}  // namespace Pylonar::Play
