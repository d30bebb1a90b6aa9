/*
 * Paints two scenes of falling things, petals round an opening flower and leaves under slanting
 * light, each computed from the time `t` alone. A generator with a fixed seed is restarted on
 * every frame and read through `Drift::Next`, so each item gets the same random values every time
 * and only `t` moves it. The draw must therefore come before any test that skips an item. An
 * item's index selects its layer, which sets its speed, opacity and size. Each scene computes one
 * fade and multiplies it into what it draws, except the light rays, which carry their own.
 */
#include <array>
#include <cmath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;
using Designs::SeededRandom;

namespace {

// `blossom`.
constexpr const char* BlossomGlow = "#FF9EC4";
constexpr const char* PetalBaseLight = "#FF8FB8";
constexpr const char* PetalBaseDark = "#E0608F";
constexpr const char* PetalTipLight = "#FFF0F5";
constexpr const char* PetalTipDark = "#FFD0E2";
constexpr const char* DriftPink = "#FFB7CE";
constexpr const char* DriftRose = "#F48FB1";

// `leaves`.
constexpr std::array<const char*, 3> LeafLight{"#E0862F", "#C9542B", "#D9A93A"};
constexpr std::array<const char*, 3> LeafDark{"#F0A040", "#E06A3A", "#E8C050"};
constexpr const char* RayLight = "#FFC873";
constexpr const char* RayDark = "#FFD89A";
constexpr const char* LeafSparkleLight = "#E0862F";

// One drift layer of either scene: distance or fall factor, alpha factor, size from the third
// draw c (base + growth · c).
struct Layer {
  double S, alpha, size, growth;
};
constexpr std::array<Layer, 3> PetalLayers{{{0.55, 0.55, 3, 2}, {1.0, 0.95, 4.5, 4}, {1.5, 0.5, 12, 6}}};
constexpr std::array<Layer, 3> LeafLayers{{{0.6, 0.5, 4, 2}, {1.0, 0.95, 7, 4.5}, {1.4, 0.6, 13, 6}}};
// Sideways sway in pixels, indexed by the same layer number as `LeafLayers`.
constexpr std::array<double, 3> LeafSway{9, 16, 26};

// The seven draws of one drift item, taken whether or not the item is shown.
struct Drift {
  double a, b, c, d, phase, spin;
  int k;
  // The order of these draws is part of the picture: swapping, adding or dropping one shifts the
  // values of every later item. `phase` covers about one full circle, `spin` runs from -1 to 1,
  // and `k` picks one of three colours.
  static Drift Next(SeededRandom& r) {
    Drift o{};
    o.a = r.NextDouble();
    o.b = r.NextDouble();
    o.c = r.NextDouble();
    o.d = r.NextDouble();
    o.phase = 6.28 * r.NextDouble();
    o.spin = 2 * r.NextDouble() - 1;
    o.k = NextBelow(r, 3);
    return o;
  }
};

// Petal centred on the origin, 2s tall, pointed at the bottom and notched at the top: the two tips
// reach -s while the notch between them stops at -0.78s.
QPainterPath DriftPetal(double s) {
  QPainterPath p;
  p.setFillRule(Qt::OddEvenFill);
  p.moveTo(0, s);
  p.cubicTo(-0.9 * s, 0.3 * s, -0.7 * s, -0.8 * s, -0.18 * s, -s);
  p.lineTo(0, -0.78 * s);
  p.lineTo(0.18 * s, -s);
  p.cubicTo(0.7 * s, -0.8 * s, 0.9 * s, 0.3 * s, 0, s);
  p.closeSubpath();
  return p;
}

// The rays share one source just above the top edge, near the left corner. Angles grow clockwise
// from the right because y points down, so 90 degrees is straight down.
struct RayFan {
  double R, Ox, Oy;
  static RayFan Of(const QRectF& r) { return {1.4 * r.height(), r.x() + 0.08 * r.width(), r.y() - 0.1 * r.height()}; }
  QPointF At(double radians) const { return {Ox + R * std::cos(radians), Oy + R * std::sin(radians)}; }
};
}  // namespace

// Every seventh petal goes to the large front layer and the others alternate by parity: 7 gives 2,
// 8 gives 0, 9 gives 1.
int PetalLayer(int i) { return i % 7 == 0 ? 2 : i % 2; }
int LeafLayer(int i) { return i % 5 == 0 ? 2 : i % 2; }

