/*
 * Draws the animated `ink` and `neon` splash scenes as functions of the scene time t, with no
 * state kept between frames. Random shapes come from generators seeded anew with fixed numbers, so
 * they hold still from frame to frame. DrawInkScene paints washes, a falling drop, its splash and
 * a brushed ring from back to front; DrawInkSeal stamps the seal from 0.9 on, at the size
 * InkSealSize gives. DrawNeonScene sets two DrawSkyline rows behind sparks and an outline that
 * draws itself. SceneFade scales the opacities, and at zero the scenes return early.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/art/style_lines.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;
using Designs::SeededRandom;
using Designs::StyleLines;

namespace {
// `ink`.
constexpr const char* InkLight = "#1F2430";
constexpr const char* InkDark = "#E8E2D4";
constexpr const char* WashALight = "#5A6478";
constexpr const char* WashADark = "#39415A";
constexpr const char* WashBLight = "#2C3344";
constexpr const char* WashBDark = "#232A3D";
// The drifting glow of the dark look; the light look uses White there.
constexpr const char* InkLightDark = "#F3E6C8";
constexpr const char* SealLight = "#C62828";
constexpr const char* SealDark = "#E0483E";
constexpr const char* SealMark = "#FFF4E6";

// `neon`.
constexpr std::array<const char*, 3> Sparks{"#FF3DAE", "#3DE8FF", "#B86BFF"};
constexpr const char* OutlineLight = "#E0178C";
constexpr const char* SkylineBackLight = "#A9AFC8";
constexpr const char* SkylineBackDark = "#1B1E33";
constexpr const char* SkylineFrontLight = "#6F7594";
constexpr const char* SkylineFrontDark = "#0D0F1F";
constexpr std::array<const char*, 3> Windows{"#FFD54A", "#3DE8FF", "#FF3DAE"};

}  // namespace

// A smooth curve through the points: a control point lies tension / 3 of the chord between its
// point's neighbours away, so 0.5 gives the Catmull-Rom curve (a sixth of the chord). At the ends
// the missing neighbour is the end point itself. No points give an empty path, one point a bare
// move.
QPainterPath CardinalSpline(const std::vector<QPointF>& p, double tension) {
  QPainterPath path;
  if (p.empty()) return path;
  path.moveTo(p[0]);
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const QPointF before = p[i == 0 ? 0 : i - 1], after = p[std::min(i + 2, p.size() - 1)];
    path.cubicTo(p[i] + tension / 3 * (p[i + 1] - before), p[i + 1] - tension / 3 * (after - p[i]), p[i + 1]);
  }
  return path;
}

// The crest has seven points, each pushed down from `top` by a random amount: up to 26 at even
// points and 5.2 at odd ones, which makes it wavy. `rise` lifts the crest and strengthens its
// colour together.
void DrawInkWash(Canvas& c, const QRectF& r, double rise, double height, int seed, uint32_t colour, double alpha) {
  if (rise <= 0 || alpha <= 0.01) return;
  const double bottom = r.y() + r.height(), top = bottom - rise * height;
  SeededRandom rnd(seed);
  std::vector<QPointF> points{{r.x(), bottom}};
  for (int i = 0; i <= 6; ++i)
    points.emplace_back(r.x() + i * r.width() / 6, top + 26 * rnd.NextDouble() * (i % 2 ? 0.2 : 1));
  points.emplace_back(r.x() + r.width(), bottom);
  QPainterPath wash = CardinalSpline(points, 0.5);
  wash.closeSubpath();
  wash.setFillRule(Qt::OddEvenFill);
  // The extra unit at both ends keeps the gradient's length above zero while the wash has hardly
  // risen.
  const Brush b = Brush::LinearAt({0, top - 1}, {0, bottom + 1},
                                  {{0, WithAlpha(colour, rise * alpha)}, {1, WithAlpha(colour, 0.03)}});
  c.Path(wash, &b);
}

void DrawInkScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = SceneFade(t);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t ink = ParseColor(light ? InkLight : InkDark);
  DrawInkWash(c, r, EaseRamp(t, 0.35, 1.05), 58, 3, ParseColor(light ? WashALight : WashADark), 0.35 * e);
  DrawInkWash(c, r, EaseRamp(t, 0.5, 1.1), 44, 8, ParseColor(light ? WashBLight : WashBDark), 0.5 * e);
  if (const double q = e * EaseRamp(t, 0.6, 1.0); q > 0) {
    const uint32_t drift = light ? White : ParseColor(InkLightDark);
    for (int j = 0; j < 3; ++j)
      RadialGlow(c, X + W * (0.2 + 0.32 * j) + t * (14 + 10 * j), Y + H - 30 - 10 * j, 70, drift, 0.5 * q);
  }
  if (t < 0.22) {
    const double h = Ramp(t, 0, 0.22);
    const Brush drop = Brush::Solid(WithAlpha(ink, e));
    // The drop's centre is 100 * (1 - h * h) above cy, so it speeds up as it falls: at h = 0.5 it
    // is still 75 above. Its height grows from 8 to 18, and the offset 5 * h + 4 is half of that.
    c.Ellipse(QRectF(cx - 3.5, cy - 100 * (1 - h * h) - (5 * h + 4), 7, 10 * h + 8), &drop);
  }
  if (const double k = 1 - SmoothStep(t, 0.45, 0.8); t >= 0.2 && k > 0) {
    SoftGlow(c, cx, cy, 20 * EaseRamp(t, 0.2, 0.5) + 1, ink, SaturatingInt(160 * k * e));
    for (int j = 1; j <= 3; ++j) {
      const double Q = EaseRamp(t, 0.2 + 0.05 * j, 0.6 + 0.05 * j);
      if (Q <= 0) continue;
      const double rho = Q * (17 * j + 24);
      const Pen ring = Pen::Of(WithAlpha(ink, e * k * 0.22 * (1 - 0.6 * Q)), 1);
      c.Ellipse(QRectF(cx - rho, cy - rho, 2 * rho, 2 * rho), nullptr, &ring);
    }
    const Brush drop = Brush::Solid(WithAlpha(ink, 0.8 * k * e));
    const double m = EaseRamp(t, 0.21, 0.45);
    for (int j = 0; j < 9; ++j) {
      // 37 * j % 10 gives 0, 7, 4, 1, 8, 5, 2, 9, 6, so the nine drops fly unequal distances, from
      // 23.4 to about 39.8 at m = 1, without a random generator.
      const double d = m * 52 * (0.45 + 0.035 * ((37 * j) % 10));
      c.Disc(Along(cx, cy, 40 * j + 13, d), (j % 3) + 1.2, drop);
    }
  }
  const double L = EaseRamp(t, 0.35, 0.95);
  // The ring is 48 short strokes over 300 degrees from -110, which leaves a gap of 60. Later
  // strokes are thinner (9 down to about 2.8) and paler, like a brush running dry. The glow at the
  // tip follows L itself, so it moves smoothly between whole strokes.
  const int n = int(48 * L);
  for (int j = 0; j < n; ++j) {
    const Pen pen = Pen::Of(WithAlpha(ink, e * (0.95 - 0.25 * j / 48.0)), 9 * (1 - 0.7 * j / 48.0), Pen::Cap::Round);
    c.Line(Along(cx, cy, 300.0 * j / 48 - 110, 66), Along(cx, cy, 300.0 * (j + 1) / 48 - 110, 66), pen);
  }
  if (L > 0.01 && L < 0.99) {
    const QPointF tip = Along(cx, cy, 300 * L - 110, 66);
    SoftGlow(c, tip.x(), tip.y(), 7, ink, SaturatingInt(150 * e));
  }
}

// The seal's side: it shrinks from 147.2 to 92 as it lands at t = 1.0, then dips by 5% to 87.4 at
// the middle of the next 0.12 and comes back.
double InkSealSize(double t) {
  const double p = Ramp(t, 0.9, 1.0);
  const double s = t < 1.0 ? 1.6 - 0.6 * p * p : 1 - 0.05 * std::sin(Pi * Ramp(t, 1.0, 1.12));
  return 92 * s;
}

void DrawInkSeal(Canvas& c, double t, bool light) {
  const double e = SceneFade(t);
  if (e <= 0 || t < 0.9) return;
  const double p = Ramp(t, 0.9, 1.0);
  const double S = InkSealSize(t), A = (0.4 + 0.6 * p * p) * e;
  const uint32_t seal = ParseColor(light ? SealLight : SealDark);
  {
    // The seal is drawn round the origin of a frame tilted by -3; the block ends the frame before
    // the spray, which uses the canvas's own coordinates.
    Pushed stamped(c);
    stamped.Transform(FigureFrame(210, 108, -3, 1, {0, 0}));
    c.Fill(QRectF(-S / 2, -S / 2, S, S), Brush::Solid(WithAlpha(seal, A)));
    Pen mark = Pen::Of(WithAlpha(ParseColor(SealMark), 0.92 * A), 0.09 * S);
    mark.join = Pen::Join::Round;
    c.Path(StyleLines::PathOf(StyleLines::StemBowlMark({0, 0}, 0.62 * S), false), nullptr, &mark);
  }
  // The spray starts 50.6 from the centre, beyond the seal's half side of 46, and ends at 73.6 as
  // it fades.
  if (const double o = Ramp(t, 1.0, 1.2); o > 0 && o < 1) {
    const Brush spray = Brush::Solid(WithAlpha(seal, e * (1 - o)));
    for (int j = 0; j < 6; ++j)
      c.Disc(Along(210, 108, 60 * j + 20, 92 * (0.55 + 0.25 * EaseOutCubic(o))), j % 2 ? 2.6 : 1.6, spray);
  }
}

void DrawSkyline(Canvas& c, const QRectF& r, int seed, double scale, double rise, double lit, double alpha,
                 double drop, bool light) {
  if (alpha <= 0.01) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  // The row's base, `drop` above the scene's bottom and up to 120 lower while it rises. The bodies
  // are made `drop` + 1 taller below it, so no gap shows under a raised row.
  const double b = Y + H - drop + 120 * (1 - rise);
  const uint32_t building = scale >= 1 ? ParseColor(light ? SkylineFrontLight : SkylineFrontDark)
                                       : ParseColor(light ? SkylineBackLight : SkylineBackDark);
  const Brush body = Brush::Solid(WithAlpha(building, alpha));
  SeededRandom rnd(seed);
  for (double x = X - 6; x < X + W;) {
    const double w = (24 + 22 * rnd.NextDouble()) * scale;
    const double h = (18 + 40 * rnd.NextDouble()) * scale * (scale < 1 ? 1.6 : 1);
    c.Fill(QRectF(x, b - h, w, h + drop + 1), body);
    for (double wx = x + 4; wx + 3 < x + w - 3; wx += 6)
      for (double wy = b - h + 5; wy + 4 < b - 3; wy += 7) {
        // All three numbers are drawn before the test, so the sequence doesn't depend on `lit`: as
        // `lit` grows, windows come on without changing place or hue. At `lit` 0.5 about 15% of
        // the cells shine (0.3 * 0.5).
        const double l = rnd.NextDouble(), v = rnd.NextDouble(), z = rnd.NextDouble();
        if (!(l < 0.3 && v < lit)) continue;
        const char* hue = z < 0.6 ? Windows[0] : z < 0.8 ? Windows[1] : Windows[2];
        c.Fill(QRectF(wx, wy, 3 * scale, 4 * scale), Brush::Solid(WithAlpha(ParseColor(hue), 0.9 * alpha)));
      }
    x += w + 2;
  }
}

void DrawNeonScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = SceneFade(t);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  DrawSkyline(c, r, 4, 0.7, EaseRamp(t, 0, 0.7), EaseRamp(t, 0.25, 1.0), 0.45 * e, 30, light);
  DrawSkyline(c, r, 9, 1.0, EaseRamp(t, 0.05, 0.6), EaseRamp(t, 0.15, 0.9), e, 0, light);
  for (int i = 0; i < 18; ++i) {
    // One generator per spark, read in the order x, y, u; changing that order moves the sparks.
    // The kind k also sets the upward speed: 4, 12 or 20.
    SeededRandom rnd(410 + i);
    const int k = i % 3;
    const uint32_t colour = ParseColor(Sparks[size_t(k)]);
    const double x = X + W * rnd.NextDouble(), y = Y + 0.8 * H * rnd.NextDouble() - t * (8 * k + 4);
    const double u = rnd.NextDouble();
    const double a = EaseRamp(t, 0.5 * u, 0.5 * u + 0.35) * e * (light ? 0.7 : 1);
    if (a <= 0.01) continue;
    if (k == 2) RadialGlow(c, x, y, 14, colour, 0.3 * a);
    else c.Disc({x, y}, k == 0 ? 1.3 : 2.6, Brush::Solid(WithAlpha(colour, k == 0 ? 0.6 * a : 0.45 * a)));
  }
  if (const double h = EaseRamp(t, 0.55, 0.95) * (0.9 + 0.1 * std::sin(23 * t)); h > 0)
    SoftGlow(c, cx, cy, 90, ParseColor(Sparks[0]), SaturatingInt(90 * h * e));
  const double G = EaseRamp(t, 0.3, 0.75);
  if (G <= 0) return;
  // The tube drops to a quarter of its strength in two short spells, both while the outline is
  // still being drawn.
  const double flicker = (t >= 0.48 && t <= 0.53) || (t >= 0.62 && t <= 0.65) ? 0.25 : 1;
  const auto points = StyleLines::PartialLine(StyleLines::RoundedSquare({cx, cy}, 56, 24, 8), G);
  if (points.size() < 2) return;
  GlowLines(c, points, ParseColor(light ? OutlineLight : Sparks[1]), 4, flicker * e);
  if (G < 0.995) RadialGlow(c, points.back().x(), points.back().y(), 12, White, 0.9 * e);
}

}  // namespace Pylonar::UI::Splash
