/*
 * Chooses which caught kinds a tank shows and derives a kind's band, length and school from its
 * shape, largest size and id. Pick filters the log by water, places the person's picks, sorts the
 * rest behind them and cuts the list last, so picks are the last to be lost.
 */
#include "main/play/fish/aquarium_pick.h"

#include <algorithm>

namespace Pylonar::Play::Fish {

const FishKind& AquariumPick::KindFor(int id) {
  if (const FishKind* k = FishKinds::Find(id)) return *k;
  return *FishKinds::Find(2);
}

std::vector<int> AquariumPick::Pick(const FishLog& log, const std::vector<int>& picks, bool sea, int max) {
  std::vector<const FishKind*> caught;
  for (const auto& [id, entry] : log.Entries) {
    const FishKind& kind = KindFor(id);
    // KindFor answers an unknown id with kind 2; comparing the ids drops such entries instead of
    // showing them as that kind.
    if (kind.Sea == sea && kind.Id == id) caught.push_back(&kind);
  }
  std::vector<const FishKind*> picked;
  for (int id : picks) {
    auto it = std::find_if(caught.begin(), caught.end(), [id](const FishKind* k) { return k->Id == id; });
    // Picks keep their given order; repeated ones and those not caught in this water are skipped.
    if (it != caught.end() && std::find(picked.begin(), picked.end(), *it) == picked.end()) picked.push_back(*it);
  }
  std::vector<const FishKind*> rest;
  for (const FishKind* k : caught)
    if (std::find(picked.begin(), picked.end(), k) == picked.end()) rest.push_back(k);
  std::stable_sort(rest.begin(), rest.end(), [&log](const FishKind* a, const FishKind* b) {
    if (a->Rarity != b->Rarity) return a->Rarity > b->Rarity;
    return log.EntryOf(a->Id)->FirstAt > log.EntryOf(b->Id)->FirstAt;
  });
  std::vector<int> ids;
  for (const FishKind* k : picked) ids.push_back(k->Id);
  for (const FishKind* k : rest) ids.push_back(k->Id);
  // A negative max means no limit.
  if (max >= 0 && static_cast<int>(ids.size()) > max) ids.resize(static_cast<size_t>(max));
  return ids;
}

bool AquariumPick::SeaMajority(const FishLog& log) {
  int sea = 0;
  for (const auto& [id, entry] : log.Entries)
    if (KindFor(id).Sea) ++sea;
  // A tie is no majority: with 4 caught and 2 of them sea fish, 2 < 2 is false.
  return log.Caught() - sea < sea;
}

int AquariumPick::Band(const FishKind& kind) {
  const FishShape s = kind.Shape;
  // Must come before the bottom test, since rays are in both: a ray of 300 is Far, one of 100 is
  // Bottom.
  if ((s == FishShape::Shark || s == FishShape::Ray || s == FishShape::Sail || s == FishShape::Sun) &&
      kind.MaxSize >= 250)
    return Far;
  if (s == FishShape::Eel || s == FishShape::Flat || s == FishShape::Cat || s == FishShape::Ray) return Bottom;
  return MidWater;
}

double AquariumPick::SizePx(const FishKind& kind) {
  if (kind.MaxSize < 20) return 26;
  if (kind.MaxSize < 80) return 48;
  if (kind.MaxSize < 250) return 72;
  return 96;
}

// Tiny fish swim in groups of 3 to 5 fixed by the id: id 7 gives 3 + 1 = 4.
int AquariumPick::School(const FishKind& kind) { return kind.Shape == FishShape::Tiny ? 3 + kind.Id % 3 : 1; }

}  // namespace Pylonar::Play::Fish
