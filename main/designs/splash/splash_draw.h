// The small drawing helpers of the splash card and its scenes: timing curves that turn the
// scene time into progress values, colour helpers (colours are 32-bit ARGB), the rounded
// rectangle, two radial glows, the sparkle, the star, the glowing polyline and the pencil.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include "main/designs/art/canvas.h"

namespace Pylonar::UI::Splash {

// ---- Timing curves ----
// (t − a)/(b − a) clamped to 0..1.
double Ramp(double t, double a, double b);
double EaseOutCubic(double u);
// Overshoots above 1 before settling at 1.
double EaseOutBack(double u, double s);
double EaseRamp(double t, double a, double b);
double BackRamp(double t, double a, double b, double s);
double SmoothStep(double t, double a, double b);
// sin(π · ramp(t, a, a + d)): 0 before a, 1 at a + d/2, 0 again from a + d.
double Pulse(double t, double a, double d);
// a · (1 − u)² · cos(2π k u) with u clamped to 0..1.
double Wobble(double u, double a, double k);

// ---- Colours ----
// A colour text parsed opaque, then given `alpha`; unreadable text gives white.
uint32_t ParseColor(const std::string& text, int alpha = 255);
// The colour's red, green and blue with `alpha` (its own alpha dropped).
uint32_t PackedColor(uint32_t argb, int alpha = 255);
// Alpha = f × 255 clamped to 0..255 and truncated.
uint32_t WithAlpha(uint32_t argb, double f);
// Opaque mix a + (b − a) · x per channel, x clamped to 0..1.
uint32_t MixColor(uint32_t a, uint32_t b, double x);
// A float to int conversion that saturates instead of overflowing (NaN gives 0).
int SaturatingInt(double v);

// ---- Shapes ----
QPainterPath RoundedRect(const QRectF& r, double radius);
// Three-stop glow, brightest at the centre; nothing when a ≤ 0.004 or radius ≤ 1.
void RadialGlow(Designs::Canvas& c, double cx, double cy, double radius, uint32_t colour, double a);
// Linear fall-off from the centre at `alpha` (at most 255) to the rim; nothing when alpha < 1.
void SoftGlow(Designs::Canvas& c, double cx, double cy, double radius, uint32_t colour, int alpha);
// Four long and four short points, `turn` degrees clockwise, over a glow.
void DrawSparkle(Designs::Canvas& c, double cx, double cy, double size, uint32_t colour, double a, double turn);
// Five points, the first straight up.
void DrawStar(Designs::Canvas& c, double cx, double cy, double r, uint32_t colour, double a);
// The open polyline stroked four times, wide and faint to narrow and white.
void GlowLines(Designs::Canvas& c, const std::vector<QPointF>& points, uint32_t colour, double w, double f);
// A pencil pointing along +x of the turned frame, its tip at `tip`.
void DrawPencil(Designs::Canvas& c, QPointF tip, double length, double turn, double f);

}  // namespace Pylonar::UI::Splash
