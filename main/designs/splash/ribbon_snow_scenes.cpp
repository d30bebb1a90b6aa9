/*
 * Paints three card backgrounds, ribbons, drifting blobs and snow, each computed afresh from the
 * time t with nothing kept between frames. Ribbons and snow ease in around the logo centre (cx,
 * cy) and return early once their closing fade reaches 0 at t = 1.6; the blobs have no such fade.
 * Staggered time windows, offset by a loop index, keep the parts of a scene from moving in step.
 * Random layout comes from a fixed seed, so a flake keeps its place from one frame to the next.
 */
#include <array>
#include <cmath>
#include <vector>

#include <QPainterPathStroker>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
constexpr uint32_t Clear = 0x00000000u;

// Shared by the ribbons and the blobs.
constexpr std::array<const char*, 4> Accents{"#FF6FB5", "#7C6CFF", "#37C6F4", "#FFC24B"};
// `mesh`.
constexpr const char* BlobA = "#4FD1A5";
constexpr const char* BlobB = "#FF8A65";
// `snow`.
constexpr const char* SnowLight = "#9CC3EE";
constexpr const char* SnowDark = "#EAF4FF";
constexpr const char* GlintLight = "#4F8BD6";

// Wraps round the four accents, so j + 2 = 6 gives entry 2. i must not be negative: its remainder
// would be negative too and index far outside the array.
uint32_t Accent(int i) { return ParseColor(Accents[size_t(i % 4)]); }

}  // namespace

void DrawRibbonScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double h = 1 - SmoothStep(t, 1.2, 1.6);
  if (h <= 0) return;
  if (const double l = h * BackRamp(t, 0.4, 0.85, 1.6); l > 0) {
    RadialGlow(c, cx, cy, 114.4 * l, Accent(1), l * (light ? 0.3 : 0.45));
    RadialGlow(c, cx, cy, 114.4 * l * 1.15, Accent(2), 0.12 * l);
  }
  if (const double u = Ramp(t, 0.6, 1.25); u > 0 && u < 1)
    for (int j = 0; j < 10; ++j) {
      // Sparks fly out from 31 units (104 × 0.3) to between 66 and 90, depending on j % 3, while A
      // fades them to nothing at u = 1.
      const double d = 104 * (0.3 + 0.45 * EaseOutCubic(u) * (0.75 + 0.25 * (j % 3)));
      const QPointF at = Along(cx, cy, 36 * j + 12, d);
      const double A = (1 - u) * h;
      if (j % 3 != 0) c.Disc(at, 1.8, Brush::Solid(WithAlpha(Accent(j % 4), A)));
      else DrawSparkle(c, at.x(), at.y(), 6, White, A, 90 * u);
    }

  // From here to the end of the function x runs along the ribbons, rising to the right, with the
  // origin at the card's centre. The glow and the sparks come before this so that they stay
  // unturned.
  Pushed turned(c);
  QTransform frame;
  frame.translate(r.center().x(), r.center().y());
  frame.rotate(-32);
  turned.Transform(frame);
  const double D = std::hypot(r.width(), r.height());
  for (int j = 0; j < 5; ++j) {
    const bool thin = j == 0 || j == 3, wide = j == 2;
    // Each ribbon starts 0.09 s after the one before. The last to finish is j = 3, at 0.85 + 0.27
    // = 1.12, before h starts to fall at 1.2; that is why h is not applied to the ribbons. Later
    // windows would need it, or the return at h = 0 would cut them off.
    const double E = Ramp(t, 0.02 + 0.09 * j, (thin ? 0.85 : 0.7) + 0.09 * j);
    if (!(E > 0 && E < 1)) continue;
    // The head travels from -0.9 D to +1.0 D and the tail follows 0.75 D behind. D is the card's
    // diagonal, so the path is long enough for the turned frame.
    const double head = -0.9 * D + 1.9 * D * EaseOutCubic(E), tail = head - 0.75 * D;
    const double y0 = 34 * (j - 2) + (j % 2 == 0 ? 6 : -6);
    QPainterPath line;
    int points = 0;
    for (double x = tail; x <= head; x += 6, ++points) {
      // Along its length a ribbon bends through 0.8 of a full wave; the 6 * t term makes the wave
      // travel and j gives each ribbon its own phase.
      const QPointF p(x, y0 + 5 * std::sin(j + 6 * t + 0.8 * 6.28 * (x - tail) / (0.75 * D)));
      points == 0 ? line.moveTo(p) : line.lineTo(p);
    }
    if (points < 2) continue;
    // The sine is 0 at both ends of E, so a ribbon fades in and out instead of popping.
    const double L = std::sin(Pi * E) * (light ? 0.7 : 0.85) * (thin ? 0.55 : wide ? 0.5 : 1);
    const Brush colour = Brush::LinearAt({tail - 1, y0}, {head + 1, y0},
                                         {{0, Clear},
                                          {0.35, WithAlpha(Accent(j), L)},
                                          {0.7, WithAlpha(Accent(j + 1), L)},
                                          {1, WithAlpha(Accent(j + 2), L)}});
    // Widths are 7 for j = 0 and 3, 29 for j = 2, and 18 for j = 1 and 4.
    StrokeWith(c, line, thin ? 7 : wide ? 29 : 13 + 5 * (j % 3), true, colour);
    const Brush core = Brush::LinearAt({tail - 1, y0}, {head + 1, y0}, {{0, Clear}, {1, WithAlpha(White, 0.5 * L)}});
    StrokeWith(c, line, 1, false, core);
  }
}

