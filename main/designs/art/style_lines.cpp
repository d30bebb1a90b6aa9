/*
 * Builds figures as lists of points and paints them on a Canvas. The shape functions return points
 * in the caller's coordinates with y growing downward; PartialLine can shorten such a list, and
 * StrokeLine or StrokeGlow turns it into a path through PathOf and strokes it. Nothing is kept
 * between calls, so their order is free.
 */
#include "main/designs/art/style_lines.h"

#include <algorithm>
#include <cmath>

namespace Pylonar::Designs {

double StyleLines::SmoothStep(double x, double a, double b) {
  // a and b must differ, as their distance is the divisor; with a above b the curve falls. At t =
  // 0.25 the result is 0.0625 × 2.5 = 0.156.
  double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

std::pair<std::vector<QPointF>, std::vector<QPointF>> StyleLines::PromptGlyph(QPointF c, double k) {
  double x = c.x(), y = c.y();
  return {{{x - 0.42 * k, y - 0.3 * k}, {x - 0.06 * k, y}, {x - 0.42 * k, y + 0.3 * k}},
          {{x + 0.04 * k, y + 0.3 * k}, {x + 0.42 * k, y + 0.3 * k}}};
}

std::vector<QPointF> StyleLines::RoundedSquare(QPointF c, double h, double r, int n) {
  constexpr double Pi = 3.141592653589793;
  std::vector<QPointF> out{{c.x(), c.y() - h}};
  // The angles run clockwise on screen, −90 being straight up, so each arc ends where the next
  // straight side begins.
  const std::pair<QPointF, double> corners[] = {{{c.x() + h - r, c.y() - h + r}, -90},
                                                {{c.x() + h - r, c.y() + h - r}, 0},
                                                {{c.x() - h + r, c.y() + h - r}, 90},
                                                {{c.x() - h + r, c.y() - h + r}, 180}};
  // Keeps 90 / n defined; a count of 1 cuts each corner with a single slanted line.
  n = std::max(1, n);
  for (const auto& [o, start] : corners)
    for (int i = 0; i <= n; ++i) {
      double a = (start + i * 90.0 / n) * Pi / 180;
      out.emplace_back(o.x() + r * std::cos(a), o.y() + r * std::sin(a));
    }
  out.emplace_back(c.x(), c.y() - h);
  return out;
}

std::vector<QPointF> StyleLines::StemBowlMark(QPointF c, double s) {
  constexpr double Pi = 3.141592653589793;
  double k = s / 24;
  auto at = [&](double x, double y) { return QPointF(c.x() + (x - 12) * k, c.y() + (y - 12) * k); };
  std::vector<QPointF> out{at(6, 4), at(12, 4)};
  // Sixteen steps of 11.25 degrees from top to bottom. It starts at 1 because the point for 0,
  // at(12, 4), is already in the list.
  for (int i = 1; i <= 16; ++i) {
    double a = (i * 180 * 0.0625 - 90) * Pi / 180;
    out.push_back(at(12 + 8 * std::cos(a), 12 + 8 * std::sin(a)));
  }
  out.push_back(at(6, 20));
  out.push_back(at(6, 4));
  return out;
}

std::vector<QPointF> StyleLines::PartialLine(const std::vector<QPointF>& p, double f) {
  if (f >= 1 || p.empty()) return p;
  double total = 0;
  for (size_t j = 1; j < p.size(); ++j) total += std::hypot(p[j].x() - p[j - 1].x(), p[j].y() - p[j - 1].y());
  // For (0, 0), (10, 0), (10, 10) and 0.75 the target is 15 of 20: the first segment stays whole,
  // the second is cut at u = 0.5, ending at (10, 5).
  double target = total * std::clamp(f, 0.0, 1.0), covered = 0;
  std::vector<QPointF> out{p.front()};
  for (size_t j = 1; j < p.size(); ++j) {
    double d = std::hypot(p[j].x() - p[j - 1].x(), p[j].y() - p[j - 1].y());
    if (covered + d >= target) {
      // Repeated points make a segment of no length, where the division would be 0 / 0.
      double u = d > 0 ? (target - covered) / d : 0;
      out.push_back(p[j - 1] + (p[j] - p[j - 1]) * u);
      return out;
    }
    out.push_back(p[j]);
    covered += d;
  }
  return out;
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
  // Widest first, so that the narrower, stronger strokes end up on top. A width of 2 gives 11,
  // 5.6, 2 and 0.7.
  Stroke(c, path, colour, 5.5 * width, 0.1 * opacity);
  Stroke(c, path, colour, 2.8 * width, 0.22 * opacity);
  Stroke(c, path, colour, width, opacity);
  Stroke(c, path, 0xFFFFFFFFu, 0.35 * width, 0.6 * opacity);
}

void StyleLines::GlowDisc(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity) {
  if (opacity <= 0.01 || radius <= 0.5) return;
  uint32_t rgb = colour & 0xFFFFFFu;
  // The clamp keeps alpha within one byte before the shift; 0.5 becomes 127.
  auto alpha = static_cast<uint32_t>(std::clamp(opacity, 0.0, 1.0) * 255);
  c.Disc(centre, radius, Brush::Radial({{0, (alpha << 24) | rgb}, {1, rgb}}));
}

}  // namespace Pylonar::Designs
