/*
 * Draws two animated night scenes for a time t: an orbit carrying a moon and a rocket, and a
 * starry sky with a constellation and shooting stars. No animation state is kept between frames;
 * positions come from t and from generators with fixed seeds, so the same arguments give the same
 * stars. The orbit is split by depth. DrawOrbitScene paints the sky and ends with DrawOrbit's far
 * half, and a DrawOrbit call with front true paints the near half, so that anything drawn between
 * the two looks encircled.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"
#include "main/designs/splash/vector_shapes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;
using Designs::SeededRandom;

namespace {
// `orbit`.
constexpr const char* RingLight = "#5B6CF0";
constexpr const char* RingDark = "#9FB2FF";
constexpr const char* MoonBody = "#D9DEEA";
constexpr const char* MoonHighlight = "#FFFFFF";
constexpr const char* RocketTrail = "#FFB74D";
constexpr const char* RocketFlame = "#FF7043";
constexpr const char* RocketBody = "#ECEFF4";
constexpr const char* RocketFins = "#E53950";
constexpr const char* RocketWindow = "#4FC3F7";
constexpr const char* OrbitGlow = "#6F7BFF";
constexpr std::array<const char*, 4> StarsLight{"#5B6CF0", "#8A7BC8", "#F0A23B", "#4FA3E0"};
// The null entry makes StarColour return White. Keep four entries here and in StarsLight, because
// StarColour picks by i % 4.
constexpr std::array<const char*, 4> StarsDark{nullptr, "#FFE9A8", "#9FB2FF", "#C7A8FF"};
// The rocket, nose up in a 24-unit box: its body, and its fins round the exhaust.
constexpr const char* RocketHull = "M12 1 C15.5 4 16 9 15.5 14 L15 18.6 L9 18.6 L8.5 14 C8 9 8.5 4 12 1 Z";
constexpr const char* RocketFinData = "M8.5 13 L5 17 L5.5 20 L9 18.6 Z M15.5 13 L19 17 L18.5 20 L15 18.6 Z";

// Minus 14 degrees in radians, which raises the right end of the orbit since y grows downwards.
constexpr double Tilt = -0.24434609527920614;
// 3 degrees in radians, equal to the 2 * Pi / 120 step in DrawOrbit, so neighbouring ring pieces
// meet end to end.
constexpr double Degree3 = 0.05235987755982988;

// `night`.
constexpr const char* NightGlowA = "#5B4FCF";
constexpr const char* NightGlowB = "#2F8FE8";
constexpr const char* NightStarLight = "#4A4F8C";
constexpr const char* NightStarGlowDark = "#BFC8FF";
constexpr const char* ConstellationLight = "#6F78B8";
constexpr const char* ConstellationDark = "#C9D2FF";
// Offsets from the scene centre in units of 52 pixels, in the order the joining line visits them.
constexpr std::array<QPointF, 7> Constellation{{{-0.95, -0.55}, {-0.55, -0.95}, {0.05, -0.85}, {0.7, -0.75},
                                                {0.95, -0.15}, {0.8, 0.55}, {1.25, 0.85}}};
// start and duration are in the units of t; fx and fy place the head's starting point as fractions
// of the scene's width and height.
struct ShootingStar {
  double start, duration, fx, fy;
};
constexpr std::array<ShootingStar, 2> ShootingStars{{{0.12, 0.5, 0.06, 0.1}, {0.55, 0.42, 0.4, 0.03}}};

// i must not be negative: the cast to size_t would turn a negative remainder into a huge index.
uint32_t StarColour(int i, bool light) {
  const char* text = (light ? StarsLight : StarsDark)[size_t(i % 4)];
  return text ? ParseColor(text) : White;
}

void Cross(Canvas& c, double x, double y, double arm, const Pen& pen) {
  c.Line({x - arm, y}, {x + arm, y}, pen);
  c.Line({x, y - arm}, {x, y + arm}, pen);
}

// A line from `from` to `to` fading in from clear to the colour at alpha, round caps.
void Streak(Canvas& c, QPointF from, QPointF to, uint32_t colour, double alpha, double width) {
  QPainterPath line(from);
  line.lineTo(to);
  StrokeWith(c, line, width, true, Brush::LinearAt(from, to, {{0, WithAlpha(colour, 0)}, {1, WithAlpha(colour, alpha)}}));
}
}  // namespace

// Walks an ellipse with half-axes 110.4 and 29.44, then turns the point by Tilt about the centre.
// Before that turn, sin(theta) > 0 lies below the centre, and DrawOrbit takes that half as the
// near one.
QPointF OrbitPoint(double theta, double cx, double cy) {
  const double cp = std::cos(Tilt), sp = std::sin(Tilt);
  return {cx + std::cos(theta) * 110.4 * cp - std::sin(theta) * 29.44 * sp,
          cy + std::cos(theta) * 110.4 * sp + std::sin(theta) * 29.44 * cp};
}

// The static paths are parsed on the first call and reused. Units scale by size / 24, so a size of
// 18.4 gives about 0.77 pixels a unit. The window goes last because it lies on the hull.
void DrawRocket(Canvas& c, double x, double y, double size, double headingDegrees, double alpha) {
  static const QPainterPath hull = PathFromData(RocketHull), fins = PathFromData(RocketFinData);
  Pushed placed(c);
  placed.Transform(FigureFrame(x, y, headingDegrees, size / 24, {-12, -12}));
  QPainterPath flameShape(QPointF(10.4, 18.6));
  flameShape.cubicTo(11.5, 22.5, 12.5, 22.5, 13.6, 18.6);
  flameShape.closeSubpath();
  // The const reference gives &flame the same pointer type as &hull and &fins; the braced list
  // below needs pairs of one type.
  const QPainterPath& flame = flameShape;
  for (const auto& [path, colour] : {std::pair{&flame, RocketFlame}, std::pair{&hull, RocketBody},
                                     std::pair{&fins, RocketFins}}) {
    const Brush b = Brush::Solid(WithAlpha(ParseColor(colour), alpha));
    c.Path(*path, &b);
  }
  const Brush window = Brush::Solid(WithAlpha(ParseColor(RocketWindow), alpha));
  c.Ellipse(QRectF(9.7, 6.7, 4.6, 4.6), &window);
}

// One call paints one half. The moon and the rocket are half a turn apart, so except at the
// crossing points one belongs to the front pass while the other belongs to the back pass.
void DrawOrbit(Canvas& c, double t, double cx, double cy, bool front, bool light) {
  const double d = SceneFade(t);
  if (d <= 0) return;
  const uint32_t ring = ParseColor(light ? RingLight : RingDark);
  if (const double p = EaseRamp(t, 0.25, 0.85); p > 0) {
    const Pen pen = Pen::Of(WithAlpha(ring, (front ? 0.9 : 0.45) * d), front ? 1.6 : 1.3, Pen::Cap::Round);
    const int n = int(120 * p);
    // Laying starts at theta = Pi, so the far half comes first: at p = 0.5, n is 60 and the pieces
    // span Pi to 2 * Pi. The near half follows.
    for (int i = 0; i < n; ++i) {
      const double th = Pi + i * 2 * Pi / 120;
      if ((std::sin(th) > 0) != front) continue;
      // Dropping the odd pieces leaves the far half dashed while the near half stays solid.
      if (!front && i % 2) continue;
      c.Line(OrbitPoint(th, cx, cy), OrbitPoint(th + Degree3, cx, cy), pen);
    }
  }
  const double v = Ramp(t, 0.75, 1.55), u = v * v * (3 - 2 * v);
  if (u <= 0) return;
  const double a = SmoothStep(t, 0.75, 0.95) * d;
  // One full turn from 330 degrees, where sin is -0.5, so the moon sets out on the far side. It
  // reaches the near side once u passes 1/12 and finishes where it began.
  const double thm = 2 * Pi * u + 5.759586531581287;
  if ((std::sin(thm) > 0) == front) {
    const QPointF P = OrbitPoint(thm, cx, cy);
    const Brush body = Brush::Solid(WithAlpha(ParseColor(MoonBody), a));
    c.Ellipse(QRectF(P.x() - 6.9, P.y() - 6.9, 13.8, 13.8), &body);
    const Brush shine = Brush::Solid(WithAlpha(ParseColor(MoonHighlight), a));
    c.Ellipse(QRectF(P.x() - 4.14, P.y() - 3.45, 4.14, 4.14), &shine);
    if (const double o = Ramp(t, 1.05, 1.4); front && o > 0 && o < 1)
      DrawSparkle(c, P.x() + 6.9, P.y() - 6.9, 9, White, d * std::sin(Pi * o), 50 * o);
  }
  const double thr = thm + Pi;
  if ((std::sin(thr) > 0) != front) return;
  const QPointF P0 = OrbitPoint(thr, cx, cy), P1 = OrbitPoint(thr + 0.05, cx, cy);
  const uint32_t trail = ParseColor(RocketTrail);
  // The sparks shrink from radius 1.85 to 0.8 with distance behind the rocket. Adding i to the
  // sine's phase keeps them from flickering in step.
  for (int i = 1; i <= 4; ++i) {
    const QPointF Q = OrbitPoint(thr - 0.06 * i, cx, cy);
    const double rho = 2.2 - 0.35 * i;
    const Brush b = Brush::Solid(WithAlpha(trail, (1 - i / 5.0) * a * (0.6 + 0.4 * std::sin(30 * t + i))));
    c.Ellipse(QRectF(Q.x() - rho, Q.y() - rho, 2 * rho, 2 * rho), &b);
  }
  // The angle is clockwise from straight up, to suit the nose-up artwork; hence x comes first and
  // y is flipped. A move straight to the right gives atan2(dx, 0), which is 90 degrees.
  const double heading = std::atan2(P1.x() - P0.x(), P0.y() - P1.y()) * 180 / Pi;
  DrawRocket(c, P0.x(), P0.y(), 18.4, heading, a);
}

void DrawOrbitScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = SceneFade(t);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  SoftGlow(c, cx, cy, 174.8, ParseColor(OrbitGlow),
           SaturatingInt((light ? 46 : 90) * EaseRamp(t, 0, 0.6) * (0.85 + 0.15 * std::sin(5 * t)) * e));
  // Seeding by j keeps a dot in place between frames, apart from a drift of 6 pixels left per unit
  // of t. The order of the draws is part of the layout, so swapping them moves the dots.
  for (int j = 0; j < 40; ++j) {
    SeededRandom rnd(260 + j);
    const double x = X + W * rnd.NextDouble() - 6 * t, y = Y + H * rnd.NextDouble();
    const double delay = 0.4 * rnd.NextDouble();
    const double alpha = 0.5 * EaseRamp(t, delay, 0.6) * e;
    const Brush b = Brush::Solid(WithAlpha(StarColour(j, light), alpha));
    c.Ellipse(QRectF(x - 0.9, y - 0.9, 1.8, 1.8), &b);
  }
  if (const double h = EaseRamp(t, 0.25, 0.7); h > 0 && h < 1) {
    const double x0 = X + 0.1 * W, y0 = Y + 0.12 * H;
    // The tail stays at 70% of the head's path, so the streak lengthens in flight: with W = 400
    // and h = 0.5 the head has moved 110 pixels across and the tail 77.
    const QPointF head(x0 + 0.55 * W * h, y0 + 0.12 * H * h), tail(x0 + 0.7 * 0.55 * W * h, y0 + 0.7 * 0.12 * H * h);
    const double m = std::sin(Pi * h) * e;
    if (std::abs(head.x() - tail.x()) > 0.5) Streak(c, tail, head, StarColour(0, light), m, 2);
    RadialGlow(c, head.x(), head.y(), 7, StarColour(1, light), m);
  }
  SeededRandom rnd(53);
  for (int j = 0; j < 24; ++j) {
    // The crosses share one generator, so all five values are drawn before the skip below.
    // Skipping earlier would shift the values of later crosses and make them jump between frames.
    const double phase = 6.28 * rnd.NextDouble(), fy = rnd.NextDouble(), fx = rnd.NextDouble(), fs = rnd.NextDouble();
    const int k = NextBelow(rnd, 4);
    const double b = std::max(0.0, BackRamp(t, 0.03 + 0.015 * j, 0.2 + 0.015 * j, 2.5)) * e;
    const double alpha = b * (0.4 + 0.6 * std::abs(std::sin(2 * phase + 7 * t)));
    if (alpha <= 0.01) continue;
    // The opacity also scales the arms, so a cross shrinks as it dims.
    Cross(c, X + W * fx, Y + H * fy, alpha * (4 + 5 * fs), Pen::Of(WithAlpha(StarColour(k, light), alpha), 1.3));
  }
  DrawOrbit(c, t, cx, cy, false, light);
}

void DrawConstellation(Canvas& c, double t, double cx, double cy, uint32_t star, bool light) {
  std::array<QPointF, 7> P;
  for (size_t i = 0; i < P.size(); ++i) P[i] = QPointF(cx, cy) + 52 * Constellation[i];
  const Pen pen = Pen::Of(WithAlpha(ParseColor(light ? ConstellationLight : ConstellationDark), 0.55), 0.9,
                          Pen::Cap::Round);
  for (size_t i = 0; i + 1 < P.size(); ++i) {
    // Segments overlap in time: segment 0 runs from 0.3 to 0.42, and segment 1 already starts at
    // 0.38.
    const double q = EaseRamp(t, 0.3 + 0.08 * i, 0.42 + 0.08 * i);
    if (q > 0) c.Line(P[i], P[i] + q * (P[i + 1] - P[i]), pen);
  }
  const Brush dot = Brush::Solid(star);
  for (size_t i = 0; i < P.size(); ++i) {
    // A point after the first appears when the line reaches it: point 2 starts at 0.42 + 0.08 =
    // 0.5, just as segment 1 ends.
    const double b = i == 0 ? 0.3 : 0.42 + 0.08 * (i - 1.0);
    const double e = BackRamp(t, b, b + 0.18, 2.4);
    if (e <= 0) continue;
    c.Disc(P[i], 1.8 * e, dot);
    if (const double n = Ramp(t, b, b + 0.35); n < 1)
      DrawSparkle(c, P[i].x(), P[i].y(), 7, star, std::sin(Pi * n), 45 * n);
  }
}

void DrawNightScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const double J = SmoothStep(t, 0, 1), k = EaseRamp(t, 0.3, 1.0);
  const uint32_t glowA = ParseColor(NightGlowA), glowB = ParseColor(NightGlowB);
  SoftGlow(c, X + 0.85 * W, Y + 10, 0.75 * W, glowA, SaturatingInt((light ? 60 : 110) * J));
  SoftGlow(c, X + 0.1 * W, Y + H - 10, 0.6 * W, glowB, SaturatingInt((light ? 35 : 55) * J));
  SoftGlow(c, cx, cy, (0.95 - 0.3 * k) * 104, glowA, SaturatingInt((light ? 60 : 105) * k));

  const uint32_t star = light ? ParseColor(NightStarLight) : White;
  const uint32_t starGlow = light ? glowA : ParseColor(NightStarGlowDark);
  SeededRandom rnd(41);
  for (int j = 0; j < 64; ++j) {
    // As in the orbit scene, the shared generator must advance by the same five draws even for a
    // star that is not showing yet.
    const double fx = rnd.NextDouble(), fy = rnd.NextDouble(), fd = rnd.NextDouble(), fp = rnd.NextDouble(),
                 s = rnd.NextDouble();
    const double phase = 6.28 * fp;
    // Kind 0 is a small dot, 1 a larger dot that may carry a cross, and 2 a soft glow. Star 9 is a
    // glow, star 10 a small dot.
    const int kind = j % 9 == 0 ? 2 : j % 2;
    const double a = BackRamp(t, 0.4 * fd, 0.4 * fd + 0.3, 2.2);
    if (a <= 0) continue;
    const double w = 0.25 + 0.75 * std::abs(std::sin(t * (5 * s + 3) + phase));
    // Drift speed by kind; the glows move fastest, which gives the sky depth.
    const double v = std::array{3.0, 7.0, 16.0}[size_t(kind)];
    const double x = X + W * fx - v * t, y = Y + 0.9 * H * fy + 0.3 * v * t;
    if (kind == 0) {
      c.Disc({x, y}, (0.6 * s + 0.5) * a, Brush::Solid(WithAlpha(star, 0.55 * w)));
    } else if (kind == 1) {
      c.Disc({x, y}, (1.2 * s + 0.9) * a, Brush::Solid(WithAlpha(star, w)));
      if (s > 0.7) Cross(c, x, y, (4.5 * s + 3) * w * a, Pen::Of(WithAlpha(star, 0.8 * w), 0.9));
    } else {
      RadialGlow(c, x, y, (7 * s + 5) * a, starGlow, 0.35 * w);
    }
  }
  DrawConstellation(c, t, cx, cy, star, light);
  for (const ShootingStar& s : ShootingStars) {
    const double o = std::clamp((t - s.start) / s.duration, 0.0, 1.0);
    if (!(o > 0 && o < 1)) continue;
    // Close to unit length (0.850 + 0.151 = 1.001), so the distances multiplied by it are in
    // pixels.
    const QPointF dir(0.922, 0.388);
    const QPointF head = QPointF(X + s.fx * W, Y + s.fy * H) + o * 0.8 * W * dir;
    const double L = 60 * std::sin(Pi * o);
    // Near either end of the flight L falls towards 0, and the gradient would have no clear
    // direction.
    if (L > 1) Streak(c, head - L * dir, head, star, std::sin(Pi * o), 1.6);
    SoftGlow(c, head.x(), head.y(), 5, star, SaturatingInt(255 * std::sin(Pi * o)));
  }
}

}  // namespace Pylonar::UI::Splash
