// Scattered motifs over the backdrop of three colour designs without a painter of their own:
// a star field with star glyphs, rotated leaf glyphs, and rotated petals. Any other design
// gets nothing.
#pragma once

#include <cstdint>
#include <string>

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class MotifArt {
 public:
  static void DrawBackdrop(Canvas& c, QSizeF size, const std::string& design, bool light);
  static void DrawMini(Canvas& c, QSizeF size, const std::string& design, bool light);
  // A glyph drawn in a 24 × 24 box centred on (12, 12): moved to the origin, scaled to `size`,
  // rotated by degrees and moved to the centre.
  static void DrawGlyph(Canvas& c, const QPainterPath& glyph, QPointF centre, double size, double angle,
                        uint32_t colour, double opacity);
  static void DrawPetal(Canvas& c, QPointF centre, double size, double angle, uint32_t colour, double opacity);
  static QPainterPath StarGlyph();
  static QPainterPath LeafGlyph();
};

}  // namespace Pylonar::Designs
