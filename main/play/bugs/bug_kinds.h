// The bug hunt's catalogue: 72 kinds in six habitat groups of twelve, the six junk items a
// net can bring up instead, and the names of the groups and rarity tiers. Names are Korean
// source texts shown through the translation tables.
#pragma once

#include <array>
#include <string>

namespace Pylonar::Play::Bugs {

struct BugKind {
  int Id = 0;     // 1..72, the row's position + 1
  int Group = 0;  // 1..6
  int Tier = 0;   // 0 commonest .. 4 rarest
  double MinSize = 0;
  double MaxSize = 0;
  int Phase = 0;   // 0 any; 1 day, 2 twilight, 3 night: three times as likely then
  int Season = 0;  // 0 any; 1 spring, 2 summer, 3 autumn
  bool Winter = false;
  bool PhaseOnly = false;  // never caught outside its phase
  bool Legend = false;     // the four tier-4 kinds

  bool operator==(const BugKind&) const = default;

  // The kind's name in the current language; SourceName is the Korean text (the log's).
  std::string Name() const;
  std::string SourceName() const;
};

namespace BugKinds {
inline constexpr int Count = 72;
inline constexpr int Groups = 6;
inline constexpr int JunkCount = 6;

const std::array<BugKind, Count>& All();
// The kind of an id 1..72, or null.
const BugKind* Find(int id);
// Group index 0..5 (throws std::out_of_range outside).
std::string GroupName(int groupIndex);
// Junk index 0..5 (throws std::out_of_range outside).
std::string JunkName(int junkIndex);
// Tier 0..4, clamped.
std::string TierName(int tier);
}  // namespace BugKinds

}  // namespace Pylonar::Play::Bugs
