/*
 * Paints a ringed planet, a rocket and step markers from outlines and colours fixed here, scaled
 * to the caller's size. The step marker picks its picture by index and is built from the planet
 * and rocket painters. Apart from two rocket outlines kept after first use, nothing is remembered
 * between calls, so movement comes from the arguments.
 */
#include "main/designs/art/space_art.h"

#include <cmath>

namespace Pylonar::Designs {

namespace {
constexpr uint32_t PlanetA = 0xFFFFB36Bu, PlanetB = 0xFFE86A8Au, PlanetC = 0xFF8A6AE8u;
constexpr uint32_t Flame = 0xFFFFA63Du, Body = 0xFFF2F4F8u, Fins = 0xFFE8505Bu, Porthole = 0xFF6EC6FFu,
                   Rim = 0xFF3A4A6Au;
constexpr uint32_t EarthA = 0xFF4FA3F7u, EarthB = 0xFF2457C5u, Land = 0xFF5BD18Au, Moon = 0xFFE6E2D6u,
                   Crater = 0xFFB8B2A4u;

void Oval(Canvas& c, double x, double y, double a, double b, const Brush& fill, const Pen* pen = nullptr) {
  c.Ellipse({x - a, y - b, 2 * a, 2 * b}, &fill, pen);
}
}  // namespace

const QPainterPath& SpaceArt::RocketBody() {
  static const QPainterPath body = [] {
    QPainterPath p({12, 2});
    // The outline is symmetric about x = 12. The second curve climbs back from the tail, so its
    // control points mirror the first's in reverse order: 8.1 pairs with 15.9, 8.4 with 15.6.
    p.cubicTo({15.6, 5}, {15.9, 12}, {14.6, 17.6});
    p.lineTo(9.4, 17.6);
    p.cubicTo({8.1, 12}, {8.4, 5}, {12, 2});
    p.closeSubpath();
    return p;
  }();
  return body;
}

const QPainterPath& SpaceArt::RocketFins() {
  static const QPainterPath fins = [] {
    QPainterPath p;
    p.addPolygon(QPolygonF({QPointF(9.3, 12.6), QPointF(6, 18.8), QPointF(9.6, 17.4)}));
    p.closeSubpath();
    p.addPolygon(QPolygonF({QPointF(14.7, 12.6), QPointF(18, 18.8), QPointF(14.4, 17.4)}));
    p.closeSubpath();
    p.addRect(QRectF(10.4, 17.4, 3.2, 1.2));
    return p;
  }();
  return fins;
}

QPainterPath SpaceArt::HalfRing(QPointF c, double rx, double ry, bool clockwise) {
  QPainterPath p({c.x() - rx, c.y()});
  // Qt counts angles counter-clockwise from the right, so 180 is the left end, where the path
  // already stands, and a sweep of -180 passes over the top.
  p.arcTo(QRectF(c.x() - rx, c.y() - ry, 2 * rx, 2 * ry), 180, clockwise ? -180 : 180);
  return p;
}

// The order puts the ring around the planet: far half, disc over its middle, then near half across
// the disc. Both halves need the same tilt for their ends to meet. At size 17, k is 0.17 and the
// disc's radius 3.74.
void SpaceArt::DrawPlanet(Canvas& c, QPointF centre, double size, uint32_t ring, std::optional<uint32_t> body,
                          double opacity) {
  double k = size / 100;
  Pushed faded(c);
  faded.Opacity(opacity);
  Pen back = Pen::Of(ring, 4 * k, Pen::Cap::Flat, 0.8), front = Pen::Of(ring, 4 * k);
  {
    Pushed tilt(c);
    tilt.Rotation(centre, -18);
    c.Path(HalfRing(centre, 47 * k, 11 * k, true), nullptr, &back);
  }
  Brush fill = body ? Brush::Solid(*body) : Brush::Linear({0, 0}, {1, 1}, {{0, PlanetA}, {0.5, PlanetB}, {1, PlanetC}});
  c.Disc(centre, 22 * k, fill);
  Pushed tilt(c);
  tilt.Rotation(centre, -18);
  c.Path(HalfRing(centre, 47 * k, 11 * k, false), nullptr, &front);
}

void SpaceArt::DrawRocket(Canvas& c, QPointF centre, double size, double angle, double flame, double opacity) {
  // The step written last acts on a point first: centre the design space on 0, scale, turn, then
  // move into place. At size 24 and angle 90 the nose (12, 2) lands 10 units right of the centre.
  QTransform t;
  t.translate(centre.x(), centre.y());
  t.rotate(angle);
  t.scale(size / 24, size / 24);
  t.translate(-12, -12);
  Pushed placed(c);
  placed.Transform(t).Opacity(opacity);
  if (flame > 0) {
    QPainterPath f({10.4, 18.6});
    // A quadratic curve reaches halfway to its control point, so a full flame ends at 18.6 + 2.95
    // = 21.55.
    f.quadTo({12, 18.6 + 5.9 * flame}, {13.6, 18.6});
    f.closeSubpath();
    Brush b = Brush::Solid(Flame);
    c.Path(f, &b);
  }
  Brush body = Brush::Solid(Body), fins = Brush::Solid(Fins), port = Brush::Solid(Porthole);
  c.Path(RocketBody(), &body);
  c.Path(RocketFins(), &fins);
  Pen rim = Pen::Of(Rim, 0.8);
  c.Ellipse({12 - 2.3, 9 - 2.3, 4.6, 4.6}, &port, &rim);
}

void SpaceArt::DrawStepMark(Canvas& c, QPointF centre, int index, int current, uint32_t pending, double seconds) {
  double x = centre.x(), y = centre.y();
  bool reached = current >= index;
  if (index == 0) {
    if (!reached) {
      c.Disc(centre, 6, Brush::Solid(pending));
    } else {
      c.Disc(centre, 6, Brush::Linear({0, 0}, {1, 1}, {{0, EarthA}, {1, EarthB}}));
      Oval(c, x - 2.2, y - 1.5, 1.6, 1.5, Brush::Solid(Land, 0.85));
      Oval(c, x + 2.3, y + 2, 1.7, 1.2, Brush::Solid(Land, 0.85));
    }
  } else if (index == 1) {
    c.Disc(centre, 5.5, Brush::Solid(reached ? Moon : pending));
    Brush crater = reached ? Brush::Solid(Crater) : Brush::Solid(0xFF000000u, 0.15);
    c.Disc({x - 2.1, y - 1.4}, 1.4, crater);
    c.Disc({x + 1.8, y + 1.8}, 1, crater);
  } else if (reached) {
    DrawPlanet(c, centre, 17, ReachedRing, std::nullopt, 1);
  } else {
    DrawPlanet(c, centre, 17, pending, pending, 1);
  }
  if (index == current) {
    // The angle is in radians, so a lap takes about 2 seconds. At a = 0 the rocket is at the right
    // end moving down, hence the 180 added after converting to degrees.
    double a = 3.2 * seconds;
    DrawRocket(c, {x + 10 * std::cos(a), y + 6 * std::sin(a)}, 8, 57.3 * a + 180, 0.8, 1);
  }
}

}  // namespace Pylonar::Designs
