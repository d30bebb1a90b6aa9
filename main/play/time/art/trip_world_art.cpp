/*
 * Draws the trip's map and its small ornaments as vector shapes on a canvas, from constant tables
 * and the trip state passed in. Every map drawing goes through one longitude/latitude projection:
 * land dots invert it to ask whether a grid point is land, while legs, pins and the traveller's
 * position use it forwards and then correct for the seam at the left and right edges. The animated
 * scene derives everything from one time value folded into its loop, so no frame depends on the
 * one before. The last function packs these drawings into hooks that fetch the trip state when
 * called. The only thing kept between calls is the icon list, built on first use.
 */
#include "main/play/time/art/trip_world_art.h"

#include <algorithm>
#include <cmath>

#include <climits>
#include <numbers>

#include <QPainterPath>

#include "main/base/lang.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/session_glyph.h"
#include "main/designs/art/style_lines.h"
#include "main/play/time/art/trip_controls.h"
#include "main/play/time/trip.h"
#include "main/play/time/trip_views.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Play::Time {

using namespace Designs;

namespace {
using Play::Time::TripTables;

// The scene's labels at this PC and at a target without a name.
constexpr const char* HereText = "이 PC";
constexpr const char* TargetText = "접속할 컴퓨터";

// Land as ellipses in degrees: centre longitude and latitude, half-axes in longitude and in
// latitude.
struct LandOval {
  // The half-axes are divisors in the land test, so neither may be 0.
  double lon, lat, a, b;
};
// Overlaps are harmless and the order has no effect on the result, because one hit is enough. The
// dots sample this table on a grid, so a small oval can fall between two dots: on a map 900 wide
// with spacing 11 the dots stand 4.4 degrees apart, wider than an oval with a half-axis of 1.5.
constexpr LandOval LandOvals[] = {
    {-100, 48, 28, 14}, {-112, 35, 12, 10}, {-85, 36, 10, 9},  {-150, 63, 14, 6}, {-95, 62, 20, 10},
    {-42, 72, 10, 7},   {-92, 18, 7, 5},    {-60, -8, 14, 14}, {-65, -30, 8, 12}, {10, 48, 12, 7},
    {20, 61, 8, 7},     {-4, 40, 5, 4},     {-2, 54, 2.5, 4},  {15, 10, 22, 12},  {25, -12, 12, 14},
    {28, -28, 7, 5},    {45, 23, 7, 7},     {90, 55, 45, 13},  {100, 35, 25, 12}, {78, 22, 7, 10},
    {105, 15, 6, 8},    {138, 36, 2.5, 5},  {115, -3, 12, 3},  {134, -25, 16, 9},
    // Coasts, peninsulas and islands the trip stops at, so that every stop's pin stands on land.
    {127.8, 36.5, 1.8, 3}, {126.5, 33.4, 0.8, 0.5}, {121, 23.7, 1, 1.8},  {122, 12, 2, 6},
    {102.5, 4, 2, 4},      {54, 24, 3, 2},          {15, 27, 20, 6},      {33, 39.5, 7, 2.5},
    {22.5, 39, 2.5, 2.5},  {11, 56, 2.5, 1.5},      {-8, 39.5, 2, 2.5},   {-45, -15, 8, 10},
    {-77, 40, 5, 4},       {148, -31, 5, 6},        {-157.5, 21, 1.5, 1},
};

bool KnownCity(int city) { return city >= 0 && city < TripTables::CityCount; }

// Clamps a bad index to the first or last city instead of reading outside the table. A caller that
// must not draw the wrong city has to check with KnownCity first, as DrawLeg does.
QPointF Point(int city, const QRectF& box) {
  const auto& c = TripTables::Cities()[static_cast<size_t>(std::clamp(city, 0, TripTables::CityCount - 1))];
  return WorldArt::Project(box, c.Lat, c.Lon);
}

// The grid of the icons: 24 units, centre (12, 12).
struct Icon {
  // The outline is stroked and the solid part filled, both in the same colour. Either may stay
  // empty and is then skipped when drawn.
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

// Each pair starts its own subpath, so the segments need not touch one another.
QPainterPath Lines(std::initializer_list<std::pair<QPointF, QPointF>> segments) {
  QPainterPath p;
  for (const auto& [a, b] : segments) {
    p.moveTo(a);
    p.lineTo(b);
  }
  return p;
}

QPainterPath Wheels(double y, double x1, double x2, double r) { return Circle(x1, y, r) + Circle(x2, y, r); }

// A boat's hull 4 units deep whose bottom is 3 units shorter at each end, so right must exceed
// left by more than 6.
QPainterPath Hull(double top, double left, double right) {
  QPainterPath p(QPointF(left, top));
  p.lineTo(right, top);
  p.lineTo(right - 3, top + 4);
  p.lineTo(left + 3, top + 4);
  p.closeSubpath();
  return p;
}

// Chooses the shapes by the mode's id, not its place in the table, so reordering the table keeps
// each icon with its mode.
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
    // Both bodies end at y = 16 (10 + 6 for the car, 5 + 11 for the others), which lets them share
    // the wheels at y = 18 with radius 2.2.
    const double top = car ? 10 : 5, h = car ? 6 : 11;
    QPainterPath shell = RoundBox(3, top, 18, h, id == "express" ? 5 : 2);
    // Adding painter paths unites their areas, so the cabin, which overlaps the body between y =
    // 10 and 11, is stroked as one silhouette without a line across the join.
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

// Entry i belongs to mode i, since the list is filled in table order. It is built once, and later
// calls return the same vector.
const std::vector<Icon>& Icons() {
  static const std::vector<Icon> icons = [] {
    std::vector<Icon> v;
    for (const auto& m : TripTables::Modes()) v.push_back(IconOf(m.Id));
    return v;
  }();
  return icons;
}
}  // namespace

QPointF WorldArt::Project(const QRectF& box, double lat, double lon) {
  // The 390 is the 30 degrees of the left edge plus a full turn, which keeps the fmod argument
  // positive for longitudes above -390. Longitude 150 gives 540, then 180, so half the width.
  // Latitude is not clamped: above 75 or below -50 the point lies outside the box.
  return {box.left() + std::fmod(lon + 390, 360) / 360 * box.width(), box.top() + (75 - lat) / 125 * box.height()};
}

bool WorldArt::IsLand(double lat, double lon) {
  if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
  for (const LandOval& o : LandOvals) {
    // Folds the difference into -180..180. DrawLand asks for longitudes up to 330, so 205 against
    // the oval at -150 gives 355, then -5, and counts as near it.
    double d = std::fmod(lon - o.lon, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    const double x = d / o.a, y = (lat - o.lat) / o.b;
    if (x * x + y * y < 1) return true;
  }
  return false;
}

void WorldArt::DrawLand(Canvas& c, const QRectF& box, uint32_t colour, double opacity, double spacing, double radius) {
  // A spacing of 0 or less would keep the loops below from ever ending, and an empty box would
  // divide by zero.
  if (spacing <= 0 || box.width() <= 0 || box.height() <= 0) return;
  const Brush dot = Brush::Solid(colour, opacity);
  for (double y = box.top() + spacing / 2; y < box.bottom(); y += spacing)
    for (double x = box.left() + spacing / 2; x < box.right(); x += spacing) {
      // The inverse of Project: the left edge is -30 and the right edge 330. Both formulas must
      // change together, or the land shifts under the cities.
      const double lon = (x - box.left()) / box.width() * 360 - 30;
      const double lat = 75 - (y - box.top()) / box.height() * 125;
      if (IsLand(lat, lon)) c.Disc({x, y}, radius, dot);
    }
}

void WorldArt::DrawLeg(Canvas& c, const QRectF& box, int from, int to, uint32_t colour, double width, bool dashed,
                       double fraction, double opacity) {
  if (!KnownCity(from) || !KnownCity(to)) return;
  const QPointF a = Point(from, box);
  QPointF b = Point(to, box);
  // If the cities lie more than half a map apart, the target moves one map width to the other
  // side. In a box from 0 to 360, a leg from x = 20 to x = 340 gets its end at -20 and runs 40 to
  // the left instead of 320 to the right.
  if (std::abs(b.x() - a.x()) > box.width() / 2) b.rx() += b.x() > a.x() ? -box.width() : box.width();
  // The fraction applies after the shift, so a partly drawn leg also grows along the short way.
  const QPointF end = a + std::clamp(fraction, 0.0, 1.0) * (b - a);
  Pen pen = Pen::Of(colour, width, Pen::Cap::Round, opacity);
  if (dashed) pen.dashes = {1.6, 1.8};
  QPainterPath clip;
  clip.addRect(box);
  Pushed pushed(c);
  pushed.Clip(clip);
  c.Line(a, end, pen);
  // Repeats the whole line one map width over, so that the part beyond one edge appears at the
  // other; the clip hides the rest. In the example above the copy runs from 380 to 340. The test
  // looks at the drawn end, so a partial leg that has not reached the edge is drawn once.
  if (end.x() < box.left()) c.Line(a + QPointF(box.width(), 0), end + QPointF(box.width(), 0), pen);
  else if (end.x() > box.right()) c.Line(a - QPointF(box.width(), 0), end - QPointF(box.width(), 0), pen);
}

QPointF WorldArt::Position(const QRectF& box, const Play::Time::TripState& s) {
  const QPointF a = Point(Play::Time::TripViews::FromCity(s), box);
  QPointF b = Point(s.To(), box);
  // The same seam rule as in DrawLeg; the two must agree or the traveller leaves the drawn line.
  if (std::abs(b.x() - a.x()) > box.width() / 2) b.rx() += b.x() > a.x() ? -box.width() : box.width();
  QPointF p = a + Play::Time::TripViews::LegFraction(s) * (b - a);
  // One step back is enough, because the shifted target is at most half a map from the start.
  if (p.x() < box.left()) p.rx() += box.width();
  else if (p.x() > box.right()) p.rx() -= box.width();
  return p;
}

void WorldArt::DrawPin(Canvas& c, QPointF tip, double size, uint32_t colour, bool filled, double opacity) {
  const double k = size / 22;
  Pushed pushed(c);
  // The last call acts on the shape first: the drop's tip (12, 22) moves to the origin, is scaled
  // there and then lands on the requested tip. Scaling therefore never moves the tip.
  pushed.Transform(QTransform().translate(tip.x(), tip.y()).scale(k, k).translate(-12, -22));
  QPainterPath drop(QPointF(12, 22));
  drop.quadTo(5, 14, 5, 9);
  drop.quadTo(5, 2, 12, 2);
  drop.quadTo(19, 2, 19, 9);
  drop.quadTo(19, 14, 12, 22);
  drop.closeSubpath();
  if (filled) {
    const Brush fill = Brush::Solid(colour, opacity);
    c.Path(drop, &fill);
    c.Disc({12, 9}, 2.6, Brush::Solid(0xFFFFFFFFu, opacity));
  } else {
    const Pen pen = Pen::Of(colour, 2, Pen::Cap::Flat, opacity);
    c.Path(drop, nullptr, &pen);
  }
}

void WorldArt::DrawModeIcon(Canvas& c, int mode, QPointF centre, double size, uint32_t colour, double opacity,
                            double angle) {
  const auto& icons = Icons();
  // A mode outside the table shows the first or last icon, so callers that want nothing drawn must
  // check beforehand, as DrawConnectScene does.
  const Icon& icon = icons[static_cast<size_t>(std::clamp(mode, 0, static_cast<int>(icons.size()) - 1))];
  Pushed pushed(c);
  // The icon's centre goes to the origin before scaling and rotating, so the angle turns it about
  // its own middle.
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
  // The outer ring's pen is 2 wide, so pulling it in by 1.5 leaves its edge half a unit inside the
  // radius. With radius 20 the rings sit at 18.5 and 13.6, and the pin spans from about 7 above
  // the centre to 8.4 below.
  const double outer = radius - 1.5, inner = 0.68 * radius;
  c.Ellipse(QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer), nullptr, &dashed);
  const Pen ring = Pen::Of(colour, 1.4, Pen::Cap::Flat, opacity);
  c.Ellipse(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner), nullptr, &ring);
  DrawPin(c, {centre.x(), centre.y() + 0.42 * radius}, 0.85 * radius, colour, true, opacity);
}

