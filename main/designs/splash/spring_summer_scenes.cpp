/*
 * Paints two seasonal scenes, in which flowers and small figures grow, swing and roll in around
 * the logo. Both painters work out the whole picture from the scene time, so nothing is carried
 * from one frame to the next and a frame can be drawn on its own. Both first take a fade factor,
 * stop when it reaches zero and multiply it into the opacity of what they draw. Scattered figures
 * take their places from a generator seeded by their index, which keeps each on its own path
 * between frames. Statements run from back to front, so moving a block changes what covers what.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/seasonal_glyphs.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;
using Designs::SeededRandom;

namespace {
// `spring`.
constexpr const char* SpringGlow = "#FFD6A0";
constexpr const char* PetalWhite = "#FFE3EE";
constexpr const char* Branch = "#7A5440";
constexpr const char* BlossomCentre = "#FFC94A";
constexpr const char* MoundLight = "#9BCB6A";
constexpr const char* MoundDark = "#3F6B35";
constexpr const char* Sprout = "#6CC24A";
constexpr const char* BigFlower = "#FF6F9F";
// The blossoms along the branch, in its own units: x, y and turn.
constexpr std::array<std::array<double, 3>, 5> Blossoms{
    {{14, 12, 10}, {30, 20, 40}, {46, 14, 0}, {62, 24, 30}, {78, 16, 15}}};

// `summer`.
constexpr const char* SkyGlow = "#FFE08A";
constexpr const char* SunGlow = "#FFB84A";
constexpr const char* Rays = "#FFC83D";
constexpr const char* SunDisc = "#FFD23F";
constexpr const char* SunHighlight = "#FFF6C8";
constexpr const char* Glitter = "#FFFFFF";
constexpr const char* DaisySeeds = "#7A4A1E";

}  // namespace

void DrawSpringScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double f = SceneFade(t);
  if (f <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  RadialGlow(c, X + 0.84 * W, Y + 0.1 * H, 0.75 * W * EaseRamp(t, 0, 0.7), ParseColor(SpringGlow),
             f * (light ? 0.5 : 0.22));

  const uint32_t petalA = ParseColor(PetalWhite), petalB = ParseColor(PetalPink);
  const double S = EaseRamp(t, 0, 1.5);
  // Nine petals in each of three layers; a higher layer travels further, sways wider and has
  // larger petals. The draws are taken in a fixed order (x, y, delay, size, spin), so a new draw
  // anywhere but at the end would move the petals.
  for (int j = 0; j < 27; ++j) {
    SeededRandom rnd(j + 40);
    const int k = j % 3;
    const double U = S * std::array{0.22, 0.45, 0.85}[size_t(k)];
    // The wrap at 1.3 less 0.15 puts x between 0.15 of the width left of the card and the same
    // distance right of it, so a petal jumps back out of sight. With U = 0.85 and a draw of 0.5
    // the sum 1.5 wraps to 0.2, which gives 0.05 of the width.
    const double x = X + W * (std::fmod(U + 1.3 * rnd.NextDouble(), 1.3) - 0.15);
    const double y = Y + H * (0.04 + 0.82 * rnd.NextDouble()) + (4 * k + 4) * std::sin((k + 2.2) * t + j) + 40 * U;
    const double r3 = rnd.NextDouble();
    const double a = EaseRamp(t, 0.25 * r3, 0.25 * r3 + 0.3) * (1 - 0.6 * SmoothStep(t, 0.9, 1.25));
    const uint32_t colour = j % 2 ? petalB : petalA;
    const double s = 5 * k + 5 + 3 * rnd.NextDouble();
    const double A = std::array{0.5, 0.9, 0.45}[size_t(k)] * a * f;
    if (A <= 0.01) continue;
    // The third layer is drawn as soft glows, which need no turn, and leaves before the spin draw.
    if (k == 2) {
      RadialGlow(c, x, y, 1.5 * s, colour, A);
      continue;
    }
    // Only the part that grows with time takes the sign, so every fourth petal turns the other way
    // from its own starting angle.
    const double spin = 37 * j + t * (120 + 160 * rnd.NextDouble()) * (j % 4 ? 1 : -1);
    Pushed turned(c);
    turned.Transform(FigureFrame(x, y, spin, 1, {0, 0}));
    const Brush b = Brush::Solid(WithAlpha(colour, A));
    c.Ellipse(QRectF(-0.5 * s, -0.3 * s, s, 0.6 * s), &b);
  }

  if (const double A = EaseRamp(t, 0.3, 0.75); A > 0) {
    // The branch comes up from 22 degrees back as A grows, and the small sine keeps it moving
    // afterwards. The pivot (2, 30) is the first point of the stem, so the root stays in place.
    const double swing = Wobble(Ramp(t, 0.6, 1.4), 5, 2.5) - 22 * (1 - A) + 1.5 * std::sin(3 * t);
    Pushed branch(c);
    branch.Transform(FigureFrame(X + 10, Y + 16, 0, 2.6, {0, 0})).Rotation({2, 30}, swing);
    QPainterPath stem(QPointF(2, 30));
    stem.cubicTo(27, 13, 53, 11, 88, 20);
    const Pen pen = Pen::Of(WithAlpha(ParseColor(Branch), A * f), 1.4);
    c.Path(stem, nullptr, &pen);
    const Brush petal = Brush::Solid(WithAlpha(petalA, A * f));
    const Brush middle = Brush::Solid(WithAlpha(ParseColor(BlossomCentre), A * f));
    for (size_t i = 0; i < Blossoms.size(); ++i) {
      const auto [bx, by, turn] = Blossoms[i];
      // Blossoms open 0.08 s apart: the first from 0.45 to 0.68, the fifth from 0.77 to 1.0.
      const double q = BackRamp(t, 0.45 + 0.08 * i, 0.68 + 0.08 * i, 2.4);
      if (q <= 0) continue;
      for (int m = 0; m < 4; ++m) {
        Pushed turned(c);
        // The extra 40 degrees unwind to nothing as q reaches 1, so a blossom twists open into its
        // listed turn.
        turned.Transform(FigureFrame(bx, by, turn + 90 * m + 40 * (1 - q), 1, {0, 0}));
        c.Ellipse(QRectF(-2.2 * q, -8 * q, 4.4 * q, 8 * q), &petal);
      }
      c.Ellipse(QRectF(bx - 1.4, by - 1.4, 2.8, 2.8), &middle);
    }
  }

  // The foot shared by the mound, the sprout and the big flower; all three grow from this point.
  const double x0 = cx - 92, y0 = cy + 51.22;
  if (const double m = EaseRamp(t, 0, 0.2); m > 0) {
    const Brush mound = Brush::Solid(WithAlpha(ParseColor(light ? MoundLight : MoundDark), 0.95 * m * f));
    c.Ellipse(QRectF(x0 - 37.8 * m, y0 - 6.3, 75.6 * m, 14.4), &mound);
  }
  const double b = BackRamp(t, 0.06, 0.34, 2.2);
  // The sprout fades out from 0.32, just as the big flower starts to fade in over the same foot.
  const double w = f * (1 - SmoothStep(t, 0.32, 0.5));
  if (b > 0 && w > 0.01) {
    const double k = 3 * b;
    Pushed sprout(c);
    // Point (12, 21) of the sprout is its foot. Shifting the origin by that much times k keeps it
    // on (x0, y0) at any scale; at k = 3 the shift is 36 and 63.
    sprout.Transform(FigureFrame(x0 - 12 * k, y0 - 21 * k, 0, k, {0, 0}));
    const uint32_t green = WithAlpha(ParseColor(Sprout), w);
    c.Line({12, 21}, {12, 13}, Pen::Of(green, 1.8));
    const Brush leaves = Brush::Solid(green);
    c.Path(SproutShape(), &leaves);
  }
  if (const double cc = BackRamp(t, 0.32, 0.72, 1.6); cc > 0) {
    const double sway = Wobble(Ramp(t, 0.5, 1.35), 9, 2.5);
    // The flower starts at 49.5 rather than from nothing, as it takes over from the sprout. At the
    // full 90 its centre is 0.458 · 90 = 41.22 above the foot, which is cy + 10.
    const double d = 90 * (0.55 + 0.45 * cc);
    // The flower is drawn at full alpha and the fade is given to DrawFaded for the group, not to
    // the separate parts.
    DrawFaded(c, QRectF(x0 - 60, y0 - 110, 120, 120), f * SmoothStep(t, 0.32, 0.45), [&](Canvas& l) {
      Pushed swung(l);
      swung.Rotation({x0, y0}, sway);
      DrawFlower(l, x0, y0 - 0.458 * d, d, ParseColor(BigFlower), 1, 1, true);
    });
  }
  if (const double o = Ramp(t, 0.78, 1.15); o > 0 && o < 1)
    DrawSparkle(c, x0 + 12.6, y0 - 72, 12, White, 0.95 * f * std::sin(Pi * o), 50 * o);
  for (int k = 0; k < 2; ++k) {
    const double e = BackRamp(t, 0.85 + 0.1 * k, 1.1 + 0.1 * k, 2.4);
    if (e <= 0) continue;
    const double s = k == 0 ? 52 : 44.2;
    // The foot is set lower by 0.458 s so that both flowers, despite their sizes, end centred at
    // cy + 48.
    const double x = cx + 76 + 48 * k, y = cy + 48 + 0.458 * s;
    const double sway = Wobble(Ramp(t, 1 + 0.1 * k, 1.5), 8, 2.5);
    const uint32_t colour = k == 0 ? petalA : petalB;
    DrawFaded(c, QRectF(x - s, y - 1.6 * s, 2 * s, 1.8 * s), f, [&](Canvas& l) {
      Pushed swung(l);
      swung.Rotation({x, y}, sway);
      DrawFlower(l, x, y - 0.458 * s * e, s * e, colour, 1, 1, true);
    });
  }
}

int SummerScoops(double t) {
  // Written as a negated test so that not-a-number also gives 0.
  if (!(t >= 0.7)) return 0;
  // The cap is applied before the conversion, so a late t still gives 3. At t = 0.85 the quotient
  // is 1.25, which makes two scoops.
  return SaturatingInt(std::min(3.0, std::trunc((t - 0.7) / 0.12) + 1));
}

void DrawSummerScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double f = SceneFade(t);
  if (f <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t disc = ParseColor(SunDisc), highlight = ParseColor(SunHighlight);
  RadialGlow(c, cx, Y - 0.05 * H, 0.9 * W, ParseColor(SkyGlow), EaseRamp(t, 0, 0.5) * (light ? 0.4 : 0.18) * f);

  const double p = BackRamp(t, 0, 0.4, 1.4), q = 1 - SmoothStep(t, 0.55, 0.85);
  if (p > 0 && q > 0) {
    // The sun rises 50 units to rest at Y + 40, then climbs another 30 while q fades it out.
    const double sx = cx, sy = Y + 40 + 50 * (1 - p) - 30 * (1 - q);
    RadialGlow(c, sx, sy, 70.4, ParseColor(SunGlow), 0.7 * q * f);
    const Pen ray = Pen::Of(WithAlpha(ParseColor(Rays), 0.85 * q * f), 3, Pen::Cap::Round);
    for (int j = 0; j < 12; ++j) {
      const double a = (30 * j + 40 * t) * Pi / 180;
      const double L = 22 * p * (j % 2 ? 1.45 : 1.75);
      const QPointF d(std::cos(a), std::sin(a));
      c.Line(QPointF(sx, sy) + 26.4 * d, QPointF(sx, sy) + L * d, ray);
    }
    // The cap holds the disc to a radius of 24.2, inside the 26.4 where the rays begin.
    const double rho = 22 * std::min(p, 1.1);
    const Brush body = Brush::Solid(WithAlpha(disc, q * f));
    c.Disc({sx, sy}, rho, body);
    c.Disc({sx, sy}, 0.7 * rho, Brush::Solid(WithAlpha(highlight, 0.8 * q * f)));
  }

  for (int j = 0; j < 18; ++j) {
    SeededRandom rnd(j + 70);
    const int k = j % 3;
    const double x = X + W * rnd.NextDouble();
    const double y = Y + 0.9 * H * rnd.NextDouble() - t * (8 * k + 4);
    // Each glint has its own start and lives 0.35 s; the sine below brings it up from nothing and
    // back.
    const double d = 0.15 + 0.8 * rnd.NextDouble();
    const double v = Ramp(t, d, d + 0.35);
    if (!(v > 0 && v < 1)) continue;
    const double a = f * std::sin(Pi * v);
    if (k == 0) c.Disc({x, y}, 2.5, Brush::Solid(WithAlpha(highlight, 0.8 * a)));
    else if (k == 1) DrawSparkle(c, x, y, 9 + 5 * rnd.NextDouble(), ParseColor(Glitter), 0.95 * a, 60 * v);
    else RadialGlow(c, x, y, 14 + 10 * rnd.NextDouble(), highlight, 0.5 * a);
  }

  if (const double l = BackRamp(t, 0.4, 0.6, 2); l > 0) {
    const double spin = 40 * (1 - EaseRamp(t, 0.4, 1.2));
    DrawFaded(c, QRectF(cx - 102, cy - 102, 204, 204), f * SmoothStep(t, 0.4, 0.5), [&](Canvas& layer) {
      {
        // The inner block ends the flower's spin and scale before DrawLogoSun runs.
        Pushed flower(layer);
        flower.Transform(FigureFrame(cx, cy, spin, 170.0 / 24, {0, 0}));
        const Brush petal = Brush::Solid(disc);
        for (int i = 0; i < 12; ++i) {
          // Petals open 0.028 s apart round the ring, the last from 0.758 to 0.958.
          const double pq = BackRamp(t, 0.45 + 0.028 * i, 0.65 + 0.028 * i, 2);
          if (pq <= 0) continue;
          Pushed turned(layer);
          turned.Rotation({0, 0}, 30 * i);
          const double wq = std::min(pq, 1.1);
          // A whole petal runs from 11.6 to 3.2 units out, about 82 to 23 on the card, which
          // leaves the middle open for the sun.
          layer.Ellipse(QRectF(-2.1 * wq, -11.6 * pq, 4.2 * wq, 8.4 * pq), &petal);
        }
      }
      DrawLogoSun(layer, l);
    });
  }

  if (const double e = EaseRamp(t, 0.45, 0.9); e > 0) {
    const double x = (X - 50) + e * (cx - 84 - (X - 50)), y = cy + 56;
    // The slice turns from -230 to -10 degrees as it moves right, so it seems to roll, then rocks
    // about that tilt.
    const double turn = Wobble(Ramp(t, 0.85, 1.35), 10, 2.5) - 220 * (1 - e) - 10;
    DrawFaded(c, QRectF(x - 52, y - 52, 104, 104), f * SmoothStep(t, 0.45, 0.55),
              [&](Canvas& l) { DrawMelonSlice(l, x, y, 92, 1, turn); });
  }
  if (const double u = BackRamp(t, 0.55, 0.8, 2); u > 0) {
    // The ice cream appears from 0.55 but its first scoop comes at 0.7, so it is drawn with none
    // at first.
    const int n = SummerScoops(t);
    const double x = cx + 128, y = cy + 50 + 24 * (1 - u);
    DrawFaded(c, QRectF(x - 30, y - 50, 60, 90), f * SmoothStep(t, 0.55, 0.62),
              [&](Canvas& l) { DrawIceCream(l, x, y, 46, n); });
  }
  if (const double h = BackRamp(t, 0.92, 1.15, 2); h > 0) {
    const double turn = Wobble(Ramp(t, 1, 1.5), 16, 2.5);
    DrawFaded(c, QRectF(cx + 40, cy - 68, 60, 60), f, [&](Canvas& l) {
      DrawDaisy(l, cx + 70, cy - 38, 48 * h, 1, turn, disc, ParseColor(DaisySeeds));
    });
  }
}

}  // namespace Pylonar::UI::Splash
