// The fossil dig's state and rules. Minutes of active use are banked; 5 pay for the very first
// dig and 30 for every later one, at most 8 digs a day, plus one free dig a day when a remote
// session starts. A dig rolls a rarity (rarer ones guaranteed after long runs of common ones),
// then a kind of the current era weighted by season and night, then one of its pieces. A piece
// found before becomes a spare; every 3 spares buy a missing piece and, once all 60 fossils are
// complete, every 5 buy a bonus find. Eras unlock as fossils are completed.
//
// DigLog is an immutable value: the rules return new logs that share the unchanged map and set
// with the old one, so a log handed out stays valid without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "main/play/bugs/bug_log.h"
#include "main/play/dig/dig_kinds.h"

namespace Pylonar::Play::Fossils {

// The games share one uniform source.
using DigRandom = Bugs::BugRandom;

struct DigEntry {
  int Mask = 0;         // bit i: piece i found; only bits below the kind's pieces
  int64_t FoundAt = 0;  // Unix ms of the first piece
  std::string Source;   // the source of the credit or free dig that found the first piece
  int Count() const;
  bool operator==(const DigEntry&) const = default;
};

struct DigLog {
  using Entries = std::map<int, DigEntry>;
  using Kinds = std::set<int>;
  static constexpr int EraUnlock[4] = {0, 8, 18, 30};
  static constexpr int Milestones[5] = {8, 18, 30, 45, 60};
  static constexpr int FirstCost = 5, Cost = 30, DayCap = 8;

  std::shared_ptr<const Entries> Found = std::make_shared<const Entries>();
  int Spare = 0;
  std::shared_ptr<const Kinds> Bonus = std::make_shared<const Kinds>();
  int Minutes = 0;
  int Digs = 0;
  int SinceRare = 0;  // digs in a row below rarity 2
  int SinceTop = 0;   // digs in a row below rarity 4
  int Era = 0;        // chosen in the museum; 0 chooses automatically
  int Day = 0;        // the day key Today and DailyDone belong to
  int Today = 0;
  bool DailyDone = false;
  int Spent = 0;

  static DigLog Empty() { return {}; }
  // The log itself on its day; a copy with the day's counters cleared on another.
  DigLog ForDay(int dayKey) const;
  bool DayCapReached() const { return Today >= DayCap; }
  const DigEntry* EntryOf(int id) const;
  bool HasBonus(int id) const { return Bonus->count(id) > 0; }
  int PiecesOf(int id) const;
  bool IsComplete(const DigKind& kind) const { return PiecesOf(kind.Id) >= kind.Pieces; }
  bool EraComplete(int era) const;
  int CompleteInEra(int era) const;
  int CountKinds() const;
  // Loose pieces of the fossils not complete yet.
  int SumKinds() const;
  int MilestonesReached() const;
  std::vector<int> UnlockedEras() const;
  bool Unlocked(int era) const;
  int CostOfNext() const { return Digs != 0 ? Cost : FirstCost; }
  int MinutesToDig() const { return CostOfNext() - Minutes; }
  // The era of the next dig: the chosen one while it is unlocked, else the unlocked era with
  // the smallest share of its pieces found (the earliest on a tie).
  int NextEra() const;
  // Equal content, map and set compared by value.
  bool SameAs(const DigLog& o) const;
};

struct DigFind {
  const DigKind* Kind = nullptr;
  int Piece = 0;  // -1 for a bonus find
  bool NewKind = false;
  bool Completed = false;
  bool Duplicate = false;
  bool Traded = false;
  bool Bonus = false;
  std::string Source;
  int64_t At = 0;
};

namespace DigRoll {
inline constexpr double RarityWeights[5] = {30, 26, 22, 14, 8};
inline constexpr int RarePity = 7, TopPity = 39, TradeCost = 3, BonusCost = 5;

double Weight(const DigKind& kind, int hour, int month);
// A missing piece of a kind that is not complete, uniform among the missing ones.
std::pair<DigLog, int> AddPiece(DigRandom& rng, const DigLog& log, const DigKind& kind, const std::string& source,
                                int64_t atMs);
// One dig with its trades and bonus finds.
std::pair<DigLog, std::vector<DigFind>> Dig(DigRandom& rng, const DigLog& log, int hour, int month,
                                            const std::string& source, int64_t atMs);
// Banks the minutes (negative ones bank nothing) and makes every dig they pay for today.
std::pair<DigLog, std::vector<DigFind>> Credit(DigRandom& rng, const DigLog& log, int64_t minutes, int hour,
                                               int month, int dayKey, const std::string& source, int64_t nowMs);
// The day's free dig: once a day, none on a capped day.
std::pair<DigLog, std::vector<DigFind>> DailyDig(DigRandom& rng, const DigLog& log, int hour, int month, int dayKey,
                                                 const std::string& source, int64_t nowMs);
}  // namespace DigRoll

}  // namespace Pylonar::Play::Fossils
