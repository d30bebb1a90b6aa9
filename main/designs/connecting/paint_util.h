// Small helpers shared by the connecting visuals' painters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QColor>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QSize>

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

// Qt's raster engine hands one fill of 96 spans or more (a translucent rectangle 96 rows high,
// an antialiased shape of some 30 rows) to its thread pool and waits for it. For the small
// shapes of an animation frame those wake-ups cost more than the pixels, so the frames keep
// their fills below that: still parts are drawn once into a Layer and copied (an unscaled
// image is copied without the pool), moving parts taller than a band are drawn InBands.

// Runs draw(p) once per band of `rows` logical rows of `area`, the painter clipped to the band
// (intersected with its clip); the bands together give the picture draw(p) gives at once.
template <class F>
void InBands(QPainter& p, const QRect& area, int rows, F&& draw) {
  for (int y = area.top(); y <= area.bottom(); y += rows) {
    p.save();
    p.setClipRect(QRect(area.left(), y, area.width(), std::min(rows, area.bottom() + 1 - y)), Qt::IntersectClip);
    draw(p);
    p.restore();
  }
}

// The still picture of a control, painted once at the control's size and pixel ratio and copied
// on every frame until its key changes.
class Layer {
 public:
  // Copies the picture at opacity; paint(q) draws it anew when `key`, `size` or the device's
  // pixel ratio changed (into a clear image, in the control's coordinates).
  template <class F>
  void Draw(QPainter& p, QSize size, uint64_t key, double opacity, F&& paint) {
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (image_.isNull() || key != key_ || size != size_ || ratio != ratio_) {
      image_ = QImage((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
      image_.setDevicePixelRatio(ratio);
      image_.fill(Qt::transparent);
      QPainter q(&image_);
      paint(q);
      key_ = key;
      size_ = size;
      ratio_ = ratio;
    }
    const double was = p.opacity();
    p.setOpacity(was * opacity);
    p.drawImage(QPointF(0, 0), image_);
    p.setOpacity(was);
  }

 private:
  QImage image_;
  uint64_t key_ = 0;
  QSize size_;
  double ratio_ = 0;
};

// Pushes a rotation by degrees about a point (pair with p.restore()).
void RotateAbout(QPainter& p, QPointF c, double degrees);
// Eight twinkling stars in a box.
void Stars(QPainter& p, double x, double y, double w, double h, double t);

}  // namespace Pylonar::UI::Paint
