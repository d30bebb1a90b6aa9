// The fossil dig's catalogue: 60 kinds in four eras of fifteen, each era ordered by rarity with
// one star kind of the highest rarity, and the names of the eras, the creature groups and their
// classes. Names are Korean source texts shown through the translation tables.
#pragma once

#include <array>
#include <string>

namespace Pylonar::Play::Fossils {

struct DigKind {
  int Id = 0;      // 1..60, the row's position + 1
  int Era = 0;     // 1..4
  int Rarity = 0;  // 0 commonest .. 4 rarest
  int Pieces = 0;  // pieces that make the fossil complete, numbered 0..Pieces-1
  int Group = 0;   // 0..11
  double Size = 0; // the creature's size in centimetres
  bool Nocturnal = false;  // three times as likely at night hours
  int Season = 0;  // 0 any; 1 spring .. 4 winter: three times as likely then, half as likely else

  bool operator==(const DigKind&) const = default;

  // The kind's name in the current language; SourceName is the Korean text (the log's).
  std::string Name() const;
  std::string SourceName() const;
};

namespace DigKinds {
inline constexpr int Count = 60;
inline constexpr int Eras = 4;
inline constexpr int PerEra = 15;
inline constexpr int TotalPieces = 151;

const std::array<DigKind, Count>& All();
// The kind of an id 1..60, or null.
const DigKind* Find(int id);
// The era's only kind of rarity 4.
const DigKind& StarOf(int era);
// Era 1..4, group 0..11, class 0..2, season 1..4; each clamped into its range.
std::string EraName(int era);
std::string GroupName(int group);
std::string ClassName(int cls);
std::string SeasonName(int season);
// 0 for groups below 6, 1 for 6..8, 2 from 9 on.
int ClassOf(int group);
}  // namespace DigKinds

}  // namespace Pylonar::Play::Fossils
