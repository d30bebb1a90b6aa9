/*
 * Draws the badge, candy and world splash scenes, each as a function of the time t with no state
 * kept between frames. Every scene works out its overall fade e first, returns once that is spent,
 * and multiplies e into what it paints. Elements then enter in overlapping time windows, painted
 * back to front, so moving one window usually means moving its neighbours. The scattered badges
 * and candies are requested again each frame with fixed arguments, and they move smoothly only if
 * Scatter returns the same records each time. CandyAt supplies the candies' fall and GlobeCentreX
 * the globe's place.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/seasonal_glyphs.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
// `badges`.
constexpr const char* BadgeGlow = "#FFC94A";
constexpr const char* BadgeA = "#FF6F61";
constexpr const char* BadgeB = "#FFC94A";
constexpr const char* BigBadge = "#E53950";
constexpr const char* CrownColour = "#FFD54A";

// `candy`.
constexpr const char* CandyGlow = "#FF9ECF";
constexpr std::array<const char*, 4> CandyPalette{"#FF4F9A", "#4FC3F7", "#FFC94A", "#8BD46A"};
struct Bounce {
  double duration, height;
};
// The bounces run back to back for 0.41 in all, so a candy lies still 0.67 after it starts
// falling.
constexpr std::array<Bounce, 3> Bounces{{{0.2, 26}, {0.13, 9}, {0.08, 3}}};

// `world`.
constexpr const char* SkyTopLight = "#CFE8FF";
constexpr const char* SkyTopDark = "#13233F";
constexpr const char* SkyBottomLight = "#F4FAFF";
constexpr const char* SkyBottomDark = "#0B1426";
constexpr const char* GlobeLight = "#2F7FD0";
constexpr const char* GlobeDark = "#7FC4FF";
constexpr const char* PinLight = "#E53950";
constexpr const char* PinDark = "#FF6F61";
// The outline points along +x with its nose at (10, 0) and is symmetric about the x axis, so a
// heading of 0 flies right.
constexpr std::array<QPointF, 16> Aircraft{{{10, 0}, {2, -1.2}, {-2, -7}, {-4, -7}, {-1, -1.2}, {-7, -1},
                                            {-9, -4}, {-10, -4}, {-9, 0}, {-10, 4}, {-9, 4}, {-7, 1},
                                            {-1, 1.2}, {-4, 7}, {-2, 7}, {2, 1.2}}};

// Clamped at 0 because callers use the result as a size and skip drawing when it is not positive.
double B(double t, double a, double b, double s) { return std::max(0.0, BackRamp(t, a, b, s)); }
}  // namespace

void DrawBadgeScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = SceneFade(t);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t a = ParseColor(BadgeA), b = ParseColor(BadgeB);
  RadialGlow(c, cx, cy, 176.8 * EaseRamp(t, 0.15, 0.9), ParseColor(BadgeGlow), e * (light ? 0.22 : 0.3));

  // The scattered badges sink to a quarter of their strength while the big badge grows in, so that
  // it stands out.
  const double dim = 1 - 0.75 * SmoothStep(t, 0.55, 0.85);
  const auto records = Scatter(30, 7);
  for (int j = 0; j < 30; ++j) {
    const Scattered& s = records[size_t(j)];
    // The phase also serves as a start delay: a full turn of 6.28 gives 0.3.
    const double w = 0.3 * s.phase / 6.28;
    const double p = B(t, w, w + 0.22, 2.2);
    if (p <= 0) continue;
    // Three depth tiers: small and slow, middle and nearly opaque, large, fast and faint with a
    // glow. The arrays below are all indexed by k.
    const int k = j % 3;
    const double speed = std::array{0.22, 0.4, 0.7}[size_t(k)];
    const double x = X + W * s.a + (6 * k + 5) * std::sin(2.5 * t + s.phase);
    // Rises from its start height at a speed set by the tier: on a card 200 high, tier 2 climbs 77
    // units a second.
    const double y = Y + H * (1 - 0.55 * s.b) - 0.55 * H * speed * (t - w);
    const double size = std::array{12.0, 20.0, 32.0}[size_t(k)] * (0.8 + 0.4 * s.c) * p;
    const uint32_t colour = k == 0 ? a : b;
    const double alpha = std::array{0.5, 0.9, 0.35}[size_t(k)] * dim * e;
    if (k == 2) RadialGlow(c, x, y, 0.9 * size, colour, alpha);
    FillIcon(c, BadgeShape(), 24, x, y, size, colour, alpha, 30 * (s.d - 0.5) + 8 * std::sin(3 * t + s.phase));
  }

  if (const double u = B(t, 0.42, 0.72, 1.8); u > 0) {
    const double beat = 1 + 0.09 * Pulse(t, 0.82, 0.16) + 0.06 * Pulse(t, 1.02, 0.16);
    RadialGlow(c, cx, cy + 6, 135.2 * beat, a, e * (0.25 + 0.25 * Pulse(t, 0.82, 0.16)));
    const double S = 170 * u * beat, q = B(t, 0.68, 0.88, 2.6);
    // Badge and crown are drawn at alpha 1 and faded as one group. The crown's offset is scaled by
    // the beat as well, so it stays on the badge as that throbs.
    DrawFaded(c, QRectF(cx - 110, cy - 100, 220, 220), e * SmoothStep(t, 0.42, 0.52), [&](Canvas& l) {
      FillIcon(l, BadgeShape(), 24, cx, cy + 6, S, ParseColor(BigBadge), 1, 0);
      if (q > 0) FillIcon(l, CrownShape(), 40, cx, cy - 52 * beat, 44 * q, ParseColor(CrownColour), 1, 0);
    });
  }
  if (const double v = EaseRamp(t, 0.88, 1.12); v > 0) {
    // Slides up into place from 30 units below while fading in.
    const double bx = cx - 84, by = cy + 34 + 30 * (1 - v);
    const double tau = Wobble(Ramp(t, 1.0, 1.5), 9, 2.5);
    DrawFaded(c, QRectF(bx - 60, by - 60, 120, 120), v * e, [&](Canvas& l) {
      Pushed turned(l);
      turned.Rotation({bx, by}, tau);
      DrawWrappedBar(l, bx, by, 62, 1);
    });
  }
  if (const double A = B(t, 0.95, 1.15, 2.4); A > 0) {
    FillIcon(c, BadgeShape(), 24, cx + 66, cy - 42, 30 * A, b, e, 12 + Wobble(Ramp(t, 1.05, 1.5), 12, 2.5));
    // The sine takes the sparkle from nothing to full and back within its window.
    if (const double o = Ramp(t, 1.1, 1.45); o > 0 && o < 1)
      DrawSparkle(c, cx + 74, cy - 52, 10, White, e * std::sin(Pi * o), 50 * o);
  }
}

// Where a candy stands above its floor line and how far it has turned, at its own time τ > 0
// after it started falling from 30 units above the card; s is its spin (−1..1).
CandyPose CandyAt(double tau, double floorY, double top, double s, int m) {
  // Falls with the square of time: halfway through the 0.26 it has covered a quarter of the way.
  // It arrives at floorY turned by 260 · s, which is where the bounce formula below starts, so
  // there is no jump.
  if (tau < 0.26) {
    const double u = tau / 0.26;
    return {(top - 30) + (floorY - top + 30) * u * u, 260 * u * s};
  }
  // Takes finished bounces off the remaining time until one is still running; after the last, h
  // stays 0. For tau = 0.5 and m = 1, 0.24 is left, less 0.2 is 0.04 into the second bounce, about
  // 6.3 units up.
  double rest = tau - 0.26, h = 0;
  for (const Bounce& b : Bounces) {
    if (b.duration > rest) {
      h = std::sin(Pi * rest / b.duration) * b.height * (0.6 + 0.25 * m);
      break;
    }
    rest -= b.duration;
  }
  // The extra turn follows the height, so the candy returns to its landing angle after each
  // bounce.
  return {floorY - h, s * (260 + 0.8 * h)};
}

void DrawCandyScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = SceneFade(t);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  RadialGlow(c, cx, Y + 0.15 * H, 0.8 * W, ParseColor(CandyGlow), EaseRamp(t, 0, 0.5) * (light ? 0.3 : 0.15) * e);
  if (const double k = 1 - SmoothStep(t, 0.75, 0.95); k > 0) {
    const auto records = Scatter(21, 4);
    for (int j = 0; j < 21; ++j) {
      const Scattered& s = records[size_t(j)];
      const double tau = t - 0.3 * s.phase / 6.28;
      if (tau <= 0) continue;
      const int m = j % 3;
      // Each candy has its own floor line from its record, so they come to rest at different
      // heights rather than in one row. The spin is mapped from 0..1 to −1..1.
      const CandyPose pose = CandyAt(tau, Y + H * (0.2 + 0.6 * s.b), Y, 2 * s.d - 1, m);
      const double size = std::array{24.0, 34.0, 44.0}[size_t(m)] * (0.85 + 0.3 * s.c);
      const double alpha = std::array{0.55, 1.0, 0.75}[size_t(m)] * k * e;
      const double x = X + W * s.a;
      const uint32_t colour = ParseColor(CandyPalette[size_t(j % 4)]);
      DrawFaded(c, QRectF(x - 0.6 * size, pose.y - 0.6 * size, 1.2 * size, 1.2 * size), alpha,
                [&](Canvas& l) { DrawWrappedCandy(l, x, pose.y, size, colour, 1, pose.turn); });
    }
  }
  const uint32_t first = ParseColor(CandyPalette[0]);
  if (const double G = B(t, 0.38, 0.68, 2.2); G > 0) {
    const double lx = cx - 92, ly = cy - 6, L = 62 * (0.5 + 0.5 * G);
    const double sway = Wobble(Ramp(t, 0.5, 1.3), 16, 2.5) + 2 * std::sin(4 * t);
    DrawFaded(c, QRectF(lx - 50, ly - 50, 100, 110), e * SmoothStep(t, 0.38, 0.48),
              [&](Canvas& l) { DrawLollipop(l, lx, ly, L, first, 1, sway); });
    // The three sparkles start 0.12 apart and last 0.28 each, so neighbours overlap.
    for (int i = 0; i < 3; ++i) {
      const double o = Ramp(t, 0.7 + 0.12 * i, 0.98 + 0.12 * i);
      if (o > 0 && o < 1)
        DrawSparkle(c, lx + 27.9 * (i - 1), ly - 62 * (0.35 + 0.15 * (i % 2)), 7 + 2 * i, White,
                    e * std::sin(Pi * o), 60 * o);
    }
  }
  if (const double M = B(t, 0.92, 1.12, 2.6); M > 0)
    FillIcon(c, CrownShape(), 40, cx, cy - 50, 58 * (0.7 + 0.3 * M) * (1 + Wobble(Ramp(t, 1.0, 1.5), 0.08, 2.5)),
             first, e * SmoothStep(t, 0.92, 1.0), 0);
}

// Keeps the centre at least 48 units from the right edge, enough for the plane's orbit of 45.9. On
// a card from 0 to 300 with cx = 150, 262 is cut to 252.
double GlobeCentreX(const QRectF& r, double cx) { return std::min(cx + 112, r.x() + r.width() - 48); }

void DrawWorldScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = 1 - SmoothStep(t, 1.3, 1.6);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), H = r.height();
  c.Fill(r, Brush::LinearAt({X, Y}, {X, Y + H},
                            {{0, WithAlpha(ParseColor(light ? SkyTopLight : SkyTopDark), 0.92 * e)},
                             {1, WithAlpha(ParseColor(light ? SkyBottomLight : SkyBottomDark), 0.92 * e)}}));
  const uint32_t globe = ParseColor(light ? GlobeLight : GlobeDark);
  const double gx = GlobeCentreX(r, cx), gy = cy;
  // As the globe grows from 20.4 to 34, spin runs from 3 down to 0.32 at t = 0.4 and then climbs
  // by 0.8 a second: a quick whirl that settles into a slow turn.
  const double s = SmoothStep(t, 0, 0.4), R = 34 * (0.6 + 0.4 * s), spin = 3 * (1 - s) + 0.8 * t;
  const Brush disc = Brush::Solid(WithAlpha(globe, 0.12 * s * e));
  const Pen rim = Pen::Of(WithAlpha(globe, s * e), 2.2);
  c.Ellipse(QRectF(gx - R, gy - R, 2 * R, 2 * R), &disc, &rim);
  const Pen wire = Pen::Of(WithAlpha(globe, 0.85 * s * e), 1.7);
  // Three meridians 60 degrees apart, each seen as an ellipse whose half width is the cosine of
  // its angle times R. Those seen nearly edge-on are left out.
  for (int i = 0; i < 3; ++i)
    if (const double w = std::abs(std::cos(1.047 * i + spin)) * R; w > 0.5)
      c.Ellipse(QRectF(gx - w, gy - R, 2 * w, 2 * R), nullptr, &wire);
  c.Line({gx - R, gy}, {gx + R, gy}, wire);
  for (double f : {-0.5, 0.5}) {
    // Half the chord of the circle at that height, 0.866 R, so the parallels end on the rim.
    const double half = std::sqrt(1 - f * f) * R;
    c.Line({gx - half, gy + f * R}, {gx + half, gy + f * R}, wire);
  }

  if (const double p = SmoothStep(t, 0.4, 0.6); p > 0) {
    // (px, py) is the pin's tip; it drops the last 18 units as it fades in.
    const double px = gx - 8.5, py = cy - 6.8 - 18 * (1 - p);
    QPainterPath pin(QPointF(px, py));
    pin.cubicTo(px - 7, py - 8, px - 7, py - 8, px - 7, py - 13);
    pin.cubicTo(px - 7, py - 20, px, py - 20, px, py - 20);
    pin.cubicTo(px + 7, py - 20, px + 7, py - 13, px + 7, py - 13);
    pin.cubicTo(px + 7, py - 8, px, py, px, py);
    pin.closeSubpath();
    const Brush pinFill = Brush::Solid(WithAlpha(ParseColor(light ? PinLight : PinDark), p * e));
    c.Path(pin, &pinFill);
    const Brush hole = Brush::Solid(WithAlpha(White, p * e));
    c.Ellipse(QRectF(px - 2.6, py - 15.6, 5.2, 5.2), &hole);
    if (const double q = SmoothStep(t, 0.5, 0.9); q > 0) {
      const QPointF S(px - 4, py - 22), T(cx + 52, cy - 30);
      const QPointF C((px + cx + 52) / 2, std::min(py, cy - 30) - 34);
      // Draws the curve just up to q, with segments in proportion: q = 0.5 gives 12 segments
      // ending halfway along the parameter.
      const int n = std::max(2, int(24 * q));
      QPainterPath route(S);
      for (int i = 1; i <= n; ++i) {
        const double u = q * i / n;
        route.lineTo((1 - u) * (1 - u) * S + 2 * u * (1 - u) * C + u * u * T);
      }
      Pen dashed = Pen::Of(WithAlpha(globe, e), 1.8);
      dashed.dashes = {2, 2.5};
      c.Path(route, nullptr, &dashed);
    }
  }
  if (const double o = SmoothStep(t, 0.8, 1.4); o > 0.001 && o < 0.999) {
    // One clockwise lap starting at the top. The heading below is the direction of the ellipse's
    // tangent, so the nose follows the path.
    const double a = 2 * Pi * o - Pi / 2;
    Pushed flying(c);
    flying.Transform(FigureFrame(gx + 45.9 * std::cos(a), cy + 45.9 * 0.55 * std::sin(a), std::atan2(0.55 * std::cos(a), -std::sin(a)) * 180 / Pi, 1.1, {0, 0}));
    QPainterPath plane(Aircraft[0]);
    for (size_t i = 1; i < Aircraft.size(); ++i) plane.lineTo(Aircraft[i]);
    plane.closeSubpath();
    plane.setFillRule(Qt::OddEvenFill);
    const Brush b = Brush::Solid(WithAlpha(ParseColor(PinDark), e));
    c.Path(plane, &b);
  }
}

}  // namespace Pylonar::UI::Splash
