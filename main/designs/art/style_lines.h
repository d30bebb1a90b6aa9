// Line helpers shared by the design painters: the smooth step, the shell-prompt glyph and
// polylines stroked plainly or with a glow.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QPainterPath>
#include <QPointF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class StyleLines {
 public:
  // t² (3 − 2t) with t = (x − a) / (b − a) clamped to 0..1.
  static double SmoothStep(double x, double a, double b);
  // The closed outline of a square of half-size `half` with corners of `radius`, each corner
  // an arc of steps + 1 points, starting and ending at the top middle: 4 (steps + 1) + 2 points.
  static std::vector<QPointF> RoundedSquare(QPointF centre, double half, double radius, int steps);
  // A vertical stem closed by a half-disc on its right, in a 24-unit box scaled to `size`.
  static std::vector<QPointF> StemBowlMark(QPointF centre, double size);
  // The leading part of the polyline up to a fraction of its length (the whole list from 1 on;
  // the first point twice at 0; nothing for an empty list).
  static std::vector<QPointF> PartialLine(const std::vector<QPointF>& points, double fraction);
  // The two strokes of a prompt glyph of size k centred at c: the chevron and the underscore.
  static std::pair<std::vector<QPointF>, std::vector<QPointF>> PromptGlyph(QPointF c, double k);
  // One figure through the points, closed and filled when `closed`.
  static QPainterPath PathOf(const std::vector<QPointF>& points, bool closed);
  // Strokes the open polyline with round caps and joins; nothing for fewer than two points or
  // an opacity of 0.01 or less.
  static void StrokeLine(Canvas& c, const std::vector<QPointF>& points, uint32_t colour, double width,
                         double opacity, std::vector<double> dashes = {});
  // A disc fading from the colour's red, green and blue at the opacity in its centre to clear at
  // its rim (the colour's own alpha is not used); nothing at an opacity of 0.01 or less or a
  // radius of 0.5 or less.
  static void GlowDisc(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity);
  // Four strokes: two wide faint ones, the line, and a thin white core.
  static void StrokeGlow(Canvas& c, const std::vector<QPointF>& points, uint32_t colour, double width, double opacity);
};

}  // namespace Pylonar::Designs
