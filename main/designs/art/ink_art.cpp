/*
 * Draws the ink look onto a Canvas with functions that keep no state, so a picture depends only on
 * the arguments. The backdrop, the preview tile, the connecting scene and the step marks are
 * composed from four shapes: ridges, brushed circle, blot and seal. Time enters only as t, which
 * the scene and step marks turn into progress, opacity or angle before calling a shape. The four
 * shapes draw nothing at an opacity of 0.01 or less, so a caller can fade them out without a test
 * of its own. Random placement comes from a generator seeded anew in each call, which keeps
 * repaints identical and makes the order of the draws part of the picture.
 */
#include "main/designs/art/ink_art.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainterPath>
#include <QTransform>

#include "main/designs/art/seeded_random.h"
#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

namespace {
constexpr double Pi = 3.141592653589793;

// The colour's red, green and blue with an alpha of a (truncated; only the low byte is kept).
uint32_t Alpha(uint32_t colour, double a) {
  // The fraction is cut, not rounded: 255 * 0.5 = 127.5 gives 127. A value of 256 would wrap to 0,
  // so the opacity behind it must not exceed 1.
  auto byte = static_cast<uint32_t>(static_cast<int64_t>(a)) & 0xFFu;
  return (byte << 24) | (colour & 0xFFFFFFu);
}
}  // namespace

QPointF InkArt::GridPoint(double gx, double gy, double k, QPointF c) {
  return {c.x() + (gx - 12) * k, c.y() + (gy - 12) * k};
}

void InkArt::DrawRidges(Canvas& c, const QRectF& r, uint32_t colour, double o, int seed, bool soft) {
  if (o <= 0.01) return;
  const double x0 = r.x(), y0 = r.y(), W = r.width(), H = r.height();
  SeededRandom rnd(seed);
  for (int ridge = 0; ridge < 3; ++ridge) {
    const double T = Ridges[ridge][0], Hr = Ridges[ridge][1], S = Ridges[ridge][2];
    const int n = ridge + 3;
    std::vector<QPointF> points;
    points.emplace_back(x0, y0 + H * (T + Hr * (0.4 + 0.5 * rnd.NextDouble())));
    for (int i = 0; i < n; ++i) {
      // Taken in declarations of their own because C++ does not fix the order in which call
      // arguments are evaluated, and swapped draws would change a seed's picture. Smaller y is
      // higher, so the first point of each pair is a peak and the second the valley after it; the
      // last valley (i + 1 = n) lands on the right edge.
      double ux = rnd.NextDouble(), uy = rnd.NextDouble();
      points.emplace_back(x0 + W * (i + 0.3 + 0.4 * ux) / n, y0 + H * (T + 0.25 * Hr * uy));
      points.emplace_back(x0 + W * (i + 1) / n, y0 + H * (T + Hr * (0.55 + 0.45 * rnd.NextDouble())));
    }
    QPainterPath path({x0, y0 + H});
    path.lineTo(points.front());
    for (size_t i = 1; i < points.size(); ++i) {
      QPointF q = points[i - 1], p = points[i];
      // Going down the curve leaves the peak almost level; going up it swells above the peak.
      QPointF control((q.x() + p.x()) / 2, q.y() <= p.y() ? q.y() + 4 : p.y() - 6);
      path.quadTo(control, p);
    }
    path.lineTo(x0 + W, y0 + H);
    path.closeSubpath();
    // The fade ends 0.12 below the ridge's band but not below the rectangle: 0.85 and 0.92 for the
    // first two ridges, 1.04 cut to 1 for the third.
    const double E = std::min(T + Hr + 0.12, 1.0);
    const double foot = soft ? 255 * 0.04 * o : 255 * 0.5 * S * o;
    Brush fill = Brush::LinearAt({x0, y0 + T * H}, {x0, y0 + E * H},
                                 {{0, Alpha(colour, 255 * 0.7 * S * o)}, {1, Alpha(colour, foot)}});
    c.Path(path, &fill);
  }
}

void InkArt::DrawEnso(Canvas& c, QPointF centre, double R, double w, uint32_t colour, double p, double o, double a0) {
  if (o <= 0.01) return;
  const int n = static_cast<int>(48 * std::clamp(p, 0.0, 1.0));
  auto at = [&](double degrees) {
    double a = degrees * Pi / 180;
    return QPointF(centre.x() + R * std::cos(a), centre.y() + R * std::sin(a));
  };
  // Width, opacity and angle go by i / 48, not i / n, so strokes already on the paper stay as they
  // are while p grows. Each stroke spans 6.25°, and as y points down, growing angles run
  // clockwise.
  for (int i = 0; i < n; ++i) {
    Pen pen = Pen::Of(colour, (1 - 0.7 * i / 48) * w, Pen::Cap::Round,
                      std::clamp((0.95 - 0.25 * i / 48) * o, 0.0, 1.0));
    c.Line(at(a0 + 300.0 * i / 48), at(a0 + 300.0 * (i + 1) / 48), pen);
  }
}

