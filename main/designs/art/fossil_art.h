// The fossil design's drawings that need no fossil pictures: the opaque colour blend other
// painters share, the soil strata, the archaeologist's dusting brush and its dust, the spade of
// the dig's strip, and the connecting card's pixel shovel, flying dirt and dotted outline. The
// dig's palette lives here too, so the dig game's pictures and this design share it.
#pragma once

#include <cstdint>
#include <vector>

#include <QPointF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

// The fossil dig's palette.
namespace FossilInk {
inline constexpr uint32_t Ramp[4] = {0xFFE9C98Bu, 0xFFC99A5Bu, 0xFF9C6B3Bu, 0xFF6E4626u};
inline constexpr uint32_t BarEnd = 0xFFE0782Eu;
inline constexpr uint32_t Silhouette = 0xFF5B4A3Cu;  // the pieces not found yet
inline constexpr uint32_t Dust = 0xFFE8D6B0u;
inline constexpr uint32_t Handle = 0xFF9A6232u;
inline constexpr uint32_t Plate = 0xFFC8A24Au;
// Soil layers, top first.
inline constexpr uint32_t Strata[4] = {0xFFB98B5Au, 0xFF9F7246u, 0xFF835A37u, 0xFF66452Bu};
}  // namespace FossilInk

class FossilArt {
 public:
  // Each channel a + (b − a) t cut toward zero (saturating, NaN 0) and wrapped to 8 bits; alpha
  // always 255. t is not clamped.
  static uint32_t Blend(uint32_t a, uint32_t b, double t);
  // A vertical two-stop gradient over the filled shape, at the opacity.
  static Brush CaseGradient(uint32_t top, uint32_t bottom, double opacity);
  // Soil layer i of the palette, muted unless vivid.
  static uint32_t LayerColour(int i, bool vivid);
  // The four wavy soil bands between the top line and the bottom line, and ten pebbles.
  static void DrawStrata(Canvas& c, double width, double bottom, double top, bool vivid, double opacity);
  // A dusting brush of height `size` standing on its bristles' tip, turned clockwise by degrees.
  static void DrawDustBrush(Canvas& c, QPointF tip, double size, double degrees, double opacity);
  // `count` puffs rising 22 units from the point while they shrink and fade.
  static void DrawDustPuffs(Canvas& c, QPointF at, double time, int count, double opacity);
  // A spade standing on its blade's tip, handle up to `height`, turned clockwise by degrees.
  static void Spade(Canvas& c, QPointF tip, double height, double degrees, double opacity);
};

// The connecting card's step markers of the fossil design, cell by cell.
class FossilStepArt {
 public:
  static constexpr uint32_t OutlineDot = 0xFF8A7A68u;
  static void Pixel(Canvas& c, QPointF origin, int i, int j, double cell, uint32_t colour, double opacity);
  static void DrawShovel(Canvas& c, QPointF origin, double cell, double opacity);
  static void DrawDirt(Canvas& c, QPointF origin, double time, int count, double cell, double opacity);
  // Whether a cell of a w × h picture (ARGB, row by row) is set: false outside it.
  static bool IsSet(int x, int y, const std::vector<uint32_t>& cells, int w, int h);
  // Every second edge cell of the picture (x + y even) in the outline colour, the rest clear.
  static std::vector<uint32_t> DottedOutline(const std::vector<uint32_t>& cells, int w, int h);
};

}  // namespace Pylonar::Designs
