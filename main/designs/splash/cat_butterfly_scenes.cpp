/*
 * Draws two splash scenes, a cat under a night sky and a swarm of butterflies, each as a picture
 * computed from the time t. A scene first works out its overall fade f and returns once that
 * reaches zero, then paints its layers from back to front with f in their opacity. Random
 * placement comes from fixed seeds, so things keep their identity between frames. Only the cat's
 * two parsed outlines are kept between calls.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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
// `cat`.
constexpr const char* EyeColour = "#FFD54A";
constexpr const char* StarLight = "#8A7BC8";
constexpr const char* SparkleStarDark = "#FFF4C2";
// Also colours the stars on dark cards.
constexpr const char* MoonColour = "#FFE9A8";
constexpr const char* CatLight = "#2B2540";
constexpr const char* CatDark = "#07080F";
// The sitting cat in its own units: ears at the top, its head about (27, 26.5), its base on
// y = 80; the tail rises from (44, 76).
constexpr const char* CatBody =
    "M14 9 L20 17 C24 15.5 30 15.5 34 17 L40 9 L41.5 24 C42 30 40 35 36 38 C42 44 46 56 46 68 "
    "C46 75 43 80 38 80 L16 80 C11 80 8 75 8 68 C8 56 12 44 18 38 C14 35 12 30 12.5 24 Z";
// An open curve that is stroked, unlike the body, which is filled.
constexpr const char* CatTail = "M44 76 C58 78 64 66 60 54 C57 46 62 40 67 42";

// `butterfly`.
constexpr const char* ButterflyGlowLight = "#B58CFF";
// Colours the halos of the orbiting lights on light cards too.
constexpr const char* ButterflyGlowDark = "#8E6BFF";
// Rows with only two colours are padded with nullptr, which WingPalette skips.
constexpr std::array<std::array<const char*, 3>, 3> Wings{{{"#FFB3E1", "#C58CFF", "#7FA8FF"},
                                                            {"#FFD36B", "#FF8A5B", nullptr},
                                                            {"#8FE3FF", "#6F7BFF", nullptr}}};

// Cycles through the rows by index, so j = 4 gets the two colours of row 1; j must not be
// negative.
std::vector<uint32_t> WingPalette(int j) {
  std::vector<uint32_t> out;
  for (const char* text : Wings[size_t(j % 3)])
    if (text) out.push_back(ParseColor(text));
  return out;
}
}  // namespace

void DrawCatScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double f = 1 - SmoothStep(t, 1.2, 1.6);
  if (f <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t moon = ParseColor(MoonColour);
  const uint32_t star = light ? ParseColor(StarLight) : moon;
  const uint32_t sparkleStar = light ? star : ParseColor(SparkleStarDark);
  const uint32_t cat = ParseColor(light ? CatLight : CatDark);
  const uint32_t eye = ParseColor(EyeColour);

  for (int j = 0; j < 30; ++j) {
    // Each star has its own generator, so leaving early for a star not yet visible does not move
    // the others.
    SeededRandom rnd(210 + j);
    const int k = j % 3;
    const double a = 0.5 * rnd.NextDouble();
    const double s = f * EaseRamp(t, a, a + 0.3) * (light ? 0.8 : 1);
    if (s <= 0.01) continue;
    const double x = X + rnd.NextDouble() * W;
    const double y = Y + rnd.NextDouble() * 0.75 * H;
    // Twinkles between 0.2 and 1; the plain dots of k = 0 do not use it and shine steadily.
    const double w = 0.6 + 0.4 * std::sin((2 * k + 4) * t + j);
    if (k == 0) c.Disc({x, y}, 1, Brush::Solid(WithAlpha(star, 0.6 * s)));
    else if (k == 1) c.Disc({x, y}, 1.6, Brush::Solid(WithAlpha(star, 0.85 * w * s)));
    else DrawSparkle(c, x, y, 5, sparkleStar, s * w, 0);
  }

  const double e = EaseRamp(t, 0.05, 0.7);
  // The moon rises 24 units into place as its glow grows.
  const QPointF M(X + 0.8 * W, Y + 34 + 24 * (1 - e));
  RadialGlow(c, M.x(), M.y(), 54 * e, moon, f * (light ? 0.25 : 0.35));
  if (const double a = f * e * (light ? 0.7 : 0.9); a > 0) {
    const Brush b = Brush::Solid(WithAlpha(moon, a));
    c.Path(Crescent(M.x(), M.y(), 15), &b);
  }

  // The middle of the cat's base: the point (27, 80) in cat units, which the scale of 1.15 turns
  // into the (31.05, 92) subtracted below.
  const QPointF P(cx + 74, cy + 52);
  const double B = EaseRamp(t, 0.5, 0.95);
  // The clamp limits the sum of wobble and steady sway, so the tail swings at most 14 degrees
  // either way.
  const double q = std::clamp(Wobble(Ramp(t, 0.55, 1.5), 1, 2) + 0.3 * std::sin(4 * t), -1.0, 1.0);
  if (B > 0) {
    // Parsed on the first call that shows the body and reused afterwards.
    static const QPainterPath body = PathFromData(CatBody), tail = PathFromData(CatTail);
    const uint32_t C = WithAlpha(cat, f * B);
    QTransform figure;
    figure.translate(P.x() - 31.05, P.y() - 92);
    figure.scale(1.15, 1.15);
    Pushed placed(c);
    placed.Transform(figure);
    {
      Pushed swing(c);
      // Turns about the tail's root, which stays attached; the body is painted afterwards, over
      // that end.
      swing.Rotation({44, 76}, 14 * q);
      Pen pen = Pen::Of(C, 5, Pen::Cap::Round);
      c.Path(tail, nullptr, &pen);
    }
    const Brush fill = Brush::Solid(C);
    c.Path(body, &fill);
  }

  // The eyes open the scene alone in the dark: they fade in from t = 0, while the body only starts
  // at 0.5.
  if (const double ce = f * EaseRamp(t, 0, 0.3); ce > 0) {
    // One blink around t = 0.5: d runs from -1 to 1 between 0.44 and 0.56, and o drops from 1 to
    // 0.1 and back. At t = 0.47, d is -0.5 and o is 0.55.
    const double d = std::clamp((t - 0.5) / 0.06, -1.0, 1.0);
    const double o = 1 - 0.9 * (1 - std::abs(d));
    // While the body is hidden the eyes are 1.7 times as large and glow; both effects go as B
    // reaches 1.
    const double g = 1 - B, z = 1 + 0.7 * g;
    const double G = ce * g * (0.85 + 0.35 * std::sin(9 * t));
    const Brush eyeBrush = Brush::Solid(WithAlpha(eye, ce)), pupil = Brush::Solid(WithAlpha(cat, ce));
    for (double offset : {-4.4, 4.4}) {
      // Drawn outside the cat's transform, so the positions are scaled by hand: 61.525 is 1.15 *
      // 53.5, which puts the eyes at y = 26.5 in cat units.
      const QPointF E(P.x() + 1.15 * offset, P.y() - 61.525);
      if (G > 0) SoftGlow(c, E.x(), E.y(), 6.9 * z, eye, std::min(255, SaturatingInt(90 * G)));
      const double h = o * 5.75 * z, w = 4.83 * z;
      c.Ellipse(QRectF(E.x() - w / 2, E.y() - h / 2, w, h), &eyeBrush);
      // The pupil's height follows the eye's, so it closes with the blink.
      const double pw = 1.38 * z, ph = 0.8 * h;
      c.Ellipse(QRectF(E.x() - pw / 2, E.y() - ph / 2, pw, ph), &pupil);
    }
  }

  const double p = Ramp(t, 0.95, 1.3);
  if (p > 0 && p < 1) DrawSparkle(c, P.x() + 6.21, P.y() - 63.25, 8, White, f * std::sin(Pi * p), 60 * p);
}

void DrawButterflyScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double f = 1 - SmoothStep(t, 1.25, 1.6);
  if (f <= 0) return;
  const uint32_t glow = ParseColor(light ? ButterflyGlowLight : ButterflyGlowDark);
  const uint32_t halo = ParseColor(ButterflyGlowDark);
  RadialGlow(c, cx, cy, 125 * EaseRamp(t, 0.1, 0.8), glow, f * (light ? 0.25 : 0.22));

  const double l = SmoothStep(t, 0.45, 0.65) * (1 - SmoothStep(t, 0.95, 1.2));
  if (l > 0) {
    // A generator separate from the swarm's: these lights are drawn only for part of the time, and
    // sharing one would make the butterflies jump when they start or stop.
    SeededRandom rnd(23);
    for (int i = 0; i < 14; ++i) {
      const double a = 6.28 * rnd.NextDouble(), u = rnd.NextDouble();
      const double th = 1.5 * t + a, R = 92 * (0.7 + 0.6 * u);
      const QPointF Q(cx + R * std::cos(th), cy + 0.8 * R * std::sin(th));
      const double v = 0.5 + 0.5 * std::sin(12 * t + 3 * a);
      SoftGlow(c, Q.x(), Q.y(), 6, halo, std::min(255, SaturatingInt(120 * l * v)));
      c.Disc(Q, 1.6, Brush::Solid(WithAlpha(glow, l * v)));
    }
  }

  SeededRandom rnd(29);
  const QPointF T(cx + 44, cy - 50);
  // The distance from which the swarm flies in, and by which it later moves out again.
  const double Mo = 0.65 * std::max(r.width(), r.height());
  for (int j = 0; j < 16; ++j) {
    const double a = 6.28 * rnd.NextDouble(), s = rnd.NextDouble(), z = rnd.NextDouble();
    // Four rings: a higher k means a wider orbit and a smaller, fainter butterfly.
    const int k = j % 4;
    const double m = 1 + 0.15 * k, d = 0.04 * (j % 3);
    const double K = EaseRamp(t, d, d + 0.6);
    const double th = (1.1 + 0.5 * s) * t + 2 * Pi * j / 16 + 0.2 * a;
    // Squared so that the departure starts slowly; butterfly 0 stays out of it because it lands
    // instead.
    const double J = j == 0 ? 0 : std::pow(Ramp(t, 0.9, 1.35), 2);
    // Starts at Mo, closes in to 92 * m as K reaches 1, and grows again with J. For j = 1 the
    // settled radius is 105.8.
    const double R = 92 * m * K + (1 - K) * Mo + J * Mo;
    double x = cx + R * std::cos(th), y = cy + 0.75 * R * std::sin(th) + 6 * std::sin(5 * t + a);
    double flap, turn, size, alpha;
    if (j == 0) {
      // Blends the orbit into the landing spot T; at O = 1 the position is exactly T, however the
      // orbit moves on.
      const double O = EaseRamp(t, 0.72, 1.1);
      x += (T.x() - x) * O;
      y += (T.y() - y) * O;
      // The landing ramp ends at 1.1; from then on the wings beat more slowly and open less.
      const bool resting = t > 1.1;
      flap = (0.35 + 0.65 * std::abs(std::sin((resting ? 4 : 10) * t + a))) * (resting ? 0.7 : 1);
      turn = -14 * O;
      size = 46;
      alpha = f;
    } else {
      flap = 0.35 + 0.65 * std::abs(std::sin(10 * t + a));
      turn = 18 * std::sin(3 * t + a);
      size = 31 - 5.5 * k + 11 * z;
      alpha = (1 - J) * (1 - 0.17 * k) * f;
    }
    DrawButterfly(c, x, y, size, WingPalette(j), flap, turn, alpha);
  }

  // A sparkle beside the landing spot, starting just before the butterfly has settled.
  const double p = Ramp(t, 1.05, 1.4);
  if (p > 0 && p < 1) DrawSparkle(c, T.x() + 18, T.y() - 14, 10, glow, f * std::sin(Pi * p), 50 * p);
}

}  // namespace Pylonar::UI::Splash