void InkArt::DrawBlot(Canvas& c, QPointF centre, double R, uint32_t colour, double o) {
  if (o <= 0.01 || R <= 0) return;
  c.Disc(centre, R, Brush::Radial({{0, Alpha(colour, 255 * o)}, {0.6, Alpha(colour, 255 * 0.75 * o)},
                                   {1, Alpha(colour, 0)}}));
}

void InkArt::DrawSeal(Canvas& c, QPointF centre, double s, uint32_t colour, double o, double degrees) {
  if (o <= 0.01) return;
  const double k = s / 24;
  // Stays in force to the end of the function, so the glyph turns together with the stamp.
  Pushed turned(c);
  turned.Rotation(centre, degrees);
  const Brush stamp = Brush::Solid(colour, o);
  c.Path(StyleLines::PathOf({GridPoint(3.4, 3.8, k, centre), GridPoint(20.2, 3.2, k, centre),
                             GridPoint(20.8, 20.4, k, centre), GridPoint(3, 20.8, k, centre)},
                            true),
         &stamp);
  StyleLines::StrokeLine(c, StyleLines::StemBowlMark(centre, 0.62 * s), SealGlyph, 0.09 * s, 0.92 * o);
}

void InkArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  const double w = size.width(), h = size.height();
  if (light) {
    SeededRandom rnd(11);
    Pen fibre = Pen::Of(Fibre, 0.7, Pen::Cap::Flat, 0.06);
    for (int i = 0; i < 260; ++i) {
      // Positions are fractions of the size, so a resize spreads the same fibres out, while their
      // length stays between 3 and 10 units.
      double fx = rnd.NextDouble(), fy = rnd.NextDouble(), fa = rnd.NextDouble(), fl = rnd.NextDouble();
      double phi = 6.28 * fa, length = 3 + 7 * fl;
      QPointF from(fx * w, fy * h);
      c.Line(from, from + QPointF(std::cos(phi), std::sin(phi)) * length, fibre);
    }
  }
  DrawRidges(c, {0, h - 180, w, 180}, light ? Ink[0] : DarkRidge, light ? 0.42 : 0.32, 8, true);
}

void InkArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  const double w = size.width(), h = size.height();
  c.Disc({0.78 * w, 0.3 * h}, 4, Brush::Solid(light ? Seal[0] : DarkSun, 0.85));
  DrawRidges(c, {0.3 * w, 0.28 * h, 0.7 * w, 0.72 * h}, light ? Ink[0] : DarkRidge, 0.8, 5, true);
}

void InkArt::DrawConnectScene(Canvas& c, double t, bool terminal) {
  const double cycle = std::fmod(t, 3.4), p = cycle / 1.8;
  if (terminal) {
    auto [chevron, underscore] = StyleLines::PromptGlyph({114, 88}, 71.3);
    const double d = std::clamp(1.3 * p, 0.0, 1.0);
    StyleLines::StrokeLine(c, StyleLines::PartialLine(chevron, std::min(1.0, 1.6 * d)), Ink[1], 9, 0.9);
    if (d > 0.62) StyleLines::StrokeLine(c, StyleLines::PartialLine(underscore, (d - 0.62) / 0.38), Ink[1], 9, 0.9);
  } else {
    QPainterPath circle;
    circle.addEllipse(QRectF(52, 34, 116, 116));
    // Ends with this block, so the brushed circle and the seal below are not clipped. The ridges'
    // rectangle reaches 4 units past the circle on the left, right and bottom, which hides its
    // straight edges.
    Pushed clipped(c);
    clipped.Clip(circle);
    DrawRidges(c, {48, 86, 124, 68}, DarkRidge, 0.7, 3, true);
  }
  DrawEnso(c, {110, 92}, 62, 10, Ink[1], std::min(1.0, p), 1 - StyleLines::SmoothStep(cycle, 2.9, 3.4), -110);
  // The seal is pressed once per scene, between 1 s and 1.2 s, and then stays.
  const double s = StyleLines::SmoothStep(t, 1, 1.2);
  if (s > 0) {
    const QPointF at(158.36, 136.64);
    // Scales about the seal's centre, from 1.5 down to 1 as s goes from 0 to 1. Without the two
    // translations the seal would also slide away from its place.
    QTransform scale;
    scale.translate(at.x(), at.y());
    scale.scale(1.5 - 0.5 * s, 1.5 - 0.5 * s);
    scale.translate(-at.x(), -at.y());
    Pushed pressed(c);
    pressed.Transform(scale);
    DrawSeal(c, at, 26, Seal[1], s, -4);
  }
}

void InkArt::DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pending, double t, bool light) {
  if (step < current) DrawBlot(c, centre, 6.5, light ? Ink[0] : Ink[1], 1);
  else if (step == current) DrawEnso(c, centre, 5.2, 2.2, light ? Seal[0] : Seal[1], 0.85, 1, 160 * t);
  else DrawBlot(c, centre, 5.2, pending, 0.7);
}

}  // namespace Pylonar::Designs
