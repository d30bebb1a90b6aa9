// The world trip's map art: its colours, the plain longitude/latitude projection of the loop
// (longitude −30 at the left edge running east once round, latitude 75 at the top and −50 at
// the bottom), a dotted world map from 24 land ellipses, legs that take the short way round
// where they cross the map's edge, the traveller's position, the pin, the icons of the means of
// travel, the city stamp, the lap medal and a small globe; and the world-trip design's
// backdrops, connecting scene, step markers and title globe built from them. No state; UI
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "main/designs/art/style_art.h"

class QWidget;

namespace Pylonar::Play::Time {
struct TripState;
}

namespace Pylonar::Designs {
class Canvas;
}  // namespace Pylonar::Designs

namespace Pylonar::Play::Time {

class WorldArt {
 public:
  // Travelled legs in the light look and in the others, stops, the pin in the light look, the
  // pill's and card's text in the light look, legs and stops still ahead.
  // Trail in the dark looks is also the connecting scene's land, route and trail and the done
  // step markers; Stop the reached pins and the step in progress; Pin the medal's right ribbon;
  // Ahead the pending step markers.
  static constexpr uint32_t Trail = 0xFF2F9E7Au, TrailDark = 0xFF5FD3A4u, Stop = 0xFFF2A541u, Pin = 0xFFE4572Eu,
                            Ink = 0xFF1F2A37u, Ahead = 0xFF8A97A8u;
  // The land of the backdrops in the light look and the medal's left ribbon: the trip's colour
  // before its first lap (TripTables::NoLapColor).
  static constexpr uint32_t Land = 0xFF9AA4B2u;
  // The backdrops' land in the dark looks, the target pin while waiting, the halo behind the
  // vehicle and the scene's labels.
  static constexpr uint32_t DarkLand = 0xFF6F8196u, Waiting = 0xFF8A97A8u, Halo = 0xFFF4F7FBu, Label = 0xFFC9D3DFu;
  // The connecting scene's route from this PC to the target, and its loop.
  static constexpr QPointF RouteStart{30, 143.28}, RouteBend{110, 9.95}, RouteEnd{190, 143.28};
  static constexpr double SceneLoop = 3.6, ArriveAt = 2.6;

  static QPointF Project(const QRectF& box, double lat, double lon);
  // Whether a place lies in one of the land ellipses (longitudes compared modulo 360).
  static bool IsLand(double lat, double lon);
  static void DrawLand(Designs::Canvas& c, const QRectF& box, uint32_t colour, double opacity, double spacing, double radius);
  // Nothing for a city outside the trip's table.
  static void DrawLeg(Designs::Canvas& c, const QRectF& box, int from, int to, uint32_t colour, double width, bool dashed,
                      double fraction, double opacity);
  static QPointF Position(const QRectF& box, const Play::Time::TripState& s);
  static void DrawPin(Designs::Canvas& c, QPointF tip, double size, uint32_t colour, bool filled, double opacity);
  static void DrawModeIcon(Designs::Canvas& c, int mode, QPointF centre, double size, uint32_t colour, double opacity,
                           double angle);
  static void DrawCityStamp(Designs::Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity);
  static void DrawLapMedal(Designs::Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity);
  // A globe whose three meridians sweep with the phase.
  static void DrawGlobe(Designs::Canvas& c, QPointF centre, double radius, uint32_t colour, double phase, double opacity,
                        double lineWidth);

  // The world-trip design's hooks, for a trip state.
  static void DrawBackdrop(Designs::Canvas& c, QSizeF size, bool light);
  static void DrawMini(Designs::Canvas& c, QSizeF size, bool light);
  // The traveller flies from this PC to the target named `target` (a fallback text when empty)
  // every 3.6 s; a means of travel below 0 counts as the fifth, one beyond the table is not
  // drawn.
  static void DrawConnectScene(Designs::Canvas& c, double t, bool terminal, const Play::Time::TripState& s, const QString& target);
  static void DrawStepMark(Designs::Canvas& c, QPointF centre, int index, int current, double t);
  // The scene's route at u (0..1).
  static QPointF RouteAt(double u);
  // The title globe's colour: the lap colour, except in the dark looks before the first lap.
  static uint32_t GlobeColour(int64_t laps, bool light);
  static std::vector<QWidget*> TitleMarks(const Play::Time::TripState& s, bool light);
  // The design's row of the dispatcher, reading the trip through `state` on every paint.
  static Designs::DesignHooks Neighbours(std::function<Play::Time::TripState()> state);
};

}  // namespace Pylonar::Play::Time
