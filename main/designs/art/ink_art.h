// The ink design's pictures, a look of ink-brush painting: paper fibres, ink-wash mountain
// ridges from a seed, a brushed open circle that writes itself, soft blots and a seal stamp.
#pragma once

#include <cstdint>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class InkArt {
 public:
  // Index 0 serves the light mode, index 1 the connecting card and the dark modes.
  static constexpr uint32_t Seal[2] = {0xFFC0392Bu, 0xFFE2553Fu};
  static constexpr uint32_t Ink[2] = {0xFF2B2926u, 0xFFEDE6D6u};
  static constexpr uint32_t SealGlyph = 0xFFFFF3E6u;
  static constexpr uint32_t Fibre = 0xFF8C7A5Cu, DarkRidge = 0xFF9AA4B4u, DarkSun = 0xFFD8C8A4u;
  // The ridges of the table, back to front: top, height (fractions of the rectangle's height)
  // and strength.
  static constexpr double Ridges[3][3] = {{0.18, 0.55, 0.35}, {0.42, 0.38, 0.6}, {0.66, 0.26, 0.95}};

  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // In the 220-unit space; t in seconds since the scene started.
  static void DrawConnectScene(Canvas& c, double t, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pending, double t, bool light);

  // Three ridges filling the lower part of r; one seed gives one picture. soft: each ridge fades
  // almost to clear at its foot. Only the colour's red, green and blue are used.
  static void DrawRidges(Canvas& c, const QRectF& r, uint32_t colour, double opacity, int seed, bool soft);
  // The brushed circle: progress 0..1 of a 300° arc of 48 strokes from `startDegrees`,
  // thinning and fading along its course.
  static void DrawEnso(Canvas& c, QPointF centre, double radius, double width, uint32_t colour, double progress,
                       double opacity, double startDegrees);
  static void DrawBlot(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity);
  static void DrawSeal(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double degrees);
  // A point of a 24-unit design box scaled by k about the centre.
  static QPointF GridPoint(double gx, double gy, double k, QPointF centre);
};

}  // namespace Pylonar::Designs
