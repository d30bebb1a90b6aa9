/*
 * Provides the placing, fading, text and particle helpers that the scene painters build on.
 * Nothing is stored between calls: seeded layouts are generated again each time and motion is
 * computed from t, so a frame can be drawn on its own or in any order. Helpers that move the
 * canvas do so inside a Pushed, which restores it when its scope ends. Several guards are written
 * as !(x > limit), which also turns away NaN.
 */
#include "main/designs/splash/scene_kit.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>

#include "main/designs/splash/splash_draw.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pushed;
using Designs::SeededRandom;

// The values follow the field order of MoteStyle, so a field inserted there shifts the ones after
// it. Kinds 0, 1 and 2 rise at 5, 15 and 25 units a second.
const MoteStyle RisingMotes{0.8, 2, 5, 10, 0.4, 0.4, 1, 0.35, false, 1.6, 0.5, 9, 0, 0.18};

double SceneFade(double t) { return 1 - SmoothStep(t, 1.25, 1.6); }

std::vector<Scattered> Scatter(int count, int seed) {
  std::vector<Scattered> out;
  SeededRandom r(seed);
  for (int i = 0; i < count; ++i) {
    // One draw per statement fixes which draw feeds which field. Reordering these lines, or adding
    // a draw, changes the layout of each scene that scatters with a given seed.
    Scattered s{};
    s.a = float(r.NextDouble());
    s.b = float(r.NextDouble());
    s.c = float(r.NextDouble());
    s.d = float(r.NextDouble());
    s.phase = float(6.28 * r.NextDouble());
    out.push_back(s);
  }
  return out;
}

// For n = 5 a draw of 0.7 gives floor(3.5) = 3.
int NextBelow(SeededRandom& r, int n) { return int(std::floor(r.NextDouble() * n)); }

void DrawFaded(Canvas& c, const QRectF& box, double alpha, const std::function<void(Canvas&)>& draw) {
  if (!(alpha > 0.01) || !(box.width() >= 1) || !(box.height() >= 1)) return;
  if (alpha >= 0.99) {
    draw(c);
    return;
  }
  // For the box (10, 10, 70, 50) the layer is 72 × 52, its content is moved by (-9, -9), and the
  // image is laid at (9, 9), which puts the shapes back in place. The margin holds antialiased
  // edges.
  const int w = int(std::ceil(box.width())) + 2, h = int(std::ceil(box.height())) + 2;
  QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    // This block must close before the layer is used as an image: the transform is undone first,
    // then the painter ends.
    QPainter p(&layer);
    p.setRenderHint(QPainter::TextAntialiasing);
    Designs::PainterCanvas onLayer(p);
    Pushed moved(onLayer);
    moved.Transform(QTransform::fromTranslate(1 - box.x(), 1 - box.y()));
    draw(onLayer);
  }
  Pushed faded(c);
  faded.Opacity(alpha);
  c.Image(layer, QRectF(0, 0, w, h), QRectF(std::floor(box.x()) - 1, std::floor(box.y()) - 1, w, h));
}

QTransform FigureFrame(double x, double y, double degrees, double scale, QPointF shift) {
  // With QTransform the call made last acts on a point first: shift, scale, turn, then move. The
  // point -shift of the figure therefore lands on (x, y), and the turn is about that point.
  QTransform t;
  t.translate(x, y);
  t.rotate(degrees);
  t.scale(scale, scale);
  t.translate(shift.x(), shift.y());
  return t;
}

QTransform ScaledAbout(QPointF about, double sx, double sy) {
  QTransform t;
  t.translate(about.x(), about.y());
  t.scale(sx, sy);
  t.translate(-about.x(), -about.y());
  return t;
}

void FillIcon(Canvas& c, const QPainterPath& path, double unit, double x, double y, double size, uint32_t colour,
              double alpha, double angleDegrees) {
  if (!(alpha > 0.01) || !(size >= 0.5) || !(unit > 0)) return;
  Pushed placed(c);
  // For unit 24 and size 12 the scale is 0.5 and the unit point (12, 12) lands on (x, y). The
  // check on unit above keeps the division defined.
  placed.Transform(FigureFrame(x, y, angleDegrees, size / unit, {-unit / 2, -unit / 2}));
  const Brush b = Brush::Solid(WithAlpha(colour, alpha));
  c.Path(path, &b);
}

void TextAt(Canvas& c, const QString& text, const QFont& font, QPointF topLeft, uint32_t colour) {
  if (text.isEmpty()) return;
  QFontMetricsF m(font);
  // The canvas places text by its centre, so half the advance and half the line height are added
  // to the corner.
  c.Text(text, font, topLeft + QPointF(m.horizontalAdvance(text) / 2, m.height() / 2), colour);
}

