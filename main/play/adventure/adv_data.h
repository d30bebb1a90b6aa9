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

// Enemy power by zone 0..7 and stage 0..10.
inline constexpr std::array<std::array<int32_t, 11>, 8> EnemyPower{{
    {100, 113, 128, 144, 163, 184, 208, 236, 266, 301, 340},
    {340, 375, 413, 455, 502, 553, 610, 672, 741, 817, 900},
    {900, 970, 1045, 1126, 1214, 1308, 1409, 1518, 1636, 1763, 1900},
    {1900, 2014, 2135, 2262, 2398, 2542, 2694, 2855, 3026, 3208, 3400},
    {3400, 3574, 3757, 3949, 4151, 4363, 4587, 4821, 5068, 5327, 5600},
    {5600, 5839, 6087, 6347, 6617, 6899, 7193, 7500, 7819, 8153, 8500},
    {8500, 8834, 9182, 9543, 9918, 10308, 10713, 11134, 11572, 12027, 12500},
    {12500, 12964, 13446, 13945, 14463, 15000, 15557, 16135, 16734, 17355, 18000}}};
// Experience and gold of one kill at stage 0, by zone: 10 x 1.31^z and 3 x 1.3^z.
inline constexpr std::array<double, 8> ExpBase{10.0, 13.100000000000001, 17.161, 22.48091, 29.449992100000006,
                                               38.57948965100001, 50.53913144281001, 66.20626219008112};
inline constexpr std::array<double, 8> GoldBase{3.0, 3.9000000000000004, 5.07, 6.591, 8.5683,
                                                11.138790000000002, 14.480427000000002, 18.824555100000005};
inline constexpr std::array<int32_t, 8> BossPower{369, 1054, 2541, 5168, 8850, 14671, 21436, 33406};
// Experience from level L to L + 1, at index L (entry 0 unused).
inline constexpr std::array<int32_t, 151> LevelExp{
    0, 158, 209, 219, 264, 317, 367, 394, 469, 528, 585, 638, 722, 811, 855, 894, 977, 1043, 1134, 1223,
    1342, 1462, 1591, 1710, 1829, 2007, 2163, 2190, 2252, 2422, 2569, 2743, 2962, 3133, 3342, 3533, 3722, 4018, 4226,
    4297, 4402, 4701, 4921, 5179, 5538, 5797, 6283, 6534, 6850, 7178, 7700, 7787, 7980, 8311, 8822, 9192, 9720, 10237,
    10753, 11393, 12126, 12674, 13217, 13490, 13532, 14450, 15084, 15655, 16337, 17410, 18061, 18875, 19907, 20607,
    21930, 22347, 22427, 24023, 24395, 25763, 27442, 28111, 29530, 30384, 32103, 33093, 34988, 36084, 36084, 36084,
    37960, 38757, 40793, 42111, 44268, 45573, 46902, 49474, 51601, 53686, 53686, 56094, 62444, 117305, 162076, 182273,
    182273, 182273, 182273, 182273, 182273, 182273, 207177, 222928, 248962, 281513, 311340, 349166, 388019, 445200,
    505488, 556320, 661738, 880410, 1600818, 1928675, 2003869, 2003869, 2003869, 2003869, 2003869, 2048697, 2188328,
    2410109, 2742682, 3132224, 3479615, 3912036, 4360334, 5063017, 5760340, 6430102, 7670147, 13100902, 19328204,
    22188759, 22188759, 22188759, 22188759, 22188759, 22188759};
// The hero's base power by level 1..150 (entry 0 unused).
inline constexpr std::array<int32_t, 151> BasePower{
    0, 100, 101, 103, 104, 107, 109, 112, 116, 120, 126, 132, 140, 149, 160, 181, 187, 193, 201, 209, 219, 229, 241,
    254, 270, 287, 306, 328, 366, 381, 396, 413, 432, 452, 475, 499, 526, 555, 587, 623, 685, 709, 734, 762, 791, 822,
    855, 891, 930, 971, 1015, 1063, 1158, 1195, 1235, 1277, 1321, 1369, 1419, 1471, 1528, 1587, 1651, 1718, 1847,
    1899, 1952, 2009, 2068, 2130, 2195, 2264, 2336, 2411, 2491, 2574, 2751, 2820, 2891, 2966, 3044, 3126, 3211, 3300,
    3392, 3489, 3589, 3695, 3805, 4037, 4131, 4229, 4331, 4436, 4546, 4659, 4777, 4900, 5028, 5160, 5298, 6140, 6899,
    7752, 8712, 9791, 11006, 12371, 13908, 15636, 17580, 19767, 22227, 24995, 28107, 31608, 35547, 39977, 44961,
    50566, 56872, 63965, 71944, 80919, 91014, 102371, 115145, 129514, 145677, 163859, 184310, 207316, 233194, 262303,
    295047, 331880, 373311, 419916, 472340, 531311, 597644, 672260, 756193, 850606, 956807, 1076270, 1210649,
    1361807, 1531840, 1723103, 1938248};
