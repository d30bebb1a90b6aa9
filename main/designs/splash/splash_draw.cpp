/*
 * Turns scene time into progress, progress into alpha, and both into shapes on a canvas. The
 * ramp-based curves go through Ramp, which pins time to 0..1, so they can be asked at any moment
 * before or after their span. The colour helpers clamp values before packing them into 32 bits.
 * The glows, sparkle, star and polyline test their thresholds first and then build a brush or
 * path; nothing is kept between calls.
 */
#include "main/designs/splash/splash_draw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "main/kit/ui.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;

namespace {
constexpr double Pi = 3.14159265358979323846;

uint32_t Argb(int a, int r, int g, int b) {
  return (uint32_t(std::clamp(a, 0, 255)) << 24) | (uint32_t(std::clamp(r, 0, 255)) << 16) |
         (uint32_t(std::clamp(g, 0, 255)) << 8) | uint32_t(std::clamp(b, 0, 255));
}
int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// Points at alternating radii about a centre, starting at `start` degrees (clockwise).
std::vector<QPointF> StarPoints(double cx, double cy, int n, double outer, double inner, double start) {
  // Even indices take the outer radius, so `n` has to be even for long and short points to keep
  // alternating where the outline closes. With y growing downwards, a rising angle turns
  // clockwise.
  std::vector<QPointF> pts;
  pts.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    double ang = (start + 360.0 * i / n) * Pi / 180;
    double r = i % 2 == 0 ? outer : inner;
    pts.emplace_back(cx + r * std::cos(ang), cy + r * std::sin(ang));
  }
  return pts;
}

QPainterPath PolygonPath(const std::vector<QPointF>& pts) {
  QPainterPath p;
  p.setFillRule(Qt::OddEvenFill);
  if (pts.empty()) return p;
  p.moveTo(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) p.lineTo(pts[i]);
  p.closeSubpath();
  return p;
}
}  // namespace

double Ramp(double t, double a, double b) {
  double u = (t - a) / (b - a);
  // Written as a negation so that NaN also gives 0. With a == b the ramp becomes a step: 0/0 at t
  // == a gives 0, and any later t divides to infinity and gives 1.
  if (!(u > 0)) return 0;
  return u > 1 ? 1 : u;
}

double EaseOutCubic(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return 1 - std::pow(1 - u, 3);
}

double EaseOutBack(double u, double s) {
  u = std::clamp(u, 0.0, 1.0);
  return 1 + (s + 1) * std::pow(u - 1, 3) + s * std::pow(u - 1, 2);
}

double EaseRamp(double t, double a, double b) { return EaseOutCubic(Ramp(t, a, b)); }
double BackRamp(double t, double a, double b, double s) { return EaseOutBack(Ramp(t, a, b), s); }

double SmoothStep(double t, double a, double b) {
  double u = Ramp(t, a, b);
  return u * u * (3 - 2 * u);
}

double Pulse(double t, double a, double d) { return std::sin(Pi * Ramp(t, a, a + d)); }

double Wobble(double u, double a, double k) {
  u = std::clamp(u, 0.0, 1.0);
  return a * (1 - u) * (1 - u) * std::cos(2 * Pi * k * u);
}

uint32_t ParseColor(const std::string& text, int alpha) {
  uint32_t c = Ui::ParseColour(text).value_or(0xFFFFFFFFu);
  return PackedColor(c, alpha);
}

uint32_t PackedColor(uint32_t argb, int alpha) { return (argb & 0x00FFFFFFu) | (uint32_t(std::clamp(alpha, 0, 255)) << 24); }

int SaturatingInt(double v) {
  // NaN fails both comparisons below, and converting it or a value outside int's range is
  // undefined, so these tests come before the cast.
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(v);
}

uint32_t WithAlpha(uint32_t argb, double f) {
  return PackedColor(argb, std::clamp(SaturatingInt(f * 255), 0, 255));
}

uint32_t MixColor(uint32_t a, uint32_t b, double x) {
  // NaN gets its own test because clamp would hand it on to the integer conversion in `mix`.
  x = std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0);
  auto mix = [&](int shift) {
    int ca = Channel(a, shift), cb = Channel(b, shift);
    return int((cb - ca) * x + ca);
  };
  return Argb(255, mix(16), mix(8), mix(0));
}

QPainterPath RoundedRect(const QRectF& r, double radius) {
  QPainterPath p;
  p.setFillRule(Qt::OddEvenFill);
  double d = 2 * std::max(radius, 0.0);
  if (d <= 0) {
    p.addRect(r);
    return p;
  }
  // The four corner arcs, clockwise from the top left (Qt's angles run counter-clockwise).
  p.arcMoveTo(r.x(), r.y(), d, d, 180);
  p.arcTo(r.x(), r.y(), d, d, 180, -90);
  // arcTo first joins the current point to the arc's start with a straight line, which gives the
  // top, right and bottom sides; closeSubpath adds the left one.
  p.arcTo(r.right() - d, r.y(), d, d, 90, -90);
  p.arcTo(r.right() - d, r.bottom() - d, d, d, 0, -90);
  p.arcTo(r.x(), r.bottom() - d, d, d, 270, -90);
  p.closeSubpath();
  return p;
}

