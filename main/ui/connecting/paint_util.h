// Small helpers shared by the connecting visuals' painters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QColor>
#include <QPointF>

class QPainter;

namespace Pylonar::UI::Paint {

inline constexpr double Pi = 3.14159265358979323846;

// The colour with its alpha multiplied by the opacity (clamped to 0..1, truncated to a byte).
inline QColor Faded(QColor c, double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  c.setAlpha(int(c.alpha() * opacity));
  return c;
}
// The colour with its alpha byte replaced.
inline QColor WithAlpha(QColor c, int alpha) {
  c.setAlpha(std::clamp(alpha, 0, 255));
  return c;
}
inline QColor Argb(uint32_t argb) { return QColor::fromRgba(argb); }

inline double Clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
// 1 - (1 - x)^2 of x clamped to 0..1.
inline double Eased(double x) {
  x = Clamp01(x);
  return 1 - (1 - x) * (1 - x);
}
// (t - a) / (b - a), clamped to 0..1.
inline double Phase(double t, double a, double b) { return Clamp01((t - a) / (b - a)); }
inline double Frac(double x) { return x - std::floor(x); }
// A non-negative remainder.
inline double Mod(double x, double m) { return x - m * std::floor(x / m); }
inline QPointF Lerp(QPointF a, QPointF b, double f) { return a + (b - a) * f; }
inline QPointF Bezier(QPointF a, QPointF b, QPointF c, QPointF d, double u) {
  double v = 1 - u;
  return a * (v * v * v) + b * (3 * v * v * u) + c * (3 * v * u * u) + d * (u * u * u);
}

// Pushes a rotation by degrees about a point (pair with p.restore()).
void RotateAbout(QPainter& p, QPointF c, double degrees);
// Eight twinkling stars in a box.
void Stars(QPainter& p, double x, double y, double w, double h, double t);

}  // namespace Pylonar::UI::Paint
