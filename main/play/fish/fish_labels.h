// What the fish index and the catch card say about the log, a kind and a catch: the title that
// follows the milestones reached, the season and hour in which a kind bites best, and the
// catch's badges (at most three).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/play/fish/fish_log.h"

namespace Pylonar::Play::Fish::FishLabels {

// Shown in place of the name of a kind or junk not caught yet.
inline constexpr const char* UnknownName = "???";
inline constexpr int MaxBadges = 3;

// Milestones 0..4 give their own titles, anything else the last one.
std::string RankTitle(int milestones);
// The kind's season and hour joined, or the text for kinds with neither.
std::string WhereText(const FishKind& kind);

struct Badge {
  std::string Label;
  uint32_t Colour = 0;  // ARGB
  bool operator==(const Badge&) const = default;
};
// The first three of shiny, new, huge, big, trophy and record that hold; none for junk.
std::vector<Badge> Badges(const Catch& c);

}  // namespace Pylonar::Play::Fish::FishLabels
