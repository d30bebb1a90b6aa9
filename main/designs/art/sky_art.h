// The sky design's painter: one sky scene (gradient, stars, two small clouds, the sun or the
// crescent moon on its arc, a seeded skyline whose windows light up through the evening, and
// the weather on top) and its pieces, and the design's hooks: a 140-unit sky band across the
// top of a window that melts into the background, the preview of the hour without weather,
// a framed sky window with a house whose sun runs along a dial on the connecting card, small
// sky cards as step markers, and a sun-dial badge with the weather text in the title.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "main/designs/art/canvas.h"
#include "main/designs/art/sky_model.h"
#include "main/weather/weather.h"

class QWidget;

namespace Pylonar::Designs {

class SkyArt {
 public:
  using Sky = SkyModel::Sky;
  // Where the orb stands for a progress u: x = L + (p0 + p1 u) w, y = T + (p2 − p3 sin πu) h.
  using OrbPath = std::array<double, 4>;
  static constexpr OrbPath DefaultPath = {0.1, 0.8, 0.62, 0.44};
  static constexpr OrbPath BandPath = {0.2, 0.6, 0.2, 0.06};
  static constexpr double BandHeight = 140, BandSky = 130, FadeTop = 90;
  static constexpr uint32_t CloudShade = 0xFFD4DEECu, House = 0xFF1B2035u, Icon = 0xFF2B2F45u;
  static uint32_t DialColour(bool light) { return light ? 0xFF3A4A6Au : 0xFFE8EEF8u; }

  struct Scene {
    int seed = 0;
    double unit = 1;
    double orbRadius = 0;  // 0: 7 % of the shorter side
    double opacity = 1;
    std::optional<double> orbAt;  // none: the sky's progress
    bool skyline = true, orb = true;
    OrbPath path = DefaultPath;
    std::optional<Weather::Wx> weather;
    bool light = false;
  };

  static Brush Gradient(uint32_t top, uint32_t bottom, double opacity);
  static QPointF OrbAt(const QRectF& rect, const OrbPath& path, double u);
  static void DrawOrb(Canvas& c, QPointF centre, double radius, const Sky& sky, double opacity);
  static void DrawSmallCloud(Canvas& c, QPointF centre, double width, double opacity);
  static void DrawSkyline(Canvas& c, double left, double right, double base, int seed, uint32_t colour, double lit,
                          double unit, double opacity);
  static void DrawSky(Canvas& c, const QRectF& rect, const Sky& sky, const Scene& scene);
  static void DrawDayArc(Canvas& c, QPointF origin, double size, double progress, const Sky& sky, uint32_t colour);

  // Neighbours.
  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  static void DrawConnectScene(Canvas& c, double seconds, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int index, int current, double seconds);
  // The sun-dial badge and the weather text, both new; they refresh every minute and on every
  // weather change while shown.
  static std::vector<QWidget*> TitleMarks();
};

}  // namespace Pylonar::Designs
