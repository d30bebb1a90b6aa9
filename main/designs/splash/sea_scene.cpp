/*
 * Raises three layered waves from the bottom of the card, adds droplets, bubbles and glints, then
 * lets the sea sink again. SeaRise gives a wave's height over time, SeaWaveY turns it into a
 * surface line, and the droplets, bubbles and glints all read the front wave through SeaWaveY so
 * that they stay attached to it. SeaState carries the time, fade and card rectangle to both.
 * Random values come from generators with fixed seeds, restarted on each call, so the order of
 * draws is part of the look.
 */
#include <array>
#include <cmath>
#include <vector>

#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::SeededRandom;

namespace {
// Back, middle and front waves; the front one also colours the glow.
constexpr std::array<const char*, 3> Waves{"#5AA9E6", "#2F7FD1", "#1FB5C9"};
constexpr const char* DropletLight = "#3D8FD6";
}  // namespace

double SeaRise(int a, const SeaState& s) {
  // Wave a starts 0.09 s after the one behind it and takes 0.53 s. The back easing passes 1 before
  // it settles, so callers that use the result as an alpha clamp it.
  return EaseOutBack(Ramp(s.t, 0.02 + 0.09 * a, 0.55 + 0.09 * a), 1.3) * s.fade;
}

double SeaWaveY(double x, int a, const SeaState& s) {
  const double d = a == 1 ? -1 : 1;
  // y grows downwards, so a higher rise gives a smaller y. At rise 0 the front wave sits at bottom
  // + 16 with an amplitude of 10, still 6 below the card's edge. The middle wave travels right,
  // the other two left.
  return s.r.bottom() - s.r.height() * (0.27 - 0.02 * a) * SeaRise(a, s) + (12 * a - 8) +
         (2 * a + 6) * std::sin(2 * Pi * (x - s.r.x()) / s.r.width() * (1.1 + 0.35 * a) + (a + 4) * s.t * d + 1.7 * a);
}

void DrawSeaScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const SeaState s{t, 1 - EaseRamp(t, 0.95, 1.4), r};
  const double r2 = SeaRise(2, s);
  // The back wave is the first to rise, so this covers both the moment before the sea appears and
  // the time after the fade.
  if (SeaRise(0, s) <= 0.001) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height(), bottom = Y + H;
  const uint32_t front = ParseColor(Waves[2]);
  RadialGlow(c, cx, cy, 124.8, front, EaseRamp(t, 0.2, 0.8) * (light ? 0.22 : 0.28) * s.fade);

  // One level, taken from the back wave without its ripple, starts the gradient of all three
  // bodies, so their shading lines up.
  const double K = bottom - 0.27 * H * SeaRise(0, s);
  for (int a = 0; a < 3; ++a) {
    std::vector<QPointF> surface;
    // Sampling runs past the right edge so that the surface reaches it for any width.
    for (double x = X; x <= X + W + 5; x += 5) surface.emplace_back(x, SeaWaveY(x, a, s));
    QPainterPath body;
    body.setFillRule(Qt::OddEvenFill);
    body.moveTo(X, bottom);
    for (const QPointF& p : surface) body.lineTo(p);
    body.lineTo(X + W + 5, bottom);
    body.closeSubpath();
    const uint32_t colour = ParseColor(Waves[size_t(a)]);
    const double top = (light ? 0.34 : 0.45) + 0.08 * a;
    const Brush fill =
        Brush::LinearAt({X, K - 20}, {X, bottom + 1}, {{0, WithAlpha(colour, top)}, {1, WithAlpha(colour, 0.06)}});
    c.Path(body, &fill);
    Pen crest = Pen::Of(WithAlpha(White, (light ? 0.6 : 0.22) * (0.4 + 0.3 * a) * std::clamp(SeaRise(a, s), 0.0, 1.0)),
                        1 + 0.7 * a);
    crest.join = Pen::Join::Round;
    QPainterPath line;
    line.moveTo(surface.front());
    for (size_t i = 1; i < surface.size(); ++i) line.lineTo(surface[i]);
    c.Path(line, nullptr, &crest);
  }

  const uint32_t droplet = light ? ParseColor(DropletLight) : White;
  SeededRandom drops(23);
  for (int i = 0; i < 26; ++i) {
    // All six values are drawn before the continue below. Skipping first would shift the sequence,
    // and the remaining droplets would jump whenever one started or ended.
    const double fx = drops.NextDouble(), fs = drops.NextDouble(), fh = drops.NextDouble(), fd = drops.NextDouble(),
                 fg = drops.NextDouble(), fr = drops.NextDouble();
    const double x0 = X + W * (0.1 + 0.8 * fx), start = 0.45 + 0.2 * fs, h = (0.18 + 0.2 * fh) * H;
    const double p = Ramp(t, start, start + 0.7);
    if (!(p > 0 && p < 1)) continue;
    // An arc that leaves the front wave at p = 0 and meets it again at p = 1. Its peak is 0.6 h:
    // with H = 300 and fh = 0.5, h is 84 and the droplet climbs 50.4.
    const double y = SeaWaveY(x0, 2, s) - 2 * p * (1 - p) * h * 1.2, x = x0 + p * 45 * (fd - 0.5);
    const double q = s.fade * std::sin(Pi * p);
    if (fg < 0.2) RadialGlow(c, x, y, 5, White, 0.5 * q);
    else c.Disc({x, y}, 1.1 + 1.2 * fr, Brush::Solid(WithAlpha(droplet, q * (light ? 0.9 : 0.6))));
  }

  const double p = Ramp(t, 0.75, 1.15);
  if (p > 0 && p < 1) DrawSparkle(c, cx - 24.96, cy + 20.8, 8, White, std::sin(Pi * p) * s.fade, 60 * p);

  SeededRandom bubbles(29);
  for (int i = 0; i < 20; ++i) {
    const double fx = bubbles.NextDouble(), fr = bubbles.NextDouble(), fv = bubbles.NextDouble(),
                 fp = bubbles.NextDouble();
    // fp sets both the wobble's phase and a delay of up to half a second.
    const double phi = 6.28 * fp, age = t - 0.5 * fp;
    if (age <= 0) continue;
    const double x = X + W * fx + 4 * std::sin(phi + 6 * age), y = bottom - H * (0.25 + 0.3 * fv) * age;
    // A bubble is drawn only while it is at least 5 units below the front surface, so it
    // disappears just before breaking through.
    if (SeaWaveY(x, 2, s) + 5 > y) continue;
    const Pen ring =
        Pen::Of(WithAlpha(White, SmoothStep(age, 0, 0.1) * std::clamp(r2, 0.0, 1.0) * (light ? 0.65 : 0.35)), 1);
    const double rho = 1.2 + 2.4 * fr;
    c.Ellipse(QRectF(x - rho, y - rho, 2 * rho, 2 * rho), nullptr, &ring);
  }

  for (int i = 0; i < 6; ++i) {
    const double x = X + W * (0.08 + 0.17 * i), y = SeaWaveY(x, 2, s) - 2;
    // The sine's absolute value makes each glint twinkle at its own phase; g drives both its alpha
    // and its arm length, from 2.5 to 5.
    const double g = std::abs(std::sin(7 * t + 1.9 * i)) * std::clamp(r2, 0.0, 1.0), arm = 2.5 + 2.5 * g;
    const Pen glint = Pen::Of(WithAlpha(White, 0.9 * g), 1.1);
    c.Line({x - arm, y}, {x + arm, y}, glint);
    c.Line({x, y - arm}, {x, y + arm}, glint);
  }
}

}  // namespace Pylonar::UI::Splash
