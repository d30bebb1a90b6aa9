// The fishing rules of one catch: junk or a fish, the rarity (with the rare catch that a long run
// of common ones guarantees), the kind by hour and season, its length, weight and badges; and
// how a catch enters the log. Plain functions over a random source; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "main/play/fish/fish_log.h"

namespace Pylonar::Play::Fish {

// Where the rolls draw from: a uniform value in [0, 1) and a uniform whole number below n.
class FishRandom {
 public:
  virtual ~FishRandom() = default;
  virtual double Uniform() = 0;
  virtual int Below(int n) = 0;
  // The process's shared source, seeded by the system; safe on any thread.
  static FishRandom& Shared();
};

namespace FishRolls {
inline constexpr double JunkChance = 0.08;
inline constexpr double GoldChance = 0.005;
// After this many catches below rarity 2 in a row, the next one is rare.
inline constexpr int PityAfter = 29;
inline constexpr int RarityWeights[5] = {55, 28, 12, 4, 1};
// Weight in kg = factor of the shape × length³ / 1000 (length in cm).
inline constexpr double WeightFactors[11] = {0.012, 0.011, 0.002, 0.0012, 0.016, 0.03,
                                             0.009, 0.008, 0.02,  0.006,  0.045};

// Hours 5, 6 and 7.
bool IsDawn(int hour);
// Before 5 or from 20 on.
bool IsNight(int hour);
// Season 1 spring (3..5), 2 summer (6..8), 3 autumn (9..11), 4 winter (12, 1, 2); any other
// season counts as in season.
bool InSeason(int season, int month);
double KindWeight(const FishKind& kind, int hour, int month);
// 0..4; with pity only 2..4 (12 : 4 : 1).
int RollRarity(FishRandom& random, bool pity);
const FishKind& PickKind(FishRandom& random, int rarity, int hour, int month);
// The same over another table of kinds (holding at least one kind of the rarity).
const FishKind& PickKindFrom(FishRandom& random, std::span<const FishKind> kinds, int rarity, int hour, int month);
// The kind's length in cm at the size quantile g (0..1), to a tenth with halves to even.
double LengthAt(const FishKind& kind, double g);
// One catch at that hour (0..23) and month (1..12); `pity` is the run of catches below
// rarity 2 (junk included) and is moved on. The log is read as it was before the catch.
Catch Roll(FishRandom& random, int hour, int month, const std::string& place, const FishLog& log, int& pity);
// Enters the catch: a kind's count, best length and gold count (first time and place stay),
// or the junk's count. `unixMs` is the time kept for a kind's first catch.
void AddCatch(FishLog& log, const Catch& c, int64_t unixMs);
// The kind with the longest best length and that length (the lowest id among equal bests), or
// none while nothing is caught.
std::optional<std::pair<FishKind, double>> Biggest(const FishLog& log);
}  // namespace FishRolls

}  // namespace Pylonar::Play::Fish
