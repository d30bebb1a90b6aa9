/*
 * Paints a dotted world map and what lies on it, from fixed tables and plain geometry. Project
 * turns latitude and longitude into a point of the box; DrawLand runs the same mapping backwards
 * for each dot and asks IsLand, while DrawLeg and Position place their cities through it, so all
 * of them agree on one map. The icons are built once in a 24-unit grid and placed by a transform
 * when painted. Apart from that cache, calls depend on their arguments and the tables alone.
 */
#include "main/designs/art/trip_world_art.h"

#include <algorithm>
#include <cmath>

#include <QPainterPath>

#include "main/designs/art/canvas.h"
#include "main/play/time/trip.h"
#include "main/play/time/trip_views.h"

namespace Pylonar::Designs {

namespace {
using Play::Time::TripTables;

// Continents as boxes of latitude and longitude (south, north, west, east), coarse enough for
// a map of dots a few units apart.
struct LandBox {
  double s, n, w, e;
};
// Boxes may overlap, since one hit is enough for IsLand. None may run across longitude 180,
// because west has to be the smaller number; land on both sides of it needs two boxes.
constexpr LandBox Land[] = {
    {15, 72, -168, -55},  {7, 30, -117, -77},   {60, 83, -55, -20},  {-55, 12, -81, -35},  {36, 71, -10, 40},
    {50, 59, -8, 2},      {-35, 37, -17, 51},   {12, 30, 35, 60},    {5, 75, 40, 145},     {8, 30, 68, 90},
    {-10, 6, 95, 141},    {31, 45, 130, 145},   {-39, -11, 113, 154}, {-47, -34, 166, 178}, {63, 67, -24, -13},
    {-25, -12, 43, 50},   {5, 20, 120, 126},    {22, 25, 120, 122},
};

QPointF Point(int city, const QRectF& box) {
  // An index outside the table takes the first or last city instead of reading past the end.
  const auto& c = TripTables::Cities()[static_cast<size_t>(std::clamp(city, 0, TripTables::CityCount - 1))];
  return WorldArt::Project(box, c.Lat, c.Lon);
}

// The grid of the icons: 24 units, centre (12, 12).
struct Icon {
  // DrawModeIcon strokes the outline and fills the solid part; either may stay empty.
  QPainterPath outline, solid;
};

QPainterPath Circle(double x, double y, double r) {
  QPainterPath p;
  p.addEllipse(QPointF(x, y), r, r);
  return p;
}

QPainterPath RoundBox(double x, double y, double w, double h, double r) {
  QPainterPath p;
  p.addRoundedRect(QRectF(x, y, w, h), r, r);
  return p;
}

QPainterPath Lines(std::initializer_list<std::pair<QPointF, QPointF>> segments) {
  QPainterPath p;
  for (const auto& [a, b] : segments) {
    p.moveTo(a);
    p.lineTo(b);
  }
  return p;
}

QPainterPath Wheels(double y, double x1, double x2, double r) { return Circle(x1, y, r) + Circle(x2, y, r); }

QPainterPath Hull(double top, double left, double right) {
  QPainterPath p(QPointF(left, top));
  p.lineTo(right, top);
  p.lineTo(right - 3, top + 4);
  p.lineTo(left + 3, top + 4);
  p.closeSubpath();
  return p;
}

Icon IconOf(const std::string& id) {
  Icon i;
  if (id == "walk") {
    i.solid = Circle(12, 4.5, 2.2);
    i.outline = Lines({{{12, 8}, {12, 15}}, {{12, 15}, {8.5, 21}}, {{12, 15}, {15.5, 21}}, {{8, 11}, {16, 11}}});
  } else if (id == "bike") {
    i.outline = Wheels(16, 6, 18, 4) + Lines({{{6, 16}, {11, 9}}, {{11, 9}, {18, 16}}, {{11, 9}, {15, 9}}});
    i.solid = Circle(12, 15.5, 1.3);
  } else if (id == "canoe") {
    QPainterPath hull(QPointF(2, 14));
    hull.quadTo(12, 21, 22, 14);
    hull.closeSubpath();
    i.solid = hull;
    i.outline = Lines({{{15, 4}, {9, 19}}});
  } else if (id == "sail" || id == "ferry") {
    i.solid = Hull(16, 3, 21);
    if (id == "sail") {
      QPainterPath sail(QPointF(12, 3));
      sail.lineTo(19, 14);
      sail.lineTo(12, 14);
      sail.closeSubpath();
      i.solid += sail;
      i.outline = Lines({{{12, 3}, {12, 16}}});
    } else {
      i.outline = RoundBox(7, 9, 10, 7, 1.5) + Lines({{{10, 9}, {10, 5}}});
    }
  } else if (id == "horse" || id == "camel") {
    QPainterPath body;
    body.addEllipse(QRectF(5, 8, 12, 7));
    if (id == "camel") body.addEllipse(QRectF(8, 5, 6, 5));
    i.solid = body;
    i.outline = Lines({{{7, 14}, {7, 21}}, {{15, 14}, {15, 21}}, {{16, 10}, {20, 5}}, {{20, 5}, {22, 7}}});
  } else if (id == "bus" || id == "car" || id == "train" || id == "express") {
    const bool car = id == "car";
    // Both bodies end at 16 (10 + 6 or 5 + 11), so the same wheels, reaching from 15.8 to 20.2,
    // fit under either.
    const double top = car ? 10 : 5, h = car ? 6 : 11;
    QPainterPath shell = RoundBox(3, top, 18, h, id == "express" ? 5 : 2);
    // Adding paths unites their areas, so the cabin, which dips one unit into the body, leaves no
    // line across the car when stroked.
    if (car) shell += RoundBox(7, 6, 10, 5, 2);
    i.outline = shell;
    i.solid = Wheels(18, 7.5, 16.5, 2.2);
    if (!car) i.solid += RoundBox(5.5, top + 2, 13, 3, 0.8);
  } else if (id == "balloon") {
    i.solid = Circle(12, 9, 7);
    i.outline = Lines({{{8, 15}, {10, 19}}, {{16, 15}, {14, 19}}}) + RoundBox(9.5, 19, 5, 3, 0.8);
  } else if (id == "airship") {
    QPainterPath body;
    body.addEllipse(QRectF(2, 5, 19, 9));
    i.solid = body;
    i.outline = RoundBox(9, 15, 6, 3, 1) + Lines({{{21, 9.5}, {23, 6}}, {{21, 9.5}, {23, 13}}});
  } else {  // the plane, and any id the table may gain
    QPainterPath wings(QPointF(12, 2));
    wings.lineTo(13.5, 9);
    wings.lineTo(22, 14);
    wings.lineTo(13.5, 13);
    wings.lineTo(13, 19);
    wings.lineTo(16, 22);
    wings.lineTo(8, 22);
    wings.lineTo(11, 19);
    wings.lineTo(10.5, 13);
    wings.lineTo(2, 14);
    wings.lineTo(10.5, 9);
    wings.closeSubpath();
    i.solid = wings;
  }
  return i;
}

const std::vector<Icon>& Icons() {
  // Built on the first call in the order of Modes(), so a mode's number is its index here.
  static const std::vector<Icon> icons = [] {
    std::vector<Icon> v;
    for (const auto& m : TripTables::Modes()) v.push_back(IconOf(m.Id));
    return v;
  }();
  return icons;
}
}  // namespace

QPointF WorldArt::Project(const QRectF& box, double lat, double lon) {
  // The 390 is the 30 degrees west of Greenwich at the left edge plus a full turn, which keeps
  // fmod's argument positive for western longitudes. Longitude 150 gives 540, then 180, the middle
  // of the box. Latitudes beyond 75 or −50 fall outside it.
  return {box.left() + std::fmod(lon + 390, 360) / 360 * box.width(), box.top() + (75 - lat) / 125 * box.height()};
}

bool WorldArt::IsLand(double lat, double lon) {
  for (const LandBox& b : Land)
    if (lat >= b.s && lat <= b.n && lon >= b.w && lon <= b.e) return true;
  return false;
}

void WorldArt::DrawLand(Canvas& c, const QRectF& box, uint32_t colour, double opacity, double spacing, double radius) {
  // Without a positive spacing the loops below would never end.
  if (spacing <= 0 || box.width() <= 0 || box.height() <= 0) return;
  const Brush dot = Brush::Solid(colour, opacity);
  for (double y = box.top() + spacing / 2; y < box.bottom(); y += spacing)
    for (double x = box.left() + spacing / 2; x < box.right(); x += spacing) {
      // The inverse of Project, so the two must change together. Three quarters across gives 240,
      // which becomes −120 to suit the land table.
      double lon = (x - box.left()) / box.width() * 360 - 30;
      if (lon >= 180) lon -= 360;
      const double lat = 75 - (y - box.top()) / box.height() * 125;
      if (IsLand(lat, lon)) c.Disc({x, y}, radius, dot);
    }
}

void WorldArt::DrawLeg(Canvas& c, const QRectF& box, int from, int to, uint32_t colour, double width, bool dashed,
                       double fraction, double opacity) {
  const QPointF a = Point(from, box);
  QPointF b = Point(to, box);
  // Ends more than half the width apart are nearer round the edge. In a box from 0 to 360, a leg
  // from 350 to 10 has its end moved to 370, outside the box on purpose.
  if (std::abs(b.x() - a.x()) > box.width() / 2) b.rx() += b.x() > a.x() ? -box.width() : box.width();
  const QPointF end = a + std::clamp(fraction, 0.0, 1.0) * (b - a);
  Pen pen = Pen::Of(colour, width, Pen::Cap::Round, opacity);
  if (dashed) pen.dashes = {1.6, 1.8};
  QPainterPath clip;
  clip.addRect(box);
  Pushed pushed(c);
  pushed.Clip(clip);
  c.Line(a, end, pen);
  // Once the line has left the box, a copy one width away shows the part that comes in at the
  // other edge: 350 to 370 is drawn again from −10 to 10, and the clip hides the rest.
  if (end.x() < box.left()) c.Line(a + QPointF(box.width(), 0), end + QPointF(box.width(), 0), pen);
  else if (end.x() > box.right()) c.Line(a - QPointF(box.width(), 0), end - QPointF(box.width(), 0), pen);
}

QPointF WorldArt::Position(const QRectF& box, const Play::Time::TripState& s) {
  const QPointF a = Point(Play::Time::TripViews::FromCity(s), box);
  QPointF b = Point(s.To(), box);
  // Has to choose the same way round as DrawLeg, or the traveller would leave the drawn line. The
  // point is then brought back into the box: 365 of 360 becomes 5.
  if (std::abs(b.x() - a.x()) > box.width() / 2) b.rx() += b.x() > a.x() ? -box.width() : box.width();
  QPointF p = a + Play::Time::TripViews::LegFraction(s) * (b - a);
  if (p.x() < box.left()) p.rx() += box.width();
  else if (p.x() > box.right()) p.rx() -= box.width();
  return p;
}

void WorldArt::DrawPin(Canvas& c, QPointF tip, double size, uint32_t colour, bool filled, double opacity) {
  const double k = size / 22;
  Pushed pushed(c);
  // Applied from the last step to the first: the tip at (12, 22) goes to the origin, is scaled
  // there and then moved, so the size never shifts the tip. The drop is 20 units tall; a size of
  // 44 paints it 40 high.
  pushed.Transform(QTransform().translate(tip.x(), tip.y()).scale(k, k).translate(-12, -22));
  QPainterPath drop(QPointF(12, 22));
  drop.cubicTo(9, 17, 5, 13, 5, 9);
  drop.cubicTo(5, 5, 8, 2, 12, 2);
  drop.cubicTo(16, 2, 19, 5, 19, 9);
  drop.cubicTo(19, 13, 15, 17, 12, 22);
  drop.closeSubpath();
  if (filled) {
    const Brush fill = Brush::Solid(colour, opacity);
    c.Path(drop, &fill);
    c.Disc({12, 9}, 2.6, Brush::Solid(0xFFFFFFFFu, opacity));
  } else {
    const Pen pen = Pen::Of(colour, 1.9, Pen::Cap::Round, opacity);
    c.Path(drop, nullptr, &pen);
  }
}

void WorldArt::DrawModeIcon(Canvas& c, int mode, QPointF centre, double size, uint32_t colour, double opacity,
                            double angle) {
  const auto& icons = Icons();
  // The mode table must have at least one entry, as the clamp's upper bound is the last index.
  const Icon& icon = icons[static_cast<size_t>(std::clamp(mode, 0, static_cast<int>(icons.size()) - 1))];
  Pushed pushed(c);
  // The grid's centre lies at the origin during scaling and turning, so the icon turns in place;
  // the angle is in degrees.
  pushed.Transform(QTransform().translate(centre.x(), centre.y()).rotate(angle).scale(size / 24, size / 24).translate(-12, -12));
  Pen pen = Pen::Of(colour, 1.9, Pen::Cap::Round, opacity);
  pen.join = Pen::Join::Round;
  const Brush fill = Brush::Solid(colour, opacity);
  if (!icon.outline.isEmpty()) c.Path(icon.outline, nullptr, &pen);
  if (!icon.solid.isEmpty()) c.Path(icon.solid, &fill);
}

void WorldArt::DrawCityStamp(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity) {
  Pen dashed = Pen::Of(colour, 2, Pen::Cap::Flat, opacity);
  dashed.dashes = {1.5, 1.25};
  // The stroke is 2 wide and reaches 1 beyond its line, so taking off 1.5 keeps the dashed ring
  // inside the radius.
  const double outer = radius - 1.5, inner = 0.68 * radius;
  c.Ellipse(QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer), nullptr, &dashed);
  const Pen ring = Pen::Of(colour, 1.4, Pen::Cap::Flat, opacity);
  c.Ellipse(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner), nullptr, &ring);
  // A radius of 50 puts the tip 21 below the centre and the drop's top about 18 above it, within
  // the inner ring at 34.
  DrawPin(c, {centre.x(), centre.y() + 0.42 * radius}, 0.85 * radius, colour, true, opacity);
}

void WorldArt::DrawLapMedal(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity) {
  const double x = centre.x(), y = centre.y(), r = radius;
  c.Polygon({{x - 0.45 * r, y - r}, {x - 0.1 * r, y - r}, {x + 0.15 * r, y - 0.2 * r}, {x - 0.2 * r, y - 0.2 * r}},
            Brush::Solid(Trail, opacity));
  c.Polygon({{x + 0.1 * r, y - r}, {x + 0.45 * r, y - r}, {x + 0.2 * r, y - 0.2 * r}, {x - 0.15 * r, y - 0.2 * r}},
            Brush::Solid(Pin, opacity));
  const double m = 0.55 * r;
  const Pen rim = Pen::Of(0xFFFFFFFFu, 0.08 * r, Pen::Cap::Flat, 0.6 * opacity);
  const Brush face = Brush::Solid(colour, opacity);
  // The disc hangs 0.4 r below the centre and, with half its rim, reaches down to 0.99 r, just
  // inside the radius.
  c.Ellipse(QRectF(x - m, y + 0.4 * r - m, 2 * m, 2 * m), &face, &rim);
}

}  // namespace Pylonar::Designs
