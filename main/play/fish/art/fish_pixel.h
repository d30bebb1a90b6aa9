// The fish lake's pixel toolbox: blended cells, rectangles, discs cut at a row, ellipse outlines
// and polylines that touch each cell once, the dithered band, a fish sprite copied turned and
// scaled with 4 × 4 samples per cell, and letter-map sprites with an outline; the four day-phase
// palettes and the lake's three letter-map sprites (angler, bait box, lantern). UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointF>

#include "main/designs/art/pixel_canvas.h"

namespace Pylonar::Play::Fish::FishPixel {

using Designs::Px;

// Rows of letters; '.' and letters without a colour stay empty.
struct Spr {
  std::vector<std::string> Rows;
  std::map<char, uint32_t> Colours;
};

// The colours and switches of one day phase (0 dawn, 1 day, 2 dusk, 3 night).
struct Pal {
  std::vector<uint32_t> Sky;     // top to horizon
  std::vector<uint32_t> Reflex;  // 2
  std::vector<uint32_t> Water;   // 6, horizon to bottom
  std::vector<uint32_t> Pier;    // deck top, deck side, posts
  uint32_t Sun = 0, SunCore = 0;
  int SunRadius = 6;
  uint32_t FarHill = 0, NearShore = 0, Tree = 0, TreeLight = 0, Cloud = 0, CloudShadow = 0;
  int Stars = 0;
  uint32_t Underwater = 0, Line = 0;
  float SunX = 0.4f;
  float SunLift = 0;  // the sun's centre row is horizon × (1 + lift)
  float Light = 1;
  bool Moon = false, Birds = false, Lantern = false, Fireflies = false, Streaks = false;
};

const Pal& Palette(int phase);  // clamped to 0..3
const Spr& Angler();
const Spr& BaitBox();
const Spr& Lantern();
uint32_t Outline();

// Red, green and blue times the factor, rounded and clamped; opaque.
uint32_t Shade(uint32_t colour, float factor);

// Every write below but the band's blends one cell by the amount; cells off the canvas are
// skipped.
void Plot(Px& c, int x, int y, uint32_t colour, float amount);
// Both ends included; x1 < x0 or y1 < y0 draws nothing.
void FillRect(Px& c, int x0, int y0, int x1, int y1, uint32_t colour, float amount);
inline constexpr int NoLastRow = 2147483647;
// Cells within the radius (plus 0.3 on the square) down to the last row.
void Disc(Px& c, float cx, float cy, float r, uint32_t colour, float amount, int lastRow = NoLastRow);
void Ring(Px& c, float cx, float cy, float rx, float ry, uint32_t colour, float amount);
void Polyline(Px& c, const std::vector<QPointF>& points, uint32_t colour, float amount);
// Rows y0..y1 in bands of the colours with a narrow dithered seam between each two.
void Gradient(Px& c, int y0, int y1, const std::vector<uint32_t>& colours);
// The sprite's opaque cells (alpha ≥ 110) copied centred at (cx, cy), `width` cells wide,
// turned by the angle (degrees), mirrored on request; a cell is plotted when at least 6 of its
// 16 samples hit, in the tint or the samples' mean colour.
void Blit(Px& c, const Px& sprite, float cx, float cy, float width, float angleDeg, bool mirror,
          std::optional<uint32_t> tint, float amount);
// Cell (j, i) at (x + j + 1, y + i + 1); empty cells beside a filled one get the outline.
void DrawSprite(Px& c, const Spr& sprite, int x, int y, float shade, uint32_t mix = 0, float mixAmount = 0);

// The scene's picture: sky and sun or moon, clouds, birds, shores and trees, the water with its
// reflections and sparkles, fish shadows of the companions, pads and reeds, the pier with the
// angler, line and float, and the leap of the main fish (anim: none calm, -1 the strike, 0..1
// the leap).
struct Bobber {
  int X = 0, Y = 0;
};
void PaintScene(Px& c, int phase, double t, std::optional<float> anim, const Px* main,
                const std::vector<const Px*>& companions);
// The layers PaintScene is made of, for the fish index's own pictures.
void PaintClouds(Px& c, const Pal& pal, int horizon, float t, bool wide);
void PaintShore(Px& c, const Pal& pal, int horizon, bool wide);
void PaintPads(Px& c, const Pal& pal, float t);
// The pier is as long, and the float as far out, as the canvas's shape gives (PierLength, BobberColumn).
Bobber PaintPier(Px& c, const Pal& pal, int horizon, float t, std::optional<float> anim);
// The near shore's top row at a column.
float ShoreRow(const Px& c, int horizon, int x);

// The horizon row and the pier's length of a canvas, and where the float sits when calm.
int HorizonRow(const Px& c);
bool IsWide(const Px& c);
int PierLength(const Px& c);
int BobberColumn(const Px& c);

}  // namespace Pylonar::Play::Fish::FishPixel