void DrawBlobScene(Canvas& c, const QRectF& r, double t, bool light) {
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  struct Blob {
    uint32_t colour;
    double fx, fy;
  };
  const std::array<Blob, 4> large{{{Accent(0), 0.2, 0.2},
                                   {Accent(1), 0.85, 0.35},
                                   {ParseColor(BlobA), 0.15, 0.75},
                                   {ParseColor(BlobB), 0.8, 0.85}}};
  for (int i = 0; i < 4; ++i) {
    const Blob& b = large[size_t(i)];
    // The index inside sin and cos shifts the phase, so the four glows wander separately, by up to
    // 6% of the width and 4% of the height.
    SoftGlow(c, X + W * (b.fx + 0.06 * std::sin(1.6 * t + 1.7 * i)), Y + H * (b.fy + 0.04 * std::cos(1.3 * t + i)),
             0.45 * W, b.colour, light ? 105 : 130);
  }
  const std::array<Blob, 3> small{{{Accent(3), 0.7, 0.15}, {Accent(2), 0.3, 0.45}, {Accent(0), 0.65, 0.62}}};
  for (int i = 0; i < 3; ++i) {
    const double k = EaseRamp(t, 0.1 + 0.12 * i, 0.7 + 0.12 * i);
    if (k <= 0) continue;
    const Blob& b = small[size_t(i)];
    // Small blobs also drift steadily, left by 14% of the width and down by 5% of the height per
    // second, while k scales their strength up from 0.
    SoftGlow(c, X + W * (b.fx - 0.14 * t + 0.03 * std::sin(2.4 * t + i)), Y + H * (b.fy + 0.05 * t), 0.21 * W,
             b.colour, SaturatingInt((light ? 92 : 107) * k));
  }
}

void DrawSnowScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double f = 1 - SmoothStep(t, 1.25, 1.6);
  if (f <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t snow = ParseColor(light ? SnowLight : SnowDark);
  // Slowed time for the flakes: equal to t up to 0.6, then falling behind, so that t = 1.6 gives m
  // = 1.6 - 0.3 × 1 = 1.3.
  const double m = t - 0.3 * SmoothStep(t, 0.6, 1.6) * (t - 0.6);
  struct Depth {
    double speed, speedPerD, sway;
  };
  // Flake o uses entry o % 3; later entries fall faster and sway wider, which reads as nearer.
  constexpr std::array<Depth, 3> depths{{{0.05, 0.04, 4}, {0.1, 0.06, 8}, {0.22, 0.1, 16}}};
  const std::vector<Scattered> flakes = Scatter(60, 12);
  for (int o = 0; o < 60; ++o) {
    const Scattered& s = flakes[size_t(o)];
    const int k = o % 3;
    const Depth& depth = depths[size_t(k)];
    const double v = depth.speed + depth.speedPerD * s.d;
    const double fall = 2.2 * v * m + s.b;
    // Dropping the whole part of fall brings a flake back in at the top: k = 2, d = 0.5, b = 0.6
    // at m = 1 gives 2.2 × 0.27 + 0.6 = 1.194, so it is drawn at 0.194 H.
    const double x = X + s.a * W + depth.sway * std::sin(1.6 * m + s.phase), y = Y + H * (fall - std::floor(fall));
    const double from = 0.35 * s.phase / 6.28;
    const double e = f * EaseRamp(t, from, from + 0.35);
    if (e <= 0) continue;
    // The nearest flakes are soft glows of radius 13 to 18, and those with c up to 0.5 are
    // dropped. The continue covers both cases, so no disc is drawn for this kind.
    if (k == 2) {
      if (s.c > 0.5) RadialGlow(c, x, y, 8 + 10 * s.c, snow, 0.32 * e);
      continue;
    }
    const double rho = k == 0 ? 0.8 + s.c : 1.6 + 1.6 * s.c;
    c.Disc({x, y}, rho, Brush::Solid(WithAlpha(snow, (k == 0 ? 0.45 : 0.75) * e)));
  }

  constexpr double R = 67.6;
  const double g1 = EaseRamp(t, 0.25, 1.0);
  if (g1 <= 0) return;
  RadialGlow(c, cx, cy, 1.3 * R, snow, 0.2 * g1 * f);
  // The crystal turns by its last 16 degrees while it grows and comes to rest at 0.
  const double omega = -16 * (1 - g1);
  const Pen arm = Pen::Of(WithAlpha(snow, 0.9 * f), 2, Pen::Cap::Round);
  const Pen branch = Pen::Of(WithAlpha(snow, 0.85 * f), 1.6, Pen::Cap::Round);
  for (int j = 0; j < 6; ++j) {
    const double grown = EaseRamp(t, 0.25 + 0.04 * j, 0.8 + 0.04 * j);
    if (grown <= 0) continue;
    // Less 90 degrees, so arm 0 points straight up once omega is 0.
    const double alpha = omega + 60 * j - 90;
    c.Line(Along(cx, cy, alpha, 0.14 * R), Along(cx, cy, alpha, grown * R), arm);
    for (const auto& [at, length] : {std::pair{0.42, 0.27}, std::pair{0.68, 0.18}}) {
      if (grown <= at) continue;
      // A side branch starts once the arm has grown past its base. With grown = 0.71 and at = 0.42
      // the fraction is 0.29 / 0.58 = 0.5, eased to 0.875, so the branch is 67.6 × 0.27 × 0.875 ≈
      // 16 long.
      const double q = EaseOutCubic((grown - at) / (1 - at));
      if (q <= 0) continue;
      const QPointF base = Along(cx, cy, alpha, at * R);
      for (double side : {-45.0, 45.0}) c.Line(base, Along(base.x(), base.y(), alpha + side, R * length * q), branch);
    }
  }
  const double b = Ramp(t, 0.95, 1.35);
  if (b > 0 && b < 1) {
    // The glint slides from the middle of arm 1 (60 - 90 = -30 degrees) to its tip; the sine below
    // makes it appear and vanish smoothly.
    const QPointF at = Along(cx, cy, -30, R * (0.5 + 0.5 * EaseOutCubic(b)));
    DrawSparkle(c, at.x(), at.y(), 12, light ? ParseColor(GlintLight) : White, f * std::sin(Pi * b), 60 * b);
  }
}

}  // namespace Pylonar::UI::Splash
