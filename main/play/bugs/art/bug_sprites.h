// The bug hunt's drawing kit: the pixel-art sheet of the 72 kinds drawn into any box (plain,
// as a flat silhouette, or as a pinned specimen with its shadow and rarity bead), the rarity
// colours, the game's small vector pictures (the net, the band's critter, the six junk items)
// and the palette. Also three utilities the design painters and views share: a brush, a
// rotation about a point and a closed polygon built by a callback. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include "main/designs/art/canvas.h"

namespace Pylonar::Play::Bugs {

namespace BugColors {
inline constexpr uint32_t Shades[4] = {0xFF7A4E2Du, 0xFFA87448u, 0xFFE9DCC0u, 0xFFC9B48Eu};
inline constexpr uint32_t Panel = 0xFFF6EEDCu, Ink = 0xFF2E2418u;
inline constexpr uint32_t BeadCommon = 0xFF8FA3B5u, BeadRare = 0xFFD0483Eu, BeadGolden = 0xFFF2C230u;
inline constexpr uint32_t Band1 = 0xFF2F5D3Au, Band2 = 0xFF4F8A52u;
inline constexpr uint32_t NetBag = 0xFFF4F1E8u, NetFrame = 0xFF8A5A32u, ShadowTint = 0xFF1E140Cu;
}  // namespace BugColors

// A sprite in its own colours, or every visible pixel in one colour.
struct Tint {
  bool on = false;
  uint32_t colour = 0;
  static Tint Of(uint32_t colour) { return {true, colour}; }
};

class BugSprites {
 public:
  static constexpr int Columns = 12, Rows = 6, PitchX = 47, PitchY = 50;
  static constexpr const char* SheetAsset = ":/pylonar/play/bug_sheet.png";

  // The sheet, loaded at the first request (never again after a failure), or null.
  static const QImage* Sheet();
  // Tests draw from a sheet of their own; a null picture stands for a missing sheet.
  static void ReplaceSheet(const QImage& sheet);
  // Drops the loaded sheet and its silhouettes; the next request loads it again.
  static void Forget();
  // The sheet cell of a kind number: n − 1 clamped to 0..71.
  static int CellIndex(int kind);
  static QRect Cell(int kind);
  // The whole sheet as a silhouette in the colour (its alpha ignored), made once per colour;
  // null without a sheet.
  static const QImage* Tinted(uint32_t colour);
  // The rectangle drawn into, or the box when nothing was drawn (no sheet, opacity ≤ 0.003).
  static QRectF DrawBug(Designs::Canvas& c, int kind, const QRectF& box, double opacity, Tint tint = {});
  static void DrawSpecimen(Designs::Canvas& c, int kind, const QRectF& box, int tier, bool golden, double opacity);
  static uint32_t BeadColor(int tier, bool golden);
  static void DrawBead(Designs::Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity);
  static void DrawNet(Designs::Canvas& c, QPointF rim, double size, double degrees, double opacity);
  static void DrawCritter(Designs::Canvas& c, QPointF centre, double size, bool lit, double time, double opacity);
  static void DrawJunk(Designs::Canvas& c, int junk, const QRectF& box);
  static uint32_t TierColor(int tier);
  static std::string TierName(int tier);

  // A new solid brush, its opacity clamped to 0..1.
  static Designs::Brush Brush(uint32_t colour, double opacity);
  // The path the callback builds, closed; a failure of the callback propagates.
  static QPainterPath Polygon(const std::function<void(QPainterPath&)>& build);
};

}  // namespace Pylonar::Play::Bugs
