/*
 * Paints two animated scenes as functions of the time `t`: flakes that tumble, whirl round the
 * centre and settle along the bottom edge, and a trail of paw prints that ends in an animal's face
 * popping up. Nothing here is carried from one frame to the next except outlines parsed once. Both
 * scenes take their overall opacity from `SceneFade`, stop when it reaches zero, and then run
 * overlapping ramps over `t`, one per part. Later calls paint over earlier ones, so call order is
 * depth order. The helpers draw in a small local box and rely on a pushed transform to place it.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"
#include "main/designs/splash/vector_shapes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
// `drift`: a lens-shaped flake in a 24-unit box, the palette, the glow and the emblem (an
// apple with a leaf on a stem at the top centre).
constexpr const char* DriftShapeData = "M12 2 C17 7 17 17 12 22 C7 17 7 7 12 2 Z";
// The flake loops index this with `i % 4`, so the entry count and that divisor must change
// together.
constexpr std::array<const char*, 4> DriftPalette{"#FF8A5B", "#FFC94A", "#E0584A", "#B5651D"};
constexpr const char* DriftGlow = "#FFB36B";
constexpr const char* EmblemBody = "M12 6 C7 3 3 7 4 13 C5 19 9 22 12 20 C15 22 19 19 20 13 C21 7 17 3 12 6 Z";
constexpr const char* EmblemLeaf = "M12 4 C13 1.5 16 1 18 2 C17 4.5 14.5 5 12 4 Z";
constexpr const char* EmblemColour1 = "#E53950";
constexpr const char* EmblemColour2 = "#4CAF50";

// `pet`.
constexpr const char* PawLight = "#B08968";
constexpr const char* PawDark = "#6B5444";
constexpr const char* PetGlowLight = "#FFD7A8";
constexpr const char* Ears = "#C98B5B";
constexpr const char* Head = "#E8B07A";
constexpr const char* Patch = "#8C5A3C";
constexpr const char* Muzzle = "#FFF1DE";
constexpr const char* Eyes = "#2B2018";
constexpr const char* EyeHighlight = "#FFFFFF";
constexpr const char* Heart = "#FF5A7A";
constexpr const char* Cheeks = "#FF9EAF";

struct PawCurve {
  QPointF p0, p1, p2;
  // Quadratic Bezier: `s` = 0 gives `p0`, 1 gives `p2`, and `p1` only pulls the curve towards
  // itself. At 0.5 the weights are 0.25, 0.5 and 0.25.
  QPointF At(double s) const { return (1 - s) * (1 - s) * p0 + 2 * s * (1 - s) * p1 + s * s * p2; }
};

uint32_t Scaled(uint32_t colour, int A, double factor) { return PackedColor(colour, std::clamp(SaturatingInt(A * factor), 0, 255)); }
}  // namespace

// `x`, `y` is the centre of the emblem, hence the shift by 12 units of the 24-unit box. The
// outlines are parsed on the first call and reused, so size and alpha must stay out of them.
void DrawEmblem(Canvas& c, double x, double y, double size, double alpha) {
  static const QPainterPath body = PathFromData(EmblemBody), leaf = PathFromData(EmblemLeaf);
  const double k = size / 24;
  Pushed placed(c);
  placed.Transform(FigureFrame(x - 12 * k, y - 12 * k, 0, k, {0, 0}));
  const Brush one = Brush::Solid(WithAlpha(ParseColor(EmblemColour1), alpha));
  const Brush two = Brush::Solid(WithAlpha(ParseColor(EmblemColour2), alpha));
  c.Path(body, &one);
  c.Path(leaf, &two);
  c.Line({12, 4}, {12, 1.5}, Pen::Of(WithAlpha(ParseColor(EmblemColour2), alpha), 1.6));
}

void DrawDriftScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double E = SceneFade(t);
  if (E <= 0) return;
  static const QPainterPath shape = PathFromData(DriftShapeData);
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  RadialGlow(c, cx, cy, 176.8 * EaseRamp(t, 0, 0.8), ParseColor(DriftGlow), (light ? 0.35 : 0.28) * E);

  // The loose background flakes are gone by 0.65, while the whirling ones below are already in
  // motion.
  if (const double F = 1 - SmoothStep(t, 0.4, 0.65); F > 0) {
    const auto records = Scatter(28, 13);
    for (int i = 0; i < 28; ++i) {
      const Scattered& s = records[size_t(i)];
      // Three depth layers: the middle one is the most opaque, the last is the largest, fastest
      // and widest in its sway.
      const int k = i % 3;
      const double speed = std::array{0.22, 0.4, 0.7}[size_t(k)];
      // The wrap at 1.05 sends a flake that has run down the scene back to 16 above the top edge.
      const double v = std::fmod(0.6 * s.b + (speed + 0.2 * s.d) * t, 1.05);
      const double y = Y + H * v - 16;
      const double shift = (1 - EaseRamp(t, 0, 0.6)) * W * 0.25;
      const double x = X + W * s.a - (0.5 + 0.3 * k) * shift + std::sin((k + 2.5) * t + s.phase) * (8 * k + 8);
      // Squeezing the width between 0.35 and 1 looks like a flat flake turning edge-on; the floor
      // keeps it from vanishing.
      const double sx = 0.35 + 0.65 * std::abs(std::cos((3 + 3 * s.d) * t + s.phase));
      const double size = std::array{14.0, 24.0, 38.0}[size_t(k)] * (0.8 + 0.4 * s.c);
      const double turn = (2 * s.d - 1) * 70 * t + 25 * i;
      // Staggers the fade-in: a phase of 3.14 starts it at 0.125 and completes it at 0.325.
      const double start = s.phase / 6.28 * 0.25;
      const double alpha = EaseRamp(t, start, start + 0.2) * F * std::array{0.5, 0.95, 0.45}[size_t(k)] * E;
      Pushed tumbled(c);
      tumbled.Transform(ScaledAbout({x, y}, sx, 1));
      FillIcon(c, shape, 24, x, y, size, ParseColor(DriftPalette[size_t(i % 4)]), alpha, turn);
    }
  }

  for (int i = 0; i < 16; ++i) {
    const double v = 0.2 + 0.012 * i;
    const double w = EaseRamp(t, v, 0.78);
    if (w <= 0) continue;
    // A step of 0.393 is about a sixteenth of a full circle, so the 16 flakes are spread evenly.
    // Each makes 1.1 turns while the radius shrinks from 161.2 to 98.8.
    const double th = 0.393 * i + 6.911503837897546 * w, R = (3.1 - 1.2 * w) * 52;
    const QPointF whirl(cx + R * std::cos(th), cy + 0.75 * R * std::sin(th));
    // Landing places run from 10 inside the left edge (`i` = 0) to 10 inside the right edge (`i` =
    // 15), in two rows 8 apart.
    const QPointF target(X + 10 + i * (W - 20) / 15, Y + H - 14 - 8 * (i % 2));
    const double e = BackRamp(t, 0.78 + 0.016 * i, 1.0 + 0.016 * i, 1.3);
    // Blends from the orbit to the landing place. The orbit has finished by 0.78, when the first
    // flake leaves it, so the two motions don't fight.
    QPointF at = whirl + (target - whirl) * e;
    // Adds a hop that is 20 high at halfway. `e` may overshoot 1, and without the clamp the sine
    // would turn negative and push the flake downwards.
    at.ry() -= 20 * std::sin(Pi * std::clamp(e, 0.0, 1.0));
    const double turn = 50 * i * e + (1 - e) * 57 * th;
    FillIcon(c, shape, 24, at.x(), at.y(), 30 - 3 * e, ParseColor(DriftPalette[size_t(i % 4)]),
             SmoothStep(t, v, 0.35 + 0.012 * i) * E, turn);
  }

  const double u = Ramp(t, 1.0, 1.2);
  // The emblem jumps 20 up and comes back to its resting height when `u` reaches 1.
  const double ye = Y + H - 26 - 20 * std::sin(Pi * u);
  if (u > 0) DrawEmblem(c, cx + 83.2, ye, 24, E);
  if (const double s = Ramp(t, 1.15, 1.45); s > 0 && s < 1)
    DrawSparkle(c, cx + 89.2, ye - 8, 10, White, std::sin(Pi * s) * E, 50 * s);
}

// The ellipse is drawn about the origin after the frame has moved there, so it turns about its own
// centre and still follows any transform the caller has pushed.
void FillTurnedEllipse(Canvas& c, double x, double y, double rx, double ry, uint32_t colour, double angleDegrees) {
  Pushed turned(c);
  turned.Transform(FigureFrame(x, y, angleDegrees, 1, {0, 0}));
  const Brush b = Brush::Solid(colour);
  c.Ellipse(QRectF(-rx, -ry, 2 * rx, 2 * ry), &b);
}

// One pad and four toes in a 24-unit box, pivoting on its middle. At angle 0 the toes point up,
// which callers must allow for when they turn the paw along a path.
void DrawPaw(Canvas& c, double x, double y, double size, uint32_t colour, double angleDegrees) {
  Pushed placed(c);
  placed.Transform(FigureFrame(x, y, angleDegrees, size / 24, {-12, -12}));
  FillTurnedEllipse(c, 12, 16.2, 5.3, 4.5, colour, 0);
  FillTurnedEllipse(c, 5.4, 10.6, 2.1, 2.7, colour, -22);
  FillTurnedEllipse(c, 9.5, 6.3, 2.2, 2.9, colour, -8);
  FillTurnedEllipse(c, 14.5, 6.3, 2.2, 2.9, colour, 8);
  FillTurnedEllipse(c, 18.6, 10.6, 2.1, 2.7, colour, 22);
}

// Drawn in a 100-unit box that pivots on the head's centre (50, 52). Painting order matters: the
// head covers the ear roots, and the mouth line lies over the tongue.
void DrawPetFace(Canvas& c, double x, double y, double size, double turnDegrees, double earDegrees, double alpha) {
  const int A = std::clamp(SaturatingInt(alpha * 255), 0, 255);
  if (A < 3) return;
  Pushed placed(c);
  placed.Transform(FigureFrame(x, y, turnDegrees, size / 100, {-50, -52}));
  const uint32_t ears = ParseColor(Ears), eyes = ParseColor(Eyes);
  // The ear angle is added on one side and subtracted on the other, so both ears swing outwards or
  // inwards together.
  FillTurnedEllipse(c, 20, 44, 13, 25, Scaled(ears, A, 1), earDegrees + 22);
  FillTurnedEllipse(c, 80, 44, 13, 25, Scaled(ears, A, 1), -22 - earDegrees);
  FillTurnedEllipse(c, 50, 52, 31, 29, Scaled(ParseColor(Head), A, 1), 0);
  FillTurnedEllipse(c, 62, 45, 9, 8, Scaled(ParseColor(Patch), A, 0.55), 0);
  FillTurnedEllipse(c, 50, 67, 16, 12, Scaled(ParseColor(Muzzle), A, 1), 0);
  for (double ex : {38.0, 62.0}) {
    FillTurnedEllipse(c, ex, 48, 4.6, 4.6, Scaled(eyes, A, 1), 0);
    FillTurnedEllipse(c, ex + 1.6, 46.4, 1.5, 1.5, Scaled(ParseColor(EyeHighlight), A, 1), 0);
  }
  FillTurnedEllipse(c, 50, 60, 6, 4.4, Scaled(eyes, A, 1), 0);
  QPainterPath tongue(QPointF(46, 70));
  tongue.cubicTo(48.7, 78, 51.3, 78, 54, 70);
  tongue.closeSubpath();
  const Brush tongueFill = Brush::Solid(Scaled(ParseColor(Heart), A, 1));
  c.Path(tongue, &tongueFill);
  QPainterPath mouth(QPointF(50, 64));
  mouth.cubicTo(46.7, 68.7, 43.3, 69.7, 40, 67);
  mouth.moveTo(50, 64);
  mouth.cubicTo(53.3, 68.7, 56.7, 69.7, 60, 67);
  const Pen pen = Pen::Of(Scaled(eyes, A, 1), 2, Pen::Cap::Round);
  c.Path(mouth, nullptr, &pen);
  FillTurnedEllipse(c, 30, 62, 5, 3, Scaled(ParseColor(Cheeks), A, 0.45), 0);
  FillTurnedEllipse(c, 70, 62, 5, 3, Scaled(ParseColor(Cheeks), A, 0.45), 0);
}

void DrawPetScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double E = SceneFade(t);
  if (E <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const PawCurve curve{{X + 0.2 * W, Y + 0.88 * H}, {X + 0.06 * W, Y + 0.62 * H}, {cx - 31.2, cy + 36.4}};
  const uint32_t paw = ParseColor(light ? PawLight : PawDark);
  for (int j = 0; j < 6; ++j) {
    const double l = 0.07 * j;
    const double p = BackRamp(t, l, l + 0.14, 2.6);
    // Print `j` starts 0.07 after the one before and fades out from 0.35 after its own start; the
    // last has gone by 0.95.
    const double a = (1 - EaseRamp(t, l + 0.35, l + 0.6)) * Ramp(t, l, l + 0.05) * E;
    if (a <= 0 || p <= 0) continue;
    const double s = j / 5.0;
    const QPointF P = curve.At(s);
    // Direction of travel from two nearby points on the curve; at either end the clamp leaves a
    // one-sided difference.
    const QPointF d = curve.At(std::min(s + 0.05, 1.0)) - curve.At(std::max(s - 0.05, 0.0));
    // The extra 90 degrees turns an upright paw to face along the path: heading right gives 0 +
    // 90.
    const double angle = std::atan2(d.y(), d.x()) * 180 / Pi + 90;
    // The floor of 1 prevents a division by zero if both points coincide.
    const double n = std::max(1.0, std::hypot(d.x(), d.y()));
    // Offsets prints 9 to either side of the path, even ones to the left of the heading, like
    // alternating feet.
    const double side = j % 2 ? 9 : -9;
    DrawPaw(c, P.x() - d.y() / n * side, P.y() + d.x() / n * side, 20 * p, WithAlpha(paw, 0.9 * a), angle);
  }
  if (const double l = BackRamp(t, 0.45, 0.82, 1.8); l > 0) {
    // The pop may overshoot 1 in position, but opacity must not, hence the minimum.
    const double m = std::min(l, 1.0) * E;
    const double x = cx + 4.16, y = cy - 15.6 - 39 * l;
    RadialGlow(c, x, y, 67.6, light ? ParseColor(PetGlowLight) : paw, 0.35 * m);
    // A brief squash, at most 7 percent wider and flatter, about a point below the face so that it
    // seems to press down there.
    const double q = 0.07 * std::sin(Pi * Ramp(t, 0.78, 1));
    Pushed squashed(c);
    squashed.Transform(ScaledAbout({x, y + 23.4}, 1 + q, 1 - q));
    // The ears flap at full strength until 0.6, then the squared factor damps them to rest at
    // 1.35.
    const double ear = 14 * std::sin(15 * t) * std::pow(1 - Ramp(t, 0.6, 1.35), 2);
    DrawPetFace(c, x, y, 57.2, -10 * BackRamp(t, 0.7, 1.05, 2.2), ear, m);
  }
  if (const double h = BackRamp(t, 0.95, 1.15, 2.4); h > 0) {
    const double s = 13 * h;
    const double hx = cx + 36.4 + 3 * std::sin(6 * t), hy = cy - 49.4 - 22 * EaseRamp(t, 0.95, 1.6);
    QPainterPath heart(QPointF(hx, hy + 0.45 * s));
    heart.cubicTo(hx - 0.9 * s, hy - 0.1 * s, hx - 0.45 * s, hy - 0.75 * s, hx, hy - 0.3 * s);
    heart.cubicTo(hx + 0.45 * s, hy - 0.75 * s, hx + 0.9 * s, hy - 0.1 * s, hx, hy + 0.45 * s);
    heart.closeSubpath();
    const Brush b = Brush::Solid(WithAlpha(ParseColor(Heart), std::min(h, 1.0) * E));
    c.Path(heart, &b);
  }
}

}  // namespace Pylonar::UI::Splash
