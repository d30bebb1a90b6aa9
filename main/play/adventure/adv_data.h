// The adventure's constant tables: the numbers of its rules, the rarity colours, the sprite
// set and the attack-pose loop of the design backdrop. Number tables are constants; the
// sprite set is built once, on first use, and read-only afterwards (safe from any thread).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Play {

// One pixel-art sprite: Width x Height palette keys, row by row from the top; "." is
// transparent. Palette: comma-separated RGB hex colours, entry i for the key at position i of
// AdvData::KeyAlphabet; none means the default palette.
struct Spr {
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Rows;
  std::optional<std::string> Palette;

  bool operator==(const Spr&) const = default;
  std::string Printed() const;
};

namespace AdvData {

// The sum of these is the 200 the home strip shows.
inline constexpr std::array<int32_t, 8> StripMarks{4, 9, 14, 20, 26, 33, 42, 52};
inline constexpr std::array<int32_t, 10> ForgeChance{100, 100, 100, 100, 100, 80, 65, 50, 35, 20};
inline constexpr std::array<int32_t, 10> ForgeGold{500, 750, 1125, 1688, 2531, 3797, 5695, 8543, 12814, 19222};
inline constexpr std::array<int32_t, 10> ForgeGems{1, 1, 2, 2, 3, 3, 4, 5, 6, 8};
inline constexpr std::array<int32_t, 4> ChestMinRarity{1, 2, 3, 1};
// Minutes of each remote-session kind that make the three mastery tiers.
inline constexpr std::array<int32_t, 3> MasteryMinutes{600, 3000, 12000};
// The gear slot each set piece 0..4 is worn in.
inline constexpr std::array<int32_t, 5> SetPieceSlots{1, 2, 3, 4, 6};
// (bonus kind, amount) per zone, while at least 3 of the zone's 5 pieces are owned.
inline constexpr std::array<int32_t, 16> SetBonus{0, 5, 1, 3, 2, 1, 3, 20, 4, 3, 5, 1, 6, 10, 7, 10};
// (bonus kind, amount) per legend 0..15, while owned.
inline constexpr std::array<int32_t, 32> LegendBonus{1, 5,  0, 5,  8, 2, 5, 1,  9, 1,  4, 2, 3, 20, 10, 10,
                                                     8, 2,  1, 3, 12, 5, 0, 5,  6, 10, 11, 20, 8, 3,  13, 25};
// (bonus kind, amount) of the zone blessings 0..7.
inline constexpr std::array<int32_t, 16> BlessingBonus{0, 10, 1, 6, 4, 5, 7, 20, 3, 40, 8, 5, 6, 20, 13, 50};
// Stage length in progress units and checkpoint flags per stage, by zone.
inline constexpr std::array<int32_t, 8> StageLength{57, 125, 197, 290, 390, 512, 662, 825};
inline constexpr std::array<int32_t, 8> FlagsPerStage{3, 3, 3, 3, 5, 6, 7, 8};
inline constexpr std::array<int32_t, 4> RarityWeights{580, 280, 100, 35};
inline constexpr std::array<double, 5> RarityPower{1.0, 1.25, 1.6, 2.1, 2.8};
inline constexpr std::array<double, 7> SlotPower{0.22, 0.08, 0.12, 0.07, 0.07, 0.06, 0.06};
inline constexpr std::array<uint32_t, 5> RarityColours{0xFF9AA0AE, 0xFF4FC3F7, 0xFF5C7CEB, 0xFFB08AE8, 0xFFE0A526};
// The shiny-capable creatures, in shiny order.
inline constexpr std::array<int32_t, 50> ShinyBases{0,  1,  2,  3,  4,  10, 12, 14, 15, 19, 20, 21, 25, 27, 28, 29, 30,
                                                    32, 34, 41, 42, 43, 46, 49, 50, 55, 56, 57, 58, 65, 66, 67, 70, 71,
                                                    73, 74, 76, 79, 80, 84, 85, 87, 89, 90, 93, 95, 99, 101, 106, 110};
// The body sheet of each regular creature 0..111.
inline constexpr std::array<int32_t, 112> CreatureSheetOf{
    0,  1,  0,  2,  3,  4,  5,  6,  7,  5,  8,  4,  9,  6,  10, 5,  11, 12, 8,  13, 4,  5,  5,  14, 15, 1,  5,  2,
    16, 9,  8,  17, 10, 6,  4,  6,  17, 11, 5,  16, 5,  0,  0,  16, 17, 4,  13, 6,  17, 8,  18, 19, 11, 17, 12, 4,
    0,  5,  10, 17, 6,  11, 8,  7,  15, 5,  14, 16, 12, 5,  0,  9,  11, 10, 6,  15, 16, 5,  17, 13, 8,  12, 17, 17,
    0,  8,  6,  20, 17, 13, 1,  11, 17, 18, 6,  21, 8,  8,  15, 0,  17, 10, 22, 11, 12, 17, 5,  23, 24, 17, 21, 17};
// Tower: (bonus kind, amount per level) per upgrade 0..9, (kind, amount) per tower legendary,
// and the gear slot of each tower legendary.
inline constexpr std::array<int32_t, 20> TowerUpgradeBonus{14, 2, 1, 5, 0, 8, 8, 3, 15, 4, 4, 2, 2, 1, 7, 8, 3, 15, 13, 15};
inline constexpr std::array<int32_t, 16> TowerLegendBonus{14, 2, 0, 8, 8, 3, 1, 6, 14, 2, 15, 5, 2, 1, 7, 10};
inline constexpr std::array<int32_t, 8> TowerLegendSlots{0, 2, 5, 1, 0, 3, 6, 4};
inline constexpr std::array<int32_t, 5> TowerMilestones{25, 50, 100, 150, 200};
inline constexpr std::array<int32_t, 4> EggFloors{10, 30, 60, 100};
// (bonus kind, amount) of pets 0..11.
inline constexpr std::array<int32_t, 24> PetBonus{1, 3, 0, 5, 2, 1, 3, 20, 6, 10, 4, 2, 7, 8, 8, 2, 1, 5, 15, 4, 0, 8, 14, 2};
// Talent value at kind * 3 + level - 1.
inline constexpr std::array<int32_t, 18> TalentValues{1, 2, 3, 3, 6, 10, 5, 10, 15, 15, 30, 50, 5, 10, 15, 5, 10, 15};
// The default talent kind of each slot, at class * 7 + slot.
inline constexpr std::array<int32_t, 21> DefaultTalentKinds{0, 0, 2, 2, 1, 1, 4, 0, 0, 3, 3, 1, 1, 5, 0, 0, 4, 4, 1, 1, 3};
// Hero level at which each skill tier opens, at column * 3 + tier - 1.
inline constexpr std::array<int32_t, 9> SkillLevels{1, 20, 50, 20, 50, 80, 50, 80, 120};
// Skill values A and B at class * 9 + column * 3 + tier - 1.
inline constexpr std::array<double, 27> SkillValueA{0.6, 0.55, 0.5, 1.5, 1.9, 2.3, 0.0, 0.08, 0.12, 3.0, 4.0, 5.0, 5.0, 7.0,
                                                    9.0, 0.15, 0.25, 0.35, 2.5, 2.8, 3.2, 1.2, 1.5, 1.8, 4.0, 4.0, 4.0};
inline constexpr std::array<double, 27> SkillValueB{7.0, 7.0, 6.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0,   0,   0,   0, 0, 0, 0, 4.0, 5.0, 6.0, 0.0, 10.0, 25.0};
// One row per quest 0..39: progress kind, target, reward kind (0 gems, 1 gold, 2 a chest),
// reward amount.
inline constexpr std::array<int32_t, 160> Quests{
    0,  1,   0, 2,    2,  1,  0, 2,    1,  1,  0, 2,     3,  1,   0, 2,     5,  1,   0, 2,     6,  1,   0, 2,
    7,  1,   0, 2,    4,  3,  0, 2,    8,  1,  0, 2,     9,  1,   0, 2,     13, 1,   1, 1000,  16, 1,   2, 1,
    14, 10,  0, 3,    17, 1,  0, 5,    12, 30, 0, 3,     11, 2,   2, 1,     10, 30,  0, 5,     1,  5,   0, 5,
    16, 3,   0, 10,   13, 30, 0, 5,    6,  10, 0, 5,     18, 5,   0, 10,    15, 1,   0, 5,     19, 3,   1, 3000,
    10, 50,  0, 8,    17, 5,  0, 10,   12, 60, 0, 5,     11, 5,   2, 1,     15, 10,  0, 8,     13, 200, 2, 1,
    12, 100, 0, 8,    1,  10, 0, 10,   10, 100, 2, 1,    11, 8,   0, 10,    19, 8,   2, 1,     20, 10,  1, 5000,
    21, 2,   1, 5000, 20, 30, 1, 10000, 22, 3,  1, 10000, 20, 100, 1, 20000};
// Fights per step while farming a cleared zone, by Steps mod 3.
inline constexpr std::array<int32_t, 3> FarmFights{4, 3, 3};

inline int32_t TalentValue(int kind, int level) {
  if (kind < 0 || kind > 5 || level < 1 || level > 3) return 0;
  return TalentValues[static_cast<size_t>(kind * 3 + level - 1)];
}

// The palette keys of the sprites: the index of a character is its palette entry.
inline constexpr const char* KeyAlphabet = "abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* DefaultPalette = "1B1B2A,F4F1E8,8C5A3C,5FA84C,D94B3D,3F6FD1,E8C547,7A4FA0";

// The sprite set.
struct Art {
  std::vector<Spr> CreatureSheets;        // 25, all 18 wide, no palette of their own
  std::vector<std::string> CreaturePalettes;  // 112
  std::vector<std::string> ShinyPalettes;     // 50
  std::vector<Spr> SpecialSheets;         // 0..7 zone elites, 8..15 zone bosses
  std::vector<Spr> Singles;               // 26
  std::vector<Spr> SwingFrames;           // 2, 8 x 9
  std::vector<Spr> HitFrames;             // 3, 7 x 7
  std::vector<Spr> CritFrames;            // 2, 9 x 9
  std::vector<Spr> BurstFrames;           // 4, 9 x 9
  std::vector<Spr> ItemSprites;           // 72: row Kind 0..8, column Region 0..7
  std::vector<Spr> DesignSprites;         // 3, 14 x 14
  std::vector<Spr> PetSprites;            // 12, 12 x 12

  const Spr& ChestSprite() const { return Singles[5]; }
  const Spr& CoinSprite() const { return Singles[6]; }
  const Spr& ItemSprite(int kind, int region) const { return ItemSprites[static_cast<size_t>(kind * 8 + region)]; }
  // Every sprite of the set, 165 in all.
  size_t Count() const;
};
const Art& Sprites();

// The pose of the looping attack scene at a time in seconds.
struct Pose {
  double HeroX = 0;
  int HeroFrame = 0;  // 0 standing, 1..4 walking, 5 and 6 striking
  double FoeX = 0;
  double FoeLift = 0;
  bool FoeFlash = false;
  double FoeAlpha = 0;
  bool operator==(const Pose&) const = default;
};
Pose AttackPose(double time, double leftX, double rightX, double foeX, double bodyOffset, double scale);

}  // namespace AdvData
}  // namespace Pylonar::Play
