/*
 * Turns compiled-in pixel rows and small numbers into the sprite set, fills the floor power table
 * and computes the looping attack scene. Build takes rows from the included tables and colours
 * from PaletteOf, and Sprites keeps the result for the life of the program. Build's running seed
 * and its push order decide which colours and which index a sprite gets, so both are part of the
 * data. AttackPose keeps no state: the pose follows from its arguments alone.
 */
#include "main/play/adventure/adv_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "main/play/adventure/adv_math.h"

namespace Pylonar::Play {

std::string Spr::Printed() const {
  return "Spr{Width=" + std::to_string(Width) + ", Height=" + std::to_string(Height) + ", Rows=" + Rows +
         ", Palette=" + (Palette ? *Palette : std::string("default")) + "}";
}

namespace AdvData {
namespace {

// The sprite rows, drawn by art/make_adv_sheets.py.
#include "main/play/adventure/adv_sheets.inc"

// Four colours made from a number: outline, body, shade, eyes.
std::string PaletteOf(unsigned n) {
  // Keeps a channel within 60..229, so it prints as exactly two hex digits.
  auto part = [](unsigned v) { return 60u + v % 170u; };
  // The unsigned product wraps, which spreads neighbouring seeds apart. Seed 1 gives channels 60,
  // 91 and 192, so the palette reads 1B1B2A,3C5BC0,2D4490,F4F1E8.
  const unsigned h = n * 2654435761u;
  const unsigned r = part(h >> 3), g = part(h >> 11), b = part(h >> 19);
  char text[64];
  std::snprintf(text, sizeof text, "1B1B2A,%02X%02X%02X,%02X%02X%02X,F4F1E8", r, g, b, r * 3 / 4, g * 3 / 4, b * 3 / 4);
  return text;
}

Spr Own(int w, int h, const char* rows, unsigned paletteSeed) { return {w, h, rows, PaletteOf(paletteSeed)}; }

Art Build() {
  Art a;
  // Sprites built through seed++ take the next number, so inserting one recolours those built
  // after it. The creature palettes use 1000 and 5000 upwards, out of this counter's reach.
  unsigned seed = 1;
  const int creatureHeights[25] = {12, 14, 13, 11, 13, 13, 14, 10, 14, 11, 10, 13, 15,
                                   14, 10, 15, 12, 14, 13, 13, 12, 12, 13, 12, 15};
  for (int i = 0; i < 25; ++i) a.CreatureSheets.push_back({18, creatureHeights[i], CreatureRows[i], {}});
  for (unsigned i = 0; i < 112; ++i) a.CreaturePalettes.push_back(PaletteOf(1000 + i));
  for (unsigned i = 0; i < 50; ++i) a.ShinyPalettes.push_back(PaletteOf(5000 + i));

  const int eliteHeights[8] = {22, 26, 20, 26, 26, 26, 26, 26};
  const int bossHeights[8] = {32, 32, 34, 34, 30, 34, 30, 34};
  for (int i = 0; i < 8; ++i) a.SpecialSheets.push_back(Own(26, eliteHeights[i], SpecialRows[i], seed++));
  // SpecialRows holds the eight elites first, hence the offset. Width times height must equal the
  // length of the rows text: boss 4 needs 34 x 30 = 1020 characters.
  for (int i = 0; i < 8; ++i) a.SpecialSheets.push_back(Own(34, bossHeights[i], SpecialRows[8 + i], seed++));

  const int singles[26][2] = {{14, 11}, {14, 11}, {15, 11}, {14, 10}, {8, 8},  {14, 10}, {10, 9}, {12, 12}, {10, 10},
                              {10, 9},  {8, 10},  {9, 9},   {10, 9},  {8, 9},  {9, 7},   {10, 10}, {9, 8},  {9, 10},
                              {8, 8},   {8, 8},   {9, 9},   {11, 9},  {9, 8},  {9, 7},   {9, 9},   {12, 9}};
  for (int i = 0; i < 26; ++i) a.Singles.push_back(Own(singles[i][0], singles[i][1], SingleRows[i], seed++));
  // Copied after the loop so that each keeps its own seeded palette. Both are 14 x 11, so the
  // shared rows fit either size.
  a.Singles[1].Rows = a.Singles[0].Rows;  // one shape in two palettes
  // RestPalette finds these colours by text search, so the seeded palette is replaced by one that
  // contains them.
  a.Singles[3].Palette = std::string("1B1B2A,") + RestFireKeys[0] + "," + RestFireKeys[1] + "," + RestFireKeys[2];

  const std::string effects = "FFFFFF,FFE27A,FF9A3C,F4F1E8";
  for (int i = 0; i < 2; ++i) a.SwingFrames.push_back({8, 9, SwingRows[i], effects});
  for (int i = 0; i < 3; ++i) a.HitFrames.push_back({7, 7, HitRows[i], effects});
  for (int i = 0; i < 2; ++i) a.CritFrames.push_back({9, 9, CritRows[i], effects});
  for (int i = 0; i < 4; ++i) a.BurstFrames.push_back({9, 9, BurstRows[i], effects});

  const int weaponSizes[3][8] = {{10, 12, 12, 10, 13, 12, 11, 12}, {13, 10, 15, 15, 15, 15, 15, 15}, {13, 10, 13, 13, 13, 13, 13, 13}};
  for (int row = 0; row < 3; ++row) {
    for (int region = 0; region < 8; ++region) {
      const int size = weaponSizes[row][region];
      a.ItemSprites.push_back(Own(size, size, ItemRows[row * 8 + region], seed++));
    }
  }
  // Indices 14 and 15 are row 1, regions 6 and 7; both are 15 x 15, as shared rows require.
  a.ItemSprites[15].Rows = a.ItemSprites[14].Rows;  // the last two of row 1 share their shape
  for (int row = 3; row < 9; ++row) {
    for (int region = 0; region < 8; ++region) a.ItemSprites.push_back({14, 14, ItemRows[row * 8 + region], PaletteOf(seed++)});
  }
  for (int i = 0; i < 3; ++i) a.DesignSprites.push_back(Own(14, 14, DesignRows[i], seed++));
  for (int i = 0; i < 12; ++i) a.PetSprites.push_back(Own(12, 12, PetRows[i], seed++));
  return a;
}

double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// The two palette lists are left out, being colours and not sprites.
size_t Art::Count() const {
  return CreatureSheets.size() + SpecialSheets.size() + Singles.size() + SwingFrames.size() + HitFrames.size() +
         CritFrames.size() + BurstFrames.size() + ItemSprites.size() + DesignSprites.size() + PetSprites.size();
}

const std::array<int32_t, 201>& FloorPower() {
  static const std::array<int32_t, 201> table = [] {
    std::array<int32_t, 201> t{};
    // Starts at 1 so that entry 0 keeps its zero. Floor 1 gives 18720 and floor 200 about 45.9
    // million, well inside int32_t.
    for (int f = 1; f <= 200; ++f) t[static_cast<size_t>(f)] = AdvRound(18000.0 * std::pow(1.04, f));
    return t;
  }();
  return table;
}

const Art& Sprites() {
  static const Art art = Build();
  return art;
}

Pose AttackPose(double time, double leftX, double rightX, double foeX, double bodyOffset, double scale) {
  Pose p;
  const double g = std::fmod(time, 3.6);
  // The inner max keeps the range valid when rightX lies left of leftX: with 50 and 10 the hero
  // stops at 50.
  const double stop = Clamp(foeX - bodyOffset + 2 * scale, leftX, std::max(leftX, rightX));
  const int32_t n = AdvTrunc(8 * time);
  // The second modulo keeps the frame in 1..4 for a negative n too: -3 gives 2. It follows time
  // and not g, so the stride runs on across the loop's restart.
  const int wf = ((n % 4) + 4) % 4 + 1;
  if (g < 1.1) {
    p.HeroX = leftX + (stop - leftX) * g / 1.1;
    p.HeroFrame = wf;
  } else if (g < 1.35) {
    p.HeroX = stop;
    p.HeroFrame = 5;
  } else if (g < 1.6) {
    p.HeroX = stop;
    p.HeroFrame = 6;
  } else if (g < 3.1) {
    // The walk back takes 1.5 s: from 74 to 200 the hero is at 137 when g is 2.35.
    p.HeroX = stop + (rightX - stop) * (g - 1.6) / 1.5;
    p.HeroFrame = wf;
  } else {
    p.HeroX = rightX;
    p.HeroFrame = 0;
  }
  const int32_t bob = AdvTrunc(3 * time);
  // The foe drops in from 14 to 3 during the first 0.8 s, with a bob of 0 or 1 on top.
  p.FoeLift = 3 + ((bob % 2) != 0 ? 1 : 0) + 11 * (1 - Clamp(g / 0.8, 0, 1));
  // Flashes in steps of 0.07 s, starting lit: on at 1.46, off at 1.53.
  p.FoeFlash = g >= 1.45 && g < 1.9 && AdvTrunc((g - 1.35 - 0.1) / 0.07) % 2 == 0;
  p.FoeX = g >= 1.45 ? foeX + 2 * scale * Clamp((g - 1.35 - 0.1) / 0.2, 0, 1) : foeX;
  // Fades in over 0.3 s and out between 1.6 and 1.9. It stays 0 until the loop restarts, which
  // hides FoeX jumping back from its pushed position.
  p.FoeAlpha = g >= 1.9 ? 0 : Clamp(g / 0.3, 0, 1) * (1 - Clamp((g - 1.6) / 0.3, 0, 1));
  return p;
}

}  // namespace AdvData
}  // namespace Pylonar::Play
