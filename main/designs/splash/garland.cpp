/*
 * Draws a string of lights winding up an invisible cone, with a star on top and glowing orbs
 * behind it. `GarlandPoint` turns a position along the string into a screen point and a depth, and
 * the sign of the depth decides whether a piece belongs to the back or the front pass of
 * `DrawGarland`. The scene routine paints the orbs and the back pass; the front pass needs its own
 * call, after whatever is to stand inside the garland.
 */
#include "main/designs/splash/garland.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;

namespace {
constexpr const char* StrandLight = "#C8941E";
constexpr const char* StrandDark = "#FFD36B";
constexpr std::array<const char*, 3> Bulbs{"#FF5A5F", "#3DDC84", "#4FA3FF"};
constexpr int Segments = 120;
}  // namespace

// `s` runs from 0 at the base to 1 at the top, over 3.5 turns whose radius shrinks to zero. Depth
// is 1 nearest the viewer and -1 farthest away: s = 0 gives 1, s = 1/7 gives -1. Near parts hang
// lower, which makes the loops look like tilted ellipses.
GarlandAt GarlandPoint(double s, const GarlandShape& g) {
  const double theta = s * 3.5 * 2 * Pi;
  const double rho = g.width / 2 * (1 - s);
  return {std::cos(theta), g.cx + rho * std::sin(theta), g.baseY - s * g.height + 0.22 * rho * std::cos(theta)};
}

void DrawGarland(Canvas& c, double t, double cx, double cy, bool front, bool light) {
  const double f = 1 - SmoothStep(t, 1.25, 1.6);
  if (f <= 0) return;
  const GarlandShape shape = GarlandShape::About(cx, cy);
  const uint32_t strand = ParseColor(light ? StrandLight : StrandDark);
  // Painted in the back pass only, so that two passes don't double the glow.
  if (!front)
    RadialGlow(c, cx, shape.baseY - 0.35 * shape.height, shape.width * 0.85 * EaseRamp(t, 0.12, 0.9), strand, 0.16 * f);

  const double p = EaseRamp(t, 0.12, 0.95);
  const int n = SaturatingInt(Segments * p);
  for (int j = 0; j < n; ++j) {
    const GarlandAt a = GarlandPoint(double(j) / Segments, shape), b = GarlandPoint(double(j + 1) / Segments, shape);
    // The starting point alone decides the side, so each segment is drawn in exactly one of the
    // two passes.
    if ((a.depth >= 0) != front) continue;
    // Maps depth to 0 to 1; nearer pieces become thicker and more opaque.
    const double k = (1 + a.depth) / 2;
    c.Line({a.x, a.y}, {b.x, b.y}, Pen::Of(WithAlpha(strand, f * (0.3 + 0.7 * k)), 1.3 + 0.8 * k, Pen::Cap::Round));
  }
  if (!front) return;

  // Thirteen bulbs, from s = 0.05 to 0.95. `m` also advances past bulbs hidden at the back, so a
  // colour stays tied to its place.
  for (int o = 6, m = 0; o <= 114; o += 9, ++m) {
    const double s = o / double(Segments);
    const GarlandAt at = GarlandPoint(s, shape);
    if (at.depth < 0) continue;
    // Spreads the bulbs' start times over the same span, 0.12 to 0.95, in which the string grows:
    // s = 0.5 lights up at 0.535.
    const double from = 0.12 + 0.83 * s;
    const double q = BackRamp(t, from, from + 0.15, 2.4);
    if (q <= 0) continue;
    const uint32_t colour = m % 2 == 1 ? White : ParseColor(Bulbs[size_t(m % 3)]);
    RadialGlow(c, at.x, at.y, 10 * q, colour, 0.6 * f);
    c.Disc({at.x, at.y}, 2.8 * q, Brush::Solid(WithAlpha(colour, f)));
  }
  // A bright head leads the string and exists only while it is growing.
  if (p > 0.001 && p < 0.999) {
    const GarlandAt head = GarlandPoint(p, shape);
    RadialGlow(c, head.x, head.y, 14, strand, 0.85 * f);
  }
  const double sx = cx, sy = shape.baseY - shape.height - 5;
  const double w = BackRamp(t, 0.92, 1.15, 2.2);
  if (w > 0) {
    RadialGlow(c, sx, sy, 34 * w, strand, 0.6 * f);
    DrawStar(c, sx, sy, 13 * w, strand, f);
  }
  const double h = Ramp(t, 1.0, 1.35);
  if (h > 0 && h < 1) DrawSparkle(c, sx, sy, 24, White, 0.9 * f * std::sin(Pi * h), 40 * h);
}

void DrawGarlandScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  // Same window as in `DrawGarland`; keep the two equal so that orbs and string fade together.
  const double f = 1 - SmoothStep(t, 1.25, 1.6);
  if (f <= 0) return;
  const std::array<uint32_t, 4> palette{ParseColor(light ? StrandLight : StrandDark), ParseColor(Bulbs[0]),
                                        ParseColor(Bulbs[1]), ParseColor(Bulbs[2])};
  const auto orbs = Scatter(24, 31);
  for (int m = 0; m < int(orbs.size()); ++m) {
    const Scattered& o = orbs[size_t(m)];
    const double e = EaseRamp(t, 0.03 * m, 0.03 * m + 0.4);
    if (e <= 0) continue;
    const double x = r.x() + o.a * r.width() + 6 * o.c * std::sin(0.9 * t + o.phase);
    // Larger orbs rise faster, and further down they are also made fainter.
    const double y = r.y() + o.b * r.height() - (6 + 16 * o.c) * t;
    // Orbs near the centre drop to 35 percent, reaching full strength 114.4 away, which keeps the
    // middle calm.
    const double k = std::clamp(std::hypot(x - cx, y - cy) / 114.4, 0.0, 1.0);
    // Every third orb takes entry 2 or 3 by parity, the others 0 or 1: orbs 0 to 3 use 2, 1, 0, 3.
    const uint32_t colour = palette[size_t(m % 3 == 0 ? 2 + m % 2 : m % 2)];
    RadialGlow(c, x, y, 5 + 24 * o.c, colour,
               (0.78 + 0.22 * std::sin(3 * t + o.phase)) * e * (0.95 - 0.5 * o.c) * (0.35 + 0.65 * k) * f);
  }
  DrawGarland(c, t, cx, cy, false, light);
}

}  // namespace Pylonar::UI::Splash