void WorldArt::DrawLapMedal(Canvas& c, QPointF centre, double radius, uint32_t colour, double opacity) {
  const double cx = centre.x(), cy = centre.y(), x = radius;
  c.Polygon({{cx - 0.55 * x, cy - x}, {cx - 0.1 * x, cy - x}, {cx + 0.05 * x, cy - 0.2 * x}, {cx - 0.3 * x, cy - 0.2 * x}},
            Brush::Solid(Land, opacity));
  c.Polygon({{cx + 0.55 * x, cy - x}, {cx + 0.1 * x, cy - x}, {cx - 0.05 * x, cy - 0.2 * x}, {cx + 0.3 * x, cy - 0.2 * x}},
            Brush::Solid(Pin, opacity));
  const double r = 0.62 * x;
  // The disc's top is at 0.37 of the radius above the centre and the ribbons end at 0.2, so it
  // must be drawn after them to cover their ends.
  const QPointF disc(cx, cy + 0.25 * x);
  const Brush face = Brush::Solid(colour, opacity);
  const Pen rim = Pen::Of(0xFFFFFFFFu, 1.2, Pen::Cap::Flat, 0.35 * opacity);
  c.Ellipse(QRectF(disc.x() - r, disc.y() - r, 2 * r, 2 * r), &face, &rim);
  std::vector<QPointF> star;
  for (int i = 0; i < 10; ++i) {
    // Ten points 36 degrees apart alternate between the outer and inner radius. The quarter turn
    // subtracted puts the first tip at the top, since y grows downwards.
    const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2, d = (i % 2 == 0 ? 0.5 : 0.22) * r;
    star.push_back(disc + QPointF(std::cos(a) * d, std::sin(a) * d));
  }
  c.Polygon(star, Brush::Solid(0xFFFFFFFFu, 0.9 * opacity));
}

