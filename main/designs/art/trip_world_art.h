// The world trip's map art: its six colours, the plain longitude/latitude projection of the
// loop (longitude −30 at the left edge running east once round, latitude 75 at the top and −50
// at the bottom), a dotted world map from a coarse land table, legs that take the short way
// round where they cross the map's edge, the traveller's position, the pin, the icons of the
// means of travel, the city stamp and the lap medal. No state; UI thread only.
#pragma once

#include <cstdint>

#include <QPointF>
#include <QRectF>

namespace Pylonar::Play::Time {
struct TripState;
}

namespace Pylonar::Designs {

class Canvas;

class WorldArt {
 public:
  // Travelled legs in the light look and in the others, stops, the pin in the light look, the
  // pill's and card's text in the light look, legs and stops still ahead.
  static constexpr uint32_t Trail = 0xFF2F9E7Au, TrailDark = 0xFF5FD3A4u, Stop = 0xFFF2A541u, Pin = 0xFFE4572Eu,
                            Ink = 0xFF1F2A37u, Ahead = 0xFF8A97A8u;

  static QPointF Project(const QRectF& box, double lat, double lon);
  // Whether a place is land in the map's coarse table.
  static bool IsLand(double lat, double lon);
  static void DrawLand(Canvas& c, const QRectF& box, uint32_t colour, double opacity, double spacing, double radius);
  static void DrawLeg(Canvas& c, const QRectF& box, int from, int to, uint32_t colour, double width, bool dashed,
                      double fraction, double opacity);
  static QPointF Position(const QRectF& box, const Play::Time::TripState& s);
  static void DrawPin(Canvas& c, QPointF tip, double size, uint32_t colour, bool filled, double opacity);
  static void DrawModeIcon(Canvas& c, int mode, QPointF centre, double size, uint32_t colour, double opacity,
                           double angle);
  static void DrawCityStamp(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity);
  static void DrawLapMedal(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity);
};

}  // namespace Pylonar::Designs