// The petal's root is at the origin and its notched tip at -length, so the caller can fan petals
// out by rotating about the origin alone. Lengths up to 0.5 are skipped, which also drops petals
// that have barely begun to open.
void DrawBlossomPetal(Canvas& c, double length, uint32_t base, uint32_t tip, double alpha) {
  if (length <= 0.5) return;
  const double L = length, w = 0.52 * L;
  QPainterPath p;
  p.setFillRule(Qt::OddEvenFill);
  p.moveTo(0, 0);
  p.cubicTo(-w, -0.3 * L, -0.95 * w, -0.92 * L, -0.24 * w, -L);
  p.lineTo(0, -0.85 * L);
  p.lineTo(0.24 * w, -L);
  p.cubicTo(0.95 * w, -0.92 * L, w, -0.3 * L, 0, 0);
  p.closeSubpath();
  // The gradient reaches one unit past both ends of the petal, so the outline stays inside it.
  const Brush b = Brush::LinearAt({0, -L - 1}, {0, 1}, {{0, WithAlpha(tip, alpha)}, {1, WithAlpha(base, alpha)}});
  c.Path(p, &b);
}

void DrawBlossomScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = 1 - SmoothStep(t, 1.15, 1.6);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t G = ParseColor(BlossomGlow);
  RadialGlow(c, cx, cy, 104 * (0.75 + 0.55 * EaseRamp(t, 0.05, 0.8)), G,
             EaseRamp(t, 0, 0.5) * (light ? 0.5 : 0.32) * e);

  {
    Pushed flower(c);
    QTransform at;
    at.translate(cx, cy);
    // The whole flower unwinds from -40 degrees to 0 while the petals open.
    at.rotate(-40 * (1 - EaseRamp(t, 0.1, 1.0)));
    flower.Transform(at);
    const uint32_t A = ParseColor(light ? PetalBaseLight : PetalBaseDark);
    const uint32_t B = ParseColor(light ? PetalTipLight : PetalTipDark);
    for (int i = 0; i < 5; ++i) {
      // Petals open one after another: the first from 0.1 to 0.5, the fifth from 0.38 to 0.78.
      const double g = BackRamp(t, 0.1 + 0.07 * i, 0.5 + 0.07 * i, 1.3);
      if (g <= 0) continue;
      Pushed petal(c);
      petal.Rotation({0, 0}, 72 * i);
      DrawBlossomPetal(c, 64.48 * g, A, B, (light ? 0.62 : 0.5) * e);
    }
  }

  const double p = Ramp(t, 0.85, 1.3);
  // The offset is 0.92 of the full petal length 64.48, which puts the sparkle near the tip of the
  // upright petal. Change both together.
  if (p > 0 && p < 1) DrawSparkle(c, cx, cy - 59.3216, 9, White, std::sin(Pi * p) * e, 70 * p);

  const std::array<uint32_t, 3> D{ParseColor(DriftPink), G, ParseColor(DriftRose)};
  const uint32_t T = ParseColor(PetalTipLight);
  SeededRandom rnd(7);
  for (int i = 0; i < 48; ++i) {
    const Drift o = Drift::Next(rnd);
    const Layer& layer = PetalLayers[size_t(PetalLayer(i))];
    // Each petal has its own clock, delayed by up to 0.4: a phase of 3.14 waits 0.2.
    const double tau = t - 0.4 * o.phase / 6.28;
    if (tau <= 0) continue;
    // Travel is an eased gust plus a slow steady drift, scaled by the petal's own draw and by its
    // layer.
    const double q = (0.55 * EaseRamp(tau, 0, 1.1) + 0.3 * tau) * (0.75 + 0.5 * o.d) * layer.S;
    const double x = X - 0.1 * W + 1.1 * W * o.a + 0.45 * W * q + 16 * std::sin(3.1 * tau + o.phase);
    const double y = Y - 18 + 0.85 * H * o.b + 0.4 * H * q + 7 * std::sin(2.2 * tau + o.phase);
    const double alpha = EaseRamp(tau, 0, 0.15) * e * layer.alpha;
    if (alpha <= 0.01) continue;
    const double s = layer.size + layer.growth * o.c;
    const uint32_t colour = D[size_t(o.k)];
    // Only the large front petals get a halo, painted first so that it lies behind the petal.
    if (PetalLayer(i) == 2) RadialGlow(c, x, y, 1.3 * s, colour, 0.5 * alpha);
    QTransform at;
    at.translate(x, y);
    at.rotate(57 * o.phase + 260 * o.spin * tau);
    // The call order means a point is squeezed first, then turned, then moved, so the squeeze
    // follows the petal's own length. Its range of 0.45 to 1 suggests tumbling without flattening
    // the petal to a line.
    at.scale(1, 0.45 + 0.55 * std::abs(std::sin(5 * tau + o.phase)));
    Pushed placed(c);
    placed.Transform(at);
    const Brush b = Brush::LinearAt({0, -s - 1}, {0, s + 1}, {{0, WithAlpha(T, alpha)}, {1, WithAlpha(colour, alpha)}});
    c.Path(DriftPetal(s), &b);
  }
}