// Boss fights: the stat row of each hero class (attack, defence, health, attacks per second,
// critical chance, critical multiplier, damage taken, health multiplier), and the boss's
// trait bits by zone (1 big attacks, 2 shield at half health, 4 enrage below 30%).
inline constexpr std::array<std::array<double, 8>, 3> ClassStats{{{10.0, 10.0, 140.0, 1.0, 0.05, 1.8, 0.85, 1.366},
                                                                  {11.0, 6.0, 100.0, 1.3, 0.12, 2.2, 1.0, 1.516},
                                                                  {14.0, 5.0, 90.0, 0.9, 0.07, 1.8, 1.0, 1.57}}};
inline constexpr std::array<int32_t, 8> BossTraits{1, 2, 4, 3, 5, 6, 3, 7};
// Tower boss power factor per block of ten floors, and the order in which the tower buys an
// open upgrade by itself.
inline constexpr std::array<double, 20> FloorBossScale{1.6833, 1.845,  1.8458, 1.8309, 1.8458, 1.7254, 1.7263,
                                                       1.743,  1.685,  1.9417, 1.9803, 1.5918, 1.7949, 1.8995,
                                                       1.7079, 1.7377, 1.6156, 1.5013, 1.6622, 1.4275};
inline constexpr std::array<int32_t, 10> UpgradePreference{0, 4, 3, 1, 9, 5, 2, 6, 7, 8};
// Floor power of floors 0..200: round(18000 x 1.04^f), 0 at floor 0.
const std::array<int32_t, 201>& FloorPower();

// Decorations 0..28: home place, price in gold (0: not for sale), best tower floor that gives
// it (0: none), and three colours each.
inline constexpr int DecoCount = 29;
inline constexpr std::array<int32_t, 29> DecoPlace{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3,
                                                   3, 3, 3, 3, 3, 4, 4, 4, 4, 0, 3, 4, 2, 1};
inline constexpr std::array<int64_t, 29> DecoPrice{
    100000,   300000,  1000000, 3000000,  10000000, 50000000, 300000,   1000000, 3000000, 10000000,
    100000,   1000000, 10000000, 50000000, 100000,  300000,   1000000,  3000000, 10000000, 50000000,
    300000,   1000000, 3000000,  50000000, 0,       0,        0,        0,       0};
inline constexpr std::array<int32_t, 29> DecoFloor{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 50, 100, 150, 200};
inline constexpr std::array<uint32_t, 87> DecoColours{
    0xFFC8283C, 0xFF7A1424, 0xFF000000, 0xFF2A6FD8, 0xFF173F80, 0xFF000000, 0xFF2F9A4A, 0xFF1A5A2A, 0xFF000000,
    0xFF7A48C8, 0xFF43257A, 0xFF000000, 0xFF2A2F45, 0xFF12141F, 0xFF000000, 0xFFF2F4F8, 0xFFA8B0C0, 0xFF000000,
    0xFF2A7AFF, 0xFF6AB8FF, 0xFFE0F4FF, 0xFF8A3AE8, 0xFFC07AFF, 0xFFF4E0FF, 0xFF2AC060, 0xFF7AE89A, 0xFFE8FFE0,
    0xFFC8D0E0, 0xFFE8ECF4, 0xFFFFFFFF, 0xFFFFD86B, 0xFFFFE9A8, 0xFFFFD86B, 0xFFFF9AC8, 0xFFFFD0E4, 0xFFFFB0D8,
    0xFF8AD8FF, 0xFFD0F0FF, 0xFFA8E4FF, 0xFFFF8A8A, 0xFF8AFFB0, 0xFF8AB8FF, 0xFFE8404A, 0xFF9A2030, 0xFF000000,
    0xFFFFD040, 0xFFB88A10, 0xFF000000, 0xFF5AB8FF, 0xFF2A6AB0, 0xFF000000, 0xFFFF8AC0, 0xFFC04A80, 0xFF000000,
    0xFF4AC87A, 0xFF2A7A48, 0xFF000000, 0xFF2A2A35, 0xFF101015, 0xFF000000, 0xFFFF6A5A, 0xFFC83A2A, 0xFF000000,
    0xFF6AB8FF, 0xFF2A6AB0, 0xFF000000, 0xFFC08AFF, 0xFF7A48C8, 0xFF000000, 0xFF7AE8A0, 0xFF2AA060, 0xFF000000,
    0xFF6A7A8C, 0xFF3A4450, 0xFF000000, 0xFFFFE07A, 0xFFC89A20, 0xFF000000, 0xFFFFF0FF, 0xFFC8A8FF, 0xFF000000,
    0xFFFFFFFF, 0xFFC8B8FF, 0xFF8AD8FF, 0xFF4A6AFF, 0xFFFFD86B, 0xFFFFFFFF};
// The campfire sprite of the rest picture (Singles[3]) carries these three colours in its
// palette; a decoration of the rest place replaces them.
inline constexpr std::array<const char*, 3> RestFireKeys{"E8742A", "F6B23C", "FFE9A0"};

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