void WorldArt::DrawGlobe(Canvas& c, QPointF centre, double radius, uint32_t colour, double phase, double opacity,
                         double lineWidth) {
  const double cx = centre.x(), cy = centre.y(), r = radius;
  const Brush sea = Brush::Solid(colour, 0.12 * opacity);
  const Pen rim = Pen::Of(colour, lineWidth, Pen::Cap::Flat, opacity);
  c.Ellipse(QRectF(cx - r, cy - r, 2 * r, 2 * r), &sea, &rim);
  const Pen meridian = Pen::Of(colour, 0.8 * lineWidth, Pen::Cap::Flat, std::clamp(0.85 * opacity, 0.0, 1.0));
  for (int i = 0; i < 3; ++i) {
    // Each meridian is an ellipse whose half-width follows the cosine of its angle. At phase 0 and
    // radius 10 the widths are 10, 5 and 5, so one lies on the rim and two coincide. Those of half
    // a unit or less are skipped.
    const double w = std::abs(std::cos(1.047 * i + phase)) * r;
    if (w > 0.5) c.Ellipse(QRectF(cx - w, cy - r, 2 * w, 2 * r), nullptr, &meridian);
  }
  c.Line({cx - r, cy}, {cx + r, cy}, meridian);
  const Pen parallel = Pen::Of(colour, 0.7 * lineWidth, Pen::Cap::Flat, std::clamp(0.7 * opacity, 0.0, 1.0));
  for (double v : {-0.5, 0.5}) {
    // Half the chord at that height, about 0.866 of the radius, so the line ends on the rim.
    const double e = std::sqrt(1 - v * v) * r;
    c.Line({cx - e, cy + v * r}, {cx + e, cy + v * r}, parallel);
  }
}