void RadialGlow(Canvas& c, double cx, double cy, double radius, uint32_t colour, double a) {
  if (!(a > 0.004) || !(radius > 1)) return;
  a = std::min(a, 1.0);
  // The middle stop lies below a straight fall-off (0.45 instead of 0.55), so the glow drops
  // faster near the centre and trails off towards the rim.
  Brush b = Brush::Radial({{0, WithAlpha(colour, a)}, {0.45, WithAlpha(colour, 0.45 * a)}, {1, WithAlpha(colour, 0)}});
  c.Ellipse(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius), &b);
}

void SoftGlow(Canvas& c, double cx, double cy, double radius, uint32_t colour, int alpha) {
  if (alpha < 1 || !(radius > 1)) return;
  Brush b = Brush::Radial({{0, PackedColor(colour, std::min(alpha, 255))}, {1, PackedColor(colour, 0)}});
  c.Ellipse(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius), &b);
}

void DrawSparkle(Canvas& c, double cx, double cy, double size, uint32_t colour, double a, double turn) {
  if (!(a > 0.01)) return;
  RadialGlow(c, cx, cy, 0.9 * size, colour, 0.5 * a);
  Brush b = Brush::Solid(WithAlpha(colour, a));
  c.Path(PolygonPath(StarPoints(cx, cy, 8, size, 0.16 * size, turn)), &b);
}

void DrawStar(Canvas& c, double cx, double cy, double r, uint32_t colour, double a) {
  if (!(a > 0.01) || !(r > 0.5)) return;
  Brush b = Brush::Solid(WithAlpha(colour, a));
  c.Path(PolygonPath(StarPoints(cx, cy, 10, r, 0.45 * r, -90)), &b);
}

void GlowLines(Canvas& c, const std::vector<QPointF>& points, uint32_t colour, double w, double f) {
  if (points.size() < 2) return;
  QPainterPath line;
  line.moveTo(points[0]);
  for (size_t i = 1; i < points.size(); ++i) line.lineTo(points[i]);
  struct Pass {
    uint32_t colour;
    double alpha, width;
  };
  // Order matters: later passes cover earlier ones, ending in a white core. For w = 2 the widths
  // are 11, 5.6, 2 and 0.7.
  for (const Pass& pass : {Pass{colour, 0.1 * f, 5.5 * w}, Pass{colour, 0.22 * f, 2.8 * w}, Pass{colour, f, w},
                           Pass{0xFFFFFFFFu, 0.6 * f, 0.35 * w}}) {
    Pen pen = Pen::Of(WithAlpha(pass.colour, pass.alpha), pass.width, Pen::Cap::Round);
    pen.join = Pen::Join::Round;
    c.Path(line, nullptr, &pen);
  }
}

void DrawPencil(Canvas& c, QPointF tip, double length, double turn, double f) {
  // Sizes follow from the length: 65 gives a thickness of 10, a sharpened part from 0 back to −13,
  // a body from −13 to −56 and the end piece from −58.5 to −65, with a gap of 2.5 between them.
  const double h = length / 6.5;
  QTransform t;
  t.translate(tip.x(), tip.y());
  // Rotation is set after translation, so points are turned about their own origin first and the
  // tip stays at `tip` for any angle.
  t.rotate(turn);
  Designs::Pushed pushed(c);
  pushed.Transform(t);
  const Brush tipBrush = Brush::Solid(WithAlpha(ParseColor("#F1D3A1"), f));
  const Brush lead = Brush::Solid(WithAlpha(ParseColor("#3B3B3B"), f));
  const Brush body = Brush::Solid(WithAlpha(ParseColor("#F2B630"), f));
  const Brush end = Brush::Solid(WithAlpha(ParseColor("#E57373"), f));
  c.Path(PolygonPath({{0, 0}, {-1.3 * h, -0.5 * h}, {-1.3 * h, 0.5 * h}}), &tipBrush);
  c.Path(PolygonPath({{0, 0}, {-0.45 * h, -0.17 * h}, {-0.45 * h, 0.17 * h}}), &lead);
  c.Fill(QRectF(0.9 * h - length, -0.5 * h, length - 2.2 * h, h), body);
  c.Fill(QRectF(-length, -0.5 * h, 0.65 * h, h), end);
}

}  // namespace Pylonar::UI::Splash
