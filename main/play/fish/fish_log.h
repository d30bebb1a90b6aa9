// The fishing game's catch log and one catch: the caught kinds with their entries, the junk
// counts, and the fixed tables the fish views read (the five lake colours with the number of
// caught kinds that unlocks each, the milestones, the rarity names and colours, the length and
// weight texts).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "main/play/fish/fish_kinds.h"

namespace Pylonar::Play::Fish {

struct FishLog {
  std::map<int, FishEntry> Entries;  // by kind id; one entry per kind caught at least once
  std::map<int, int> Junk;           // junk kind 0..4 -> catches

  bool operator==(const FishLog&) const = default;
  const FishEntry* EntryOf(int id) const {
    auto it = Entries.find(id);
    return it == Entries.end() ? nullptr : &it->second;
  }
  int Caught() const { return static_cast<int>(Entries.size()); }
  int JunkCount(int junk) const {
    auto it = Junk.find(junk);
    return it == Junk.end() ? 0 : it->second;
  }
};

// One catch as the fishing rules land it.
struct Catch {
  std::optional<FishKind> Kind;  // none for junk
  int Junk = -1;                 // junk kind 0..4; -1 for a fish
  double Size = 0;               // cm, one decimal
  double Weight = 0;             // kg
  bool Shiny = false;
  bool New = false;     // the kind had no entry before
  bool Record = false;  // longer than the kind's best so far
  bool Big = false;     // size quantile at least 0.75
  bool Huge = false;    // size quantile at least 0.93
  bool Trophy = false;  // kind 1 at 30.3 cm or more
  std::string Spot;

  bool operator==(const Catch&) const = default;
};

namespace FishRules {
inline constexpr int Colours = 5;
// The lake colours as colour texts; the fifth is also the shiny badge's colour and the fourth
// the colour of rarity 3.
inline constexpr std::array<const char*, Colours> ColourTexts = {"#3A8FC8", "#2FB39A", "#8A6AD8", "#E0A030",
                                                                  "#E8C24A"};
inline constexpr std::array<int, Colours> ColourThresholds = {0, 10, 30, 60, 100};
inline constexpr std::array<int, 5> Milestones = {10, 30, 60, 90, 100};

// The lake colour i (0..4, clamped) as ARGB.
uint32_t Colour(int i);
// The colour's label ("the colour section" of the index; the shiny badge uses the fifth).
std::string ColourName(int i);
// How many of the milestone counts the number of caught kinds has reached, 0..5.
int MilestonesReached(const FishLog& log);
bool ColourUnlocked(const FishLog& log, int i);
// Rarity clamped to 0..4.
std::string RarityName(int rarity);
// One colour for each of rarity 0..3, a fifth for any other value.
uint32_t RarityColor(int rarity);
// One decimal when the value has a fraction, else a whole number; then the unit.
std::string FormatNumber(double length);
// From 1 kg up with one decimal; below as whole grams (cut toward zero).
std::string FormatWeight(double kg);
}  // namespace FishRules

}  // namespace Pylonar::Play::Fish