// ---- The world-trip design ----

void WorldArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  // The map's height follows the width alone, so a taller area stays empty below it and a flatter
  // one gets dots past its bottom.
  DrawLand(c, QRectF(0, 0, size.width(), size.width() / 2), light ? Land : DarkLand, 0.09, 11, 1.4);
}

void WorldArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  const QRectF box(0, 0.1 * size.height(), size.width(), size.width() / 2);
  const uint32_t dots = light ? Land : DarkLand;
  DrawLand(c, box, dots, 0.28, 5, 1);
  // Draws the first six legs only; the modulo keeps the target index valid if the table holds just
  // six cities.
  for (int i = 0; i < 6; ++i) DrawLeg(c, box, i, (i + 1) % TripTables::CityCount, dots, 1.2, true, 1, 0.6);
  DrawPin(c, Point(0, box), 12, light ? Pin : Stop, true, 1);
}

QPointF WorldArt::RouteAt(double u) {
  const double v = 1 - u;
  // A quadratic Bézier curve: the bend pulls the route up but is not on it. At u = 0.5 the point
  // is (110, 76.6), while the bend is at y = 9.95.
  return v * v * RouteStart + 2 * v * u * RouteBend + u * u * RouteEnd;
}

void WorldArt::DrawConnectScene(Canvas& c, double t, bool terminal, const Play::Time::TripState& s,
                                const QString& target) {
  DrawLand(c, QRectF(0, 15.92, 220, 167.16), TrailDark, 0.18, 7, 1.1);
  // Folds any time into one loop, 0 to 3.6 s; a negative time counts back from the end, and one
  // that is not finite shows the start.
  double x = std::isfinite(t) ? std::fmod(t, SceneLoop) : 0;
  if (x < 0) x += SceneLoop;
  // The traveller starts fast and slows towards the target: at 1.3 s, half the travel time, o is
  // already 0.75. After arrival o stays 1.
  const double ease = 1 - std::min(1.0, x / ArriveAt), o = 1 - ease * ease;
  // The trail fades from 3.2 s to nothing at 3.6 s, so its dots do not vanish abruptly when the
  // loop restarts.
  const double m = x <= 3.2 ? 1 : 1 - (x - 3.2) / 0.4;

  Pen ahead = Pen::Of(TrailDark, 2, Pen::Cap::Round, 0.45);
  ahead.dashes = {1, 2};
  for (int i = 1; i <= 40; ++i)
    if (o < i / 40.0) c.Line(RouteAt((i - 1) / 40.0), RouteAt(i / 40.0), ahead);
  const Brush trail = Brush::Solid(TrailDark, std::clamp(0.9 * m, 0.0, 1.0));
  for (int j = 0; j <= 24 && j / 24.0 <= o; ++j) c.Disc(RouteAt(j / 24.0), 2.2, trail);

  DrawPin(c, RouteStart, 20, Stop, true, 1);
  // The fade is above one half until 3.4 s.
  const bool arrived = x >= ArriveAt && x < 3.4;
  // One hop of the target pin, 0 at 2.6 s, 7 high at 2.775 s and 0 again at 2.95 s, so it neither
  // starts nor ends with a jump.
  const double lift = x >= ArriveAt && x <= 2.95 ? 7 * std::sin(std::numbers::pi * (x - ArriveAt) / 0.35) : 0;
  DrawPin(c, RouteEnd - QPointF(0, lift), 20, arrived ? Stop : Waiting, arrived, 1);

  const int mode = s.Mode < 0 ? 4 : s.Mode;
  // The vehicle fades out over 0.3 s after arrival; past 2.9 s its opacity would be negative.
  if (mode < TripTables::ModeCount && x < 2.9) {
    const uint32_t colour =
        UI::Ui::ParseColour(TripTables::Modes()[static_cast<size_t>(mode)].Color).value_or(Ahead);
    const double e = x < ArriveAt ? 1 : 1 - (x - ArriveAt) / 0.3;
    const QPointF at = RouteAt(o);
    // The pale disc goes under the faint tint so that the route and trail do not show through
    // behind the icon.
    c.Disc(at, 15, Brush::Solid(Halo, e));
    c.Disc(at, 15, Brush::Solid(colour, 0.18 * e));
    DrawModeIcon(c, mode, at, 20, colour, e, 0);
  }

  auto label = [&c](const QString& text, QPointF p) {
    const TripText shown = TripText::Make(text, 11, 700, 80);
    // Keeps the label 2 units inside the 220 wide scene. A text 80 wide at the target would start
    // at 150 and is moved to 138; at the start point it moves from -10 to 2.
    const double left = std::clamp(p.x() - shown.width / 2, 2.0, 220 - shown.width - 2);
    c.Text(shown.text, shown.font, {left + shown.width / 2, p.y() + 4 + shown.height / 2}, Label, 80);
  };
  label(QString::fromStdString(Base::Lang::Tr(HereText)), RouteStart);
  label(target.isEmpty() ? QString::fromStdString(Base::Lang::Tr(TargetText)) : target, RouteEnd);

  SessionGlyph{{190, 95.28}, 13, QRectF(181, 87.28, 18, 12), 2, {185, 102.78}, {195, 102.78}, 2, 1.8}.Draw(
      c, terminal, arrived ? Stop : Label);
}

