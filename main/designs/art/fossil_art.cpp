/*
 * Paints the soil, tools, dust and pixel-art markers of the fossil design on a Canvas. Nothing is
 * kept between calls: positions come from the arguments, and moving parts from the time passed in,
 * so the same time gives the same picture. The scatter of pebbles, puffs and dirt comes from fmod
 * on an index instead of random numbers, which keeps each piece steady from frame to frame.
 * FossilArt draws smooth shapes scaled by a size, while FossilStepArt works in square cells.
 */
#include "main/designs/art/fossil_art.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "main/base/whole_numbers.h"

namespace Pylonar::Designs {

namespace {

constexpr uint32_t StrataMute = 0xFF6F6A64u;
constexpr uint32_t Bristle = 0xFFE3C68Au, BristleLine = 0xFFB4945Cu, Ferrule = 0xFFB9BEC4u;
constexpr uint32_t Blade = 0xFFA9B0B8u, BladeEdge = 0xFF6C737Cu, Grip = 0xFF5E3A1Eu;
constexpr uint32_t ShovelHandle1 = 0xFFA0683Au, ShovelHandle2 = 0xFF7A4C28u, Collar1 = 0xFF6F747Au,
                   Collar2 = 0xFF9AA0A8u, Blade1 = 0xFFC2C8CFu, Blade2 = 0xFF8E959Eu, Dirt = 0xFF8A6440u;

Brush Solid(uint32_t colour, double opacity) { return Brush::Solid(colour, std::clamp(opacity, 0.0, 1.0)); }

}  // namespace

uint32_t FossilArt::Blend(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    // The mask keeps an out-of-range value inside its own channel: 300 becomes 44 instead of
    // spilling into the next one.
    const uint32_t v = static_cast<uint32_t>(Base::SaturatingInt32(ca + (cb - ca) * t)) & 0xFF;
    out |= v << shift;
  }
  return out;
}

Brush FossilArt::CaseGradient(uint32_t top, uint32_t bottom, double opacity) {
  Brush b = Brush::Vertical({{0, top}, {1, bottom}});
  b.opacity = std::clamp(opacity, 0.0, 1.0);
  return b;
}

uint32_t FossilArt::LayerColour(int i, bool vivid) {
  // Indexes outside the palette take the nearest end: -1 gives the top layer and 9 the deepest.
  const uint32_t p = FossilInk::Strata[std::clamp(i, 0, 3)];
  // For the top layer's red this is 185 + (111 - 185) * 0.45 = 151.7, cut to 151.
  return vivid ? p : Blend(p, StrataMute, 0.45);
}

void FossilArt::DrawStrata(Canvas& c, double W, double B, double T, bool vivid, double o) {
  constexpr int n = 4;
  for (int k = 0; k < n; ++k) {
    // Each band reaches down to the bottom line and the next is painted over it, so the order
    // matters. From 0 to 80 the bands start at 0, 20, 40 and 60.
    const double yk = T + k * (B - T) / n;
    QPainterPath band(QPointF(0, yk));
    // The wave is sampled every 6 units and swings 3 either way; the term with k shifts it so that
    // neighbouring bands don't run parallel.
    for (double x = 0; x <= W; x += 6) band.lineTo(x, yk + 3 * std::sin(9 * x / W + 1.7 * k));
    band.lineTo(W, B);
    band.lineTo(0, B);
    band.closeSubpath();
    const Brush fill = Solid(LayerColour(k, vivid), o);
    c.Path(band, &fill);
  }
  for (int i = 0; i < 10; ++i) {
    const double px = std::fmod(0.137 * i + 0.05, 1.0) * W;
    // The remainder stays below 0.8, so pebbles start between 0.15 and 0.95 of the depth, clear of
    // the wavy top edge in a deep enough strip.
    const double py = (std::fmod(0.29 * i, 0.8) + 0.15) * (B - T) + T;
    const Brush pebble = Solid(0x33000000u, o);
    c.Ellipse(QRectF(px, py, 5, 3), &pebble);
  }
}

void FossilArt::DrawDustBrush(Canvas& c, QPointF tip, double a, double degrees, double o) {
  Pushed pushed(c);
  // Turning about the tip lets everything below be drawn upright while the tip stays where the
  // caller put it.
  pushed.Rotation(tip, degrees);
  const double px = tip.x(), py = tip.y(), g = 0.2 * a;
  c.Fill(QRectF(px - 0.5 * g, py - 0.28 * a, g, 0.28 * a), Solid(Bristle, o), 0.2 * g);
  for (int k = 0; k < 4; ++k) {
    const double x = px - 0.35 * g + 0.23 * g * k;
    c.Line({x, py - 0.02 * a}, {x, py - 0.24 * a}, Pen::Of(BristleLine, 0.012 * a, Pen::Cap::Flat, std::clamp(o, 0.0, 1.0)));
  }
  // The ferrule fills the stretch from 0.28 to 0.38 of the height, exactly between the bristles
  // below and the handle above.
  c.Fill(QRectF(px - 0.55 * g, py - 0.38 * a, 1.1 * g, 0.1 * a), Solid(Ferrule, o));
  c.Fill(QRectF(px - 0.32 * g, py - a, 0.64 * g, 0.62 * a), Solid(FossilInk::Handle, o), 0.3 * g);
}

