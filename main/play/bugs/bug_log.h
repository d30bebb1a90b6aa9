// The bug hunt's state and rules. Minutes of active use are banked; 3 pay for the very first
// roll and 20 for every later one. A roll brings up junk or catches a kind: a rarity tier by
// fixed weights (rare tiers guaranteed after a long run of common catches), a kind of the tier
// weighted by the hour and the season (unseen kinds preferred after a long run of repeats), a
// size that favours the small end and a 1-in-200 golden catch.
//
// BugLog is an immutable value: the rules return new logs that share the unchanged maps with
// the old one, so a log handed out stays valid without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/play/bugs/bug_kinds.h"

namespace Pylonar::Play::Bugs {

struct BugEntry {
  int Count = 0;
  double BestSize = 0;
  int64_t FirstAt = 0;  // Unix ms of the first catch
  std::string Source;   // the source of the credit that first caught the kind
  int Golden = 0;
  bool operator==(const BugEntry&) const = default;
};

struct BugLog {
  using Entries = std::map<int, BugEntry>;
  using JunkCounts = std::map<int, int>;
  static constexpr int Milestones[5] = {12, 30, 50, 65, 72};

  std::shared_ptr<const Entries> Caught = std::make_shared<const Entries>();
  std::shared_ptr<const JunkCounts> Junk = std::make_shared<const JunkCounts>();
  int Minutes = 0;
  int Rolls = 0;
  int SinceRare = 0;  // rolls without a catch of tier 2 or more
  int DupStreak = 0;  // rolls without a new kind
  int Reserved = 0;   // travels with the save, never changed

  static BugLog Empty() { return {}; }
  int KindsCaught() const { return static_cast<int>(Caught->size()); }
  int MilestonesReached() const;
  // Minutes still needed for the next roll (3 before the first, then 20, less the banked).
  int MinutesToRoll() const { return (Rolls != 0 ? 20 : 3) - Minutes; }
  const BugEntry* EntryOf(int id) const;
  // Equal content, maps compared by value.
  bool SameAs(const BugLog& o) const;

  // 1 day (8..16), 2 twilight (5..7, 17..19), 3 night.
  static int PhaseOfHour(int hour);
  // 1 spring (3..5), 2 summer (6..8), 3 autumn (9..11), 4 winter.
  static int SeasonOfMonth(int month);
};

struct BugFind {
  std::optional<BugKind> Kind;  // none for junk
  int JunkIndex = -1;
  double Size = 0;
  bool Golden = false;
  bool NewKind = false;
  bool Record = false;
  bool Big = false;
  bool Giant = false;
  bool Tenth = false;
  std::string Source;
  int64_t At = 0;
};

// The uniform source the rolls draw from.
class BugRandom {
 public:
  virtual ~BugRandom() = default;
  virtual int NextInt(int bound) = 0;  // 0..bound-1
  virtual double NextDouble() = 0;     // [0, 1)
};

// A generator seeded from the system.
std::unique_ptr<BugRandom> SystemBugRandom();

namespace BugRoll {
inline constexpr double TierWeights[5] = {50, 28, 14, 6, 2};
inline constexpr double JunkChance = 0.1;
inline constexpr double GoldenChance = 0.005;
inline constexpr int FirstCost = 3;
inline constexpr int Cost = 20;

double Weight(const BugKind& kind, int hour, int month);
std::pair<BugLog, BugFind> Roll(BugRandom& rng, const BugLog& log, int hour, int month, const std::string& source,
                                int64_t atMs);
// Banks the minutes (negative ones bank nothing) and makes every roll they pay for, at the
// given local hour and month and UTC time.
std::pair<BugLog, std::vector<BugFind>> Credit(BugRandom& rng, const BugLog& log, int64_t minutes, int hour, int month,
                                               int64_t nowMs, const std::string& source);

// Picks among weights: r = uniform * sum, subtract in order, first index where r drops below
// 0, else the last. No index (and no draw) when the sum is 0 or less or there is nothing.
std::optional<size_t> TryWeightedPick(BugRandom& rng, const std::vector<double>& weights);
}  // namespace BugRoll

}  // namespace Pylonar::Play::Bugs
