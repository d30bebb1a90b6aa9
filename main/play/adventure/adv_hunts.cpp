/*
 * Answers questions about a zone's collection by reading DexCounts, where zone z owns the 14
 * entries from z * 14 and the shiny variants start at 128 in the order of ShinyBases. Nothing is
 * cached or changed.
 */
#include "main/play/adventure/adv_hunts.h"

#include <algorithm>

#include "main/play/adventure/adv_data.h"

namespace Pylonar::Play::AdvHunts {

namespace {

int Count(const AdvState& s, int entry) { return s.DexCounts[static_cast<size_t>(entry)]; }

}  // namespace

int ZoneAtLeast(const AdvState& s, int zone, int kills) {
  if (zone < 0 || zone > 7) return 0;
  int n = 0;
  for (int i = 0; i < Monsters; ++i) n += Count(s, zone * Monsters + i) >= kills ? 1 : 0;
  return n;
}

int ZoneSeen(const AdvState& s, int zone) { return ZoneAtLeast(s, zone, 1); }

bool ShinyCaught(const AdvState& s, int creature) {
  const auto& bases = AdvData::ShinyBases;
  // The binary search needs ShinyBases in ascending order. The position found, plus 128, is the
  // variant's entry.
  const auto at = std::lower_bound(bases.begin(), bases.end(), creature);
  if (at == bases.end() || *at != creature) return false;
  return Count(s, 128 + static_cast<int>(at - bases.begin())) > 0;
}

Shinies ZoneShinies(const AdvState& s, int zone) {
  Shinies out;
  for (size_t i = 0; i < AdvData::ShinyBases.size(); ++i) {
    // Integer division gives the zone: creature 30 belongs to zone 2.
    if (AdvData::ShinyBases[i] / Monsters != zone) continue;
    ++out.Total;
    if (Count(s, 128 + static_cast<int>(i)) > 0) ++out.Caught;
  }
  return out;
}

}  // namespace Pylonar::Play::AdvHunts