void WorldArt::DrawStepMark(Canvas& c, QPointF centre, int index, int current, double t) {
  const double x = centre.x(), y = centre.y();
  auto ring = [&c, centre](double r, const Pen& pen) { c.Ellipse(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), nullptr, &pen); };
  if (index < current) {
    ring(9, Pen::Of(TrailDark, 1.8));
    StyleLines::StrokeLine(c, {{x - 4.05, y}, {x - 0.9, y + 3.42}, {x + 4.5, y - 3.42}}, TrailDark, 1.8, 1);
  } else if (index == current) {
    // The ring and dot pulse together by 8 percent, the ring between 8.28 and 9.72, once every
    // 1.57 s or so.
    const double k = 1 + 0.08 * std::sin(4 * t);
    ring(9 * k, Pen::Of(Stop, 2.2));
    c.Disc(centre, 4.05 * k, Brush::Solid(Stop));
  } else {
    Pen dashed = Pen::Of(Ahead, 1.6, Pen::Cap::Flat, 0.8);
    dashed.dashes = {1.5, 1.5};
    ring(9, dashed);
  }
}

uint32_t WorldArt::GlobeColour(int64_t laps, bool light) {
  if (laps == 0 && !light) return TrailDark;
  // Limits the count before narrowing to int; otherwise 4294967296 laps would turn into 0 and take
  // the colour from before the first lap.
  const int n = static_cast<int>(std::clamp<int64_t>(laps, INT32_MIN, INT32_MAX));
  return UI::Ui::ParseColour(TripTables::LapColor(n)).value_or(Land);
}