void DrawCenteredText(Canvas& c, const QString& text, const QFont& font, uint32_t colour, double cx, double y,
                      double alpha) {
  if (!(alpha > 0.01) || text.isEmpty()) return;
  QFontMetricsF m(font);
  c.Text(text, font, QPointF(cx, y + m.height() / 2), WithAlpha(colour, alpha));
}

QFont PixelFont(const QString& family, double px, bool bold) {
  QFont f(family);
  // Frames are 96 dpi: a point is 4/3 of a pixel, and point sizes keep fractions.
  f.setPointSizeF(px * 0.75);
  f.setBold(bold);
  return f;
}

void DrawMotes(Canvas& c, const QRectF& r, double t, uint32_t colour, int count, int seed, double alpha,
               const MoteStyle& s) {
  for (int i = 0; i < count; ++i) {
    // A generator per particle means that raising count leaves the earlier particles where they
    // were. Close seeds overlap, though: 30 motes from seed 90 and 30 from seed 100 have 20
    // generators in common.
    SeededRandom rnd(seed + i);
    const int k = i % 3;
    const double a = rnd.NextDouble(), b = rnd.NextDouble(), cc = rnd.NextDouble(), d = rnd.NextDouble();
    const double x = r.x() + a * r.width() + std::sin(s.swayRate * t + i) * (4 * k + s.swayBase);
    // Nothing wraps here: a mote keeps rising and may leave r at the top.
    const double y = r.y() + b * r.height() - (s.risePerKind * k + s.riseBase) * t;
    const double start = s.delayPerC * cc;
    const double u = EaseRamp(t, start, start + s.fadeIn) * alpha;
    if (!(u > 0.01)) continue;
    if (k == 0) {
      c.Disc({x, y}, s.dotRadius, Brush::Solid(WithAlpha(colour, s.dotAlpha * u)));
    } else if (k == 1 && s.flakes) {
      const double phi = (120 * d + 90) * t + 40 * i;
      // Squashes the flake's height between 0.4 and 1 of its width as it turns, from 5 × 2 to 5 ×
      // 5, which looks like tumbling.
      const double q = 0.6 * std::abs(std::sin(phi * Pi / 180)) + 0.4;
      QTransform turn;
      turn.translate(x, y);
      turn.rotate(phi);
      Pushed p(c);
      p.Transform(turn);
      c.Fill(QRectF(-2.5, -2.5 * q, 5, 5 * q), Brush::Solid(WithAlpha(colour, s.kind1Alpha * u)));
    } else if (k == 1) {
      c.Disc({x, y}, s.kind1Radius, Brush::Solid(WithAlpha(colour, s.kind1Alpha * u)));
    } else {
      RadialGlow(c, x, y, s.glowRadius + s.glowGrowth * d, colour, s.glowAlpha * u);
    }
  }
}

void DrawRisingMotes(Canvas& c, const QRectF& r, double t, uint32_t colour, int count, int seed, double alpha) {
  DrawMotes(c, r, t, colour, count, seed, alpha, RisingMotes);
}

void FillBackdrop(Canvas& c, const QRectF& r, const char* top, const char* bottom, double a) {
  c.Fill(r, Brush::Vertical({{0, WithAlpha(ParseColor(top), a)}, {1, WithAlpha(ParseColor(bottom), a)}}));
}

Brush AngleGradient(const QRectF& r, double degrees, std::vector<std::pair<double, uint32_t>> stops) {
  const double a = degrees * Pi / 180;
  const QPointF dir(std::cos(a), std::sin(a));
  // Half the rectangle's extent along the direction: width / 2 at 0 degrees, height / 2 at 90, and
  // about 70.7 for a 100 × 100 square at 45.
  const double half = std::abs(r.width() / 2 * dir.x()) + std::abs(r.height() / 2 * dir.y());
  return Brush::LinearAt(r.center() - half * dir, r.center() + half * dir, std::move(stops));
}

QPainterPath Circle(QPointF centre, double r) {
  QPainterPath p;
  p.addEllipse(centre, r, r);
  return p;
}

void StrokeWith(Canvas& c, const QPainterPath& line, double width, bool round, const Brush& brush) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(round ? Qt::RoundCap : Qt::FlatCap);
  stroker.setJoinStyle(round ? Qt::RoundJoin : Qt::MiterJoin);
  QPainterPath outline = stroker.createStroke(line);
  // The outline of a bent line can overlap itself; with the odd-even rule those overlaps would
  // become holes.
  outline.setFillRule(Qt::WindingFill);
  c.Path(outline, &brush);
}

QPointF Along(double cx, double cy, double degrees, double distance) {
  const double a = degrees * Pi / 180;
  // y grows downwards, so positive degrees turn clockwise and -90 points straight up.
  return {cx + distance * std::cos(a), cy + distance * std::sin(a)};
}

}  // namespace Pylonar::UI::Splash