void FossilArt::DrawDustPuffs(Canvas& c, QPointF at, double time, int count, double o) {
  for (int i = 0; i < count; ++i) {
    // b is the puff's progress from 0 to 1, and the 0.37 step spreads the puffs over the cycle.
    // Halfway, at b = 0.5, a puff is 11 units up with a radius of 1.1.
    const double b = std::fmod(0.9 * time + 0.37 * i, 1.0);
    const double d = std::sin(3 * time + i);
    const double r = 1.6 - b;
    if (r <= 0) continue;
    c.Disc({at.x() + 5 * (i % 5) - 10 + 3 * d, at.y() - 22 * b}, r, Solid(FossilInk::Dust, (1 - b) * 0.8 * o));
  }
}

void FossilArt::Spade(Canvas& c, QPointF tip, double h, double degrees, double o) {
  Pushed pushed(c);
  pushed.Rotation(tip, degrees);
  const double x = tip.x(), y = tip.y();
  // The handle: a shaft and a T grip at its top.
  c.Fill(QRectF(x - 0.045 * h, y - 0.92 * h, 0.09 * h, 0.62 * h), Solid(FossilInk::Handle, o), 0.03 * h);
  c.Fill(QRectF(x - 0.16 * h, y - h, 0.32 * h, 0.09 * h), Solid(Grip, o), 0.04 * h);
  // The blade: a rounded point at the tip, its shoulders 0.36 h up.
  QPainterPath blade(QPointF(x, y));
  blade.quadTo(x + 0.2 * h, y - 0.08 * h, x + 0.17 * h, y - 0.36 * h);
  blade.lineTo(x - 0.17 * h, y - 0.36 * h);
  blade.quadTo(x - 0.2 * h, y - 0.08 * h, x, y);
  blade.closeSubpath();
  const Brush fill = Solid(Blade, o);
  // The outline never gets thinner than 0.6, which takes over for spades less than 20 high.
  const Pen edge = Pen::Of(BladeEdge, std::max(0.6, 0.03 * h), Pen::Cap::Flat, std::clamp(o, 0.0, 1.0));
  // The blade is painted last because the shaft ends 0.3 h above the tip, below the blade's
  // shoulders at 0.36 h, and the blade covers that end.
  c.Path(blade, &fill, &edge);
}

void FossilStepArt::Pixel(Canvas& c, QPointF origin, int i, int j, double cell, uint32_t colour, double o) {
  Brush b = Brush::Solid(colour, o);
  c.Fill(QRectF(origin.x() + i * cell, origin.y() + j * cell, cell, cell), b);
}

void FossilStepArt::DrawShovel(Canvas& c, QPointF origin, double cell, double o) {
  // Rows count downwards, so negative ones rise above the origin. The handle climbs to the right,
  // two cells wide, starting at (6, -8) and ending at (22, -23).
  for (int k = 0; k <= 15; ++k) {
    Pixel(c, origin, k + 6, -k - 8, cell, ShovelHandle1, o);
    Pixel(c, origin, k + 7, -k - 8, cell, ShovelHandle2, o);
  }
  for (int k = 0; k <= 3; ++k) {
    Pixel(c, origin, k + 3, -k - 5, cell, Collar1, o);
    Pixel(c, origin, k + 4, -k - 5, cell, Collar2, o);
    Pixel(c, origin, k + 5, -k - 5, cell, Collar1, o);
  }
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 3; ++j) Pixel(c, origin, i - j, j - i - 1, cell, (i + j) % 2 ? Blade2 : Blade1, o);
}

void FossilStepArt::DrawDirt(Canvas& c, QPointF origin, double t, int count, double cell, double o) {
  for (int k = 0; k < count; ++k) {
    const double f = std::fmod(1.4 * t + 0.37 * k, 1.0);
    // The angle lies between 0.95 and 1.85 pi; with y growing downwards, that throws the dirt
    // mostly upwards.
    const double a = (std::fmod(0.61 * k, 0.9) + 0.95) * std::numbers::pi;
    // A clod flies from 3 to 17 cells away and fades as it goes.
    const double d = (14 * f + 3) * cell;
    // Rounding down to whole cells makes the clods jump from cell to cell. The grid starts at
    // coordinate zero, not at the origin, and cell must not be zero.
    const double x = std::floor((origin.x() + std::cos(a) * d) / cell) * cell;
    const double y = std::floor((origin.y() + std::sin(a) * d) / cell) * cell;
    c.Fill(QRectF(x, y, cell, cell), Brush::Solid(Dirt, (1 - f) * o));
  }
}

bool FossilStepArt::IsSet(int x, int y, const std::vector<uint32_t>& cells, int w, int h) {
  if (x < 0 || y < 0 || x >= w || y >= h) return false;
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
  // A value above 0x00FFFFFF has some alpha, so even a faint cell counts as set. Cells missing
  // from a short vector count as clear.
  return i < cells.size() && cells[i] > 0x00FFFFFFu;
}

std::vector<uint32_t> FossilStepArt::DottedOutline(const std::vector<uint32_t>& cells, int w, int h) {
  // A negative width or height counts as zero and gives an empty picture.
  std::vector<uint32_t> out(static_cast<size_t>(std::max(0, w)) * static_cast<size_t>(std::max(0, h)), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!IsSet(x, y, cells, w, h) || (x + y) % 2) continue;
      // Neighbours outside the picture are not set, so filled cells on its border count as edge.
      // In a full 3 by 3 picture the four corners get dots; the centre also has an even sum but is
      // inner.
      const bool inner = IsSet(x + 1, y, cells, w, h) && IsSet(x - 1, y, cells, w, h) && IsSet(x, y + 1, cells, w, h) &&
                         IsSet(x, y - 1, cells, w, h);
      if (!inner) out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = OutlineDot;
    }
  return out;
}

}  // namespace Pylonar::Designs