std::vector<QWidget*> WorldArt::TitleMarks(const Play::Time::TripState& s, bool light) {
  const uint32_t colour = GlobeColour(s.Laps(), light);
  // The colour is captured by value when the widget is made, so a lap finished later shows only in
  // newly made marks. The radius plus half the line is 11.3, which fits the 24 wide widget.
  auto* globe = new Drawn({24, 24}, [colour](Canvas& c, QRectF) { DrawGlobe(c, {12, 12}, 10.5, colour, 0, 1, 1.6); });
  return {Drawn::Margined(globe, {10, 0, 0, 8})};
}

DesignHooks WorldArt::Neighbours(std::function<Play::Time::TripState()> state) {
  // The scene and title hooks each hold a copy of the state function, so whatever it refers to
  // must outlive the hooks. Designated initialisers must follow the order in which DesignHooks
  // declares its fields.
  return {.backdrop = DrawBackdrop,
          .mini = DrawMini,
          .scene = [state](Canvas& c, const UI::SceneArgs& a) {
            DrawConnectScene(c, a.t, a.terminal, state(), UI::ConnectCard::LastTitle());
          },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .titleMarks = [state] { return TitleMarks(state(), UI::Look::Current()->IsLight()); }};
}

}  // namespace Pylonar::Play::Time