// The blade runs from -s to 0.82s about the origin. The middle vein goes on to 1.1s, and the part
// beyond the blade serves as the stem.
void DrawLeaf(Canvas& c, double s, uint32_t colour, double alpha) {
  QPainterPath p;
  p.setFillRule(Qt::OddEvenFill);
  p.moveTo(0, -s);
  p.cubicTo(0.62 * s, -0.55 * s, 0.55 * s, 0.55 * s, 0, 0.82 * s);
  p.cubicTo(-0.55 * s, 0.55 * s, -0.62 * s, -0.55 * s, 0, -s);
  p.closeSubpath();
  const uint32_t light = WithAlpha(MixColor(colour, White, 0.28), alpha);
  const Brush b = Brush::LinearAt({-0.5 * s, -s}, {0.5 * s, s}, {{0, light}, {1, WithAlpha(colour, alpha)}});
  c.Path(p, &b);
  const Pen vein = Pen::Of(WithAlpha(MixColor(colour, Black, 0.35), 0.45 * alpha), 0.8);
  c.Line({0, -0.85 * s}, {0, 1.1 * s}, vein);
  for (int j = -1; j <= 1; ++j) {
    // Three pairs of side veins, each rising 0.22s outwards. With s = 10 the middle pair runs from
    // (0, 1.2) to (3, -1) and (-3, -1).
    const QPointF from(0, 0.3 * j * s + 0.12 * s);
    c.Line(from, {0.3 * s, 0.3 * j * s - 0.1 * s}, vein);
    c.Line(from, {-0.3 * s, 0.3 * j * s - 0.1 * s}, vein);
  }
}

void DrawLightRays(Canvas& c, const QRectF& r, double t, bool light) {
  const double f = 1 - SmoothStep(t, 1.05, 1.5);
  if (f <= 0) return;
  const RayFan fan = RayFan::Of(r);
  const uint32_t Q = ParseColor(light ? RayLight : RayDark);
  const double sigma = -4 * (1 - EaseRamp(t, 0, 1.3));
  for (int i = 0; i < 4; ++i) {
    const double g = EaseRamp(t, 0.08 * i, 0.08 * i + 0.45);
    if (g <= 0) continue;
    // The rays lie 10 degrees apart, from 50 to 80, and swing the last 4 degrees into place. Half
    // widths alternate between 2.2 and 3.8 degrees and open with `g`.
    const double axis = (50 + 10 * i + sigma) * Pi / 180, half = (2.2 + 1.6 * (i % 2)) * g * Pi / 180;
    const double q = g * f * (0.65 + 0.35 * std::sin(1.3 * i + 2.5 * t)) * (light ? 0.34 : 0.22);
    QPainterPath ray;
    ray.setFillRule(Qt::OddEvenFill);
    ray.moveTo(fan.Ox, fan.Oy);
    ray.lineTo(fan.At(axis - half));
    ray.lineTo(fan.At(axis + half));
    ray.closeSubpath();
    // Fading to transparent along the axis hides the straight far edge of the triangle.
    const Brush b = Brush::LinearAt({fan.Ox, fan.Oy}, fan.At(axis), {{0, WithAlpha(Q, q)}, {1, WithAlpha(Q, 0)}});
    c.Path(ray, &b);
  }
}

