// Which caught fish kinds an aquarium shows and how each behaves in it: the kinds of one water,
// the person's aquarium picks first, then the rest by rarity and newest first catch; a depth
// band, a drawn length and a school size per kind. Plain functions; any thread.
#pragma once

#include <vector>

#include "main/play/fish/fish_log.h"

namespace Pylonar::Play::Fish {

class AquariumPick {
 public:
  // Depth bands of the tank.
  static constexpr int MidWater = 0, Bottom = 1, Far = 2;

  // The kind ids to show, in display priority, at most `max`.
  static std::vector<int> Pick(const FishLog& log, const std::vector<int>& picks, bool sea, int max);
  // The water a new aquarium opens with: sea only when most caught kinds are sea fish.
  static bool SeaMajority(const FishLog& log);
  static int Band(const FishKind& kind);
  // The drawn length in pixels before the view's scale.
  static double SizePx(const FishKind& kind);
  static int School(const FishKind& kind);
  // The kind of an id; kind 2 for an id outside the table.
  static const FishKind& KindFor(int id);
};

}  // namespace Pylonar::Play::Fish
