// The fishing game's catalogue: 100 fish kinds, each with its rarity, length range, body form,
// two colours, water and the hour and season in which it bites best, and the five kinds of
// junk a line can bring up instead. Names are Korean source texts shown through the
// translation tables. Built once, never changed; any thread may read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Pylonar::Play::Fish {

// The body form of a kind: how its vector picture is drawn and which weight factor it has.
enum class FishShape : int { Std = 0, Tiny, Long, Eel, Flat, Round, Cat, Shark, Ray, Sail, Sun };

// The member's name ("Std", "Tiny" ...); "?" for a value outside the enumeration. For the
// messages of tests.
const char* ShapeName(FishShape shape);

struct FishKind {
  int Id = 0;      // 1..100, the row's position + 1
  int Rarity = 0;  // 0 commonest .. 4 rarest
  double MinSize = 0;  // length in centimetres
  double MaxSize = 0;
  FishShape Shape = FishShape::Std;
  uint32_t BodyColor = 0;   // ARGB
  uint32_t BellyColor = 0;  // ARGB
  bool Sea = false;         // salt water; fresh water when clear
  int TimeOfDay = 0;        // 0 any hour, 1 night (before 5 or from 20 on), 2 dawn (5, 6, 7)
  int Season = 0;           // 0 all year, 1 spring, 2 summer, 3 autumn, 4 winter

  bool operator==(const FishKind&) const = default;

  // The kind's name in the current language; SourceName is the Korean text.
  std::string Name() const;
  std::string SourceName() const;
};

// One caught kind of the catch log.
struct FishEntry {
  int Count = 1;        // at least 1
  double Best = 0;      // the longest length caught, cm
  int64_t FirstAt = 0;  // Unix ms of the first catch; 0 or less when unknown
  std::string Spot;     // the place of the first catch, may be empty
  int Shiny = 0;        // how many catches were shiny

  bool operator==(const FishEntry&) const = default;
};

namespace FishKinds {
inline constexpr int Count = 100;
inline constexpr int JunkCount = 5;

const std::array<FishKind, Count>& All();
// The kind of an id 1..100, or null.
const FishKind* Find(int id);
// The name of junk kind 0..4 in the current language (std::out_of_range outside).
std::string JunkName(int junk);
}  // namespace FishKinds

}  // namespace Pylonar::Play::Fish