void DrawHeroLeaf(Canvas& c, const QRectF& r, double t, double cx, double cy, uint32_t colour, double fade,
                  bool light) {
  const double p = Ramp(t, 0.1, 0.85);
  if (p <= 0) return;
  const double E = EaseOutCubic(p), swing = (1 - E) * std::sin(3 * Pi * p) * 50;
  // `E` runs from 0 to 1, taking the leaf from 30 above the scene to its resting height `y0`. The
  // swing carries the factor 1 - E, so it dies out exactly on arrival.
  const double x = cx + 37.44 + swing, y0 = cy - 43.68, y = y0 - (1 - E) * (y0 - r.y() + 30);
  // The swing also tilts the leaf, which settles at 38 degrees; `k` then flattens it by up to 14
  // percent at 0.95.
  const double turn = 38 * E + swing, k = 1 - 0.14 * std::sin(Pi * Ramp(t, 0.85, 1.05));
  RadialGlow(c, x, y, 32, ParseColor(light ? RayLight : RayDark), EaseRamp(p, 0, 0.3) * 0.35 * fade);
  {
    QTransform at;
    at.translate(x, y);
    at.rotate(turn);
    // Moving by 20 before and after the scaling keeps the point near the stem's end fixed, so the
    // leaf squashes towards its stem.
    at.translate(0, 20);
    at.scale(1, k);
    at.translate(0, -20);
    Pushed placed(c);
    placed.Transform(at);
    DrawLeaf(c, 20, colour, EaseRamp(p, 0, 0.1) * fade);
  }
  const double q = Ramp(t, 0.95, 1.35);
  if (q > 0 && q < 1)
    DrawSparkle(c, x + 3, y - 2, 7, light ? ParseColor(LeafSparkleLight) : White, std::sin(Pi * q) * fade, 60 * q);
}

void DrawLeavesScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = 1 - SmoothStep(t, 1.1, 1.5);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  DrawLightRays(c, r, t, light);
  const auto& texts = light ? LeafLight : LeafDark;
  const uint32_t Q = ParseColor(light ? RayLight : RayDark);
  SeededRandom rnd(17);
  for (int i = 0; i < 36; ++i) {
    const Drift o = Drift::Next(rnd);
    // Every fourth item is a glowing mote instead of a leaf. It has already used up its draws, so
    // the leaves after it keep their values.
    if (i % 4 == 3) {
      // The start stays below 0.5, so the ramp up to 0.6 always has a positive length.
      const double m = EaseRamp(t, 0.2 + 0.3 * o.phase / 6.28, 0.6) * e;
      const double flicker = (0.5 + 0.5 * std::sin(6 * t + o.phase)) * m;
      if (flicker <= 0.02) continue;
      RadialGlow(c, X + W * (0.05 + 0.7 * o.a) + 10 * t, Y + 0.7 * H * o.b - 13 * t, 2 + 2.5 * o.c, Q, 0.9 * flicker);
      continue;
    }
    const int l = LeafLayer(i);
    const Layer& layer = LeafLayers[size_t(l)];
    const double tau = t - 0.45 * o.phase / 6.28;
    if (tau <= 0) continue;
    // One sine drives the sideways sway, the tilt and a small lift at both ends of the swing,
    // which makes the leaf rock like a pendulum.
    const double w = std::sin(o.phase + 3.4 * tau);
    const double x = X + W * o.a + LeafSway[size_t(l)] * w;
    const double y = Y - 18 + 0.4 * H * o.b + layer.S * H * (0.32 + 0.4 * o.d) * tau - 4.5 * std::abs(w);
    const double alpha = EaseRamp(tau, 0, 0.18) * e * layer.alpha;
    if (alpha <= 0.01) continue;
    uint32_t colour = ParseColor(texts[size_t(o.k)]);
    // Blends the small, slow layer towards white or black by theme, so that it recedes.
    if (l == 0) colour = MixColor(colour, light ? White : Black, 0.35);
    QTransform at;
    at.translate(x, y);
    at.rotate(55 * w + 25 * o.spin);
    Pushed placed(c);
    placed.Transform(at);
    DrawLeaf(c, layer.size + layer.growth * o.c, colour, alpha);
  }
  // Painted last, so the single large leaf stays in front of the drifting ones.
  DrawHeroLeaf(c, r, t, cx, cy, ParseColor(texts[0]), e, light);
}

}  // namespace Pylonar::UI::Splash
