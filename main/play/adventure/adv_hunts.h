// What a hunting ground holds for the collection: the monsters of a zone met so far, its shiny
// variants caught, and its monsters at the silver (30 kills) and gold (300 kills) stamps.
#pragma once

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play::AdvHunts {

inline constexpr int Monsters = 14;

// How many of the zone's 14 monsters have been killed at least once (0 outside 0..7).
int ZoneSeen(const AdvState& s, int zone);
struct Shinies {
  int Caught = 0, Total = 0;
  bool operator==(const Shinies&) const = default;
};
// The zone's shiny-capable monsters and how many of their variants have been caught.
Shinies ZoneShinies(const AdvState& s, int zone);
// The zone's monsters with at least this many kills.
int ZoneAtLeast(const AdvState& s, int zone, int kills);
// Whether the shiny variant of a regular creature has been caught (false for one that has none).
bool ShinyCaught(const AdvState& s, int creature);

}  // namespace Pylonar::Play::AdvHunts
