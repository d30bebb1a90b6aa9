#include "main/designs/art/style_lines.h"

#include <algorithm>

namespace Pylonar::Designs {

double StyleLines::SmoothStep(double x, double a, double b) {
  double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

std::pair<std::vector<QPointF>, std::vector<QPointF>> StyleLines::PromptGlyph(QPointF c, double k) {
  double x = c.x(), y = c.y();
  return {{{x - 0.42 * k, y - 0.3 * k}, {x - 0.06 * k, y}, {x - 0.42 * k, y + 0.3 * k}},
          {{x + 0.04 * k, y + 0.3 * k}, {x + 0.42 * k, y + 0.3 * k}}};
}

QPainterPath StyleLines::PathOf(const std::vector<QPointF>& points, bool closed) {
  QPainterPath path;
  if (points.empty()) return path;
  path.moveTo(points.front());
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
  if (closed) path.closeSubpath();
  return path;
}

namespace {
void Stroke(Canvas& c, const QPainterPath& path, uint32_t colour, double width, double opacity,
            std::vector<double> dashes = {}) {
  Pen pen = Pen::Of(colour, width, Pen::Cap::Round, opacity);
  pen.join = Pen::Join::Round;
  pen.dashes = std::move(dashes);
  c.Path(path, nullptr, &pen);
}
}  // namespace

void StyleLines::StrokeLine(Canvas& c, const std::vector<QPointF>& points, uint32_t colour, double width,
                            double opacity, std::vector<double> dashes) {
  if (points.size() < 2 || opacity <= 0.01) return;
  Stroke(c, PathOf(points, false), colour, width, opacity, std::move(dashes));
}

void StyleLines::StrokeGlow(Canvas& c, const std::vector<QPointF>& points, uint32_t colour, double width,
                            double opacity) {
  if (points.size() < 2 || opacity <= 0.01) return;
  QPainterPath path = PathOf(points, false);
  Stroke(c, path, colour, 5.5 * width, 0.1 * opacity);
  Stroke(c, path, colour, 2.8 * width, 0.22 * opacity);
  Stroke(c, path, colour, width, opacity);
  Stroke(c, path, 0xFFFFFFFFu, 0.35 * width, 0.6 * opacity);
}

}  // namespace Pylonar::Designs
