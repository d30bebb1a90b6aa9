/*
 * Draws the post-themed artwork on a Canvas from the numbers passed in, keeping nothing between
 * calls but two shapes built on first use. Envelope, postcard and postmark scale their measures
 * from one width or radius, and the scene, the preview, the step markers and the title marks are
 * put together from them. Apart from the printed date, an animated picture depends only on its
 * arguments, so the same second gives the same frame. Turns and scalings are held by Pushed
 * objects and end with their scope.
 */
#include "main/designs/art/post_art.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/style_lines.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Designs {

namespace {
constexpr double Pi = 3.14159265358979323846;
constexpr const char* DateFormat = "yy.MM.dd";
constexpr uint32_t DarkBorder1 = 0xFFB0524Cu, DarkBorder2 = 0xFF4A6AA8u;

Pen PenOf(uint32_t colour, double opacity, double width, Pen::Cap cap, Pen::Join join) {
  Pen p = Pen::Of(colour, width, cap, opacity);
  p.join = join;
  return p;
}
}  // namespace

const QPainterPath& PostArt::Glyph() {
  static const QPainterPath glyph = [] {
    QPainterPath frame;
    // With the odd-even rule the inner rectangle becomes a hole, which leaves a frame 1.8 units
    // thick; the fold is then joined on as a V-shaped band.
    frame.setFillRule(Qt::OddEvenFill);
    frame.addRoundedRect(QRectF(2, 5, 20, 14), 2, 2);
    frame.addRect(QRectF(3.8, 6.8, 16.4, 10.4));
    QPainterPath fold;
    fold.addPolygon(QPolygonF({QPointF(3.8, 6.8), QPointF(12, 12.6), QPointF(20.2, 6.8), QPointF(20.2, 8.8),
                               QPointF(12, 14.6), QPointF(3.8, 8.8)}));
    fold.closeSubpath();
    return frame.united(fold);
  }();
  return glyph;
}

const std::vector<QPointF>& PostArt::FlightPath() {
  static const std::vector<QPointF> path = CurveOf({14, 155.22}, {60, 59.7}, {110, 189.05}, {150, 95.52}, 48);
  return path;
}

QString PostArt::TodayText() {
  return QDateTime::fromMSecsSinceEpoch(Sys::UnixMs()).toString(DateFormat);
}

QTransform PostArt::ScaleAbout(QPointF c, double f) {
  // Qt applies the last call to a point first: c moves to the origin, the scaling happens there,
  // and the first call moves it back. With c.x = 10 and f = 2, x = 12 becomes 14 while 10 stays
  // put.
  QTransform t;
  t.translate(c.x(), c.y());
  t.scale(f, f);
  t.translate(-c.x(), -c.y());
  return t;
}

double PostArt::EaseOut(double value, double start, double end) {
  // end must differ from start, because their difference is the divisor.
  double p = std::clamp((value - start) / (end - start), 0.0, 1.0);
  return 1 - std::pow(1 - p, 3);
}

std::vector<QPointF> PostArt::CurveOf(QPointF p0, QPointF p1, QPointF p2, QPointF p3, int count) {
  std::vector<QPointF> out;
  // A count below 1 would divide by zero or leave the result empty, so at least the two end points
  // are returned.
  count = std::max(1, count);
  for (int i = 0; i <= count; ++i) {
    double t = double(i) / count, u = 1 - t;
    out.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
  }
  return out;
}

void PostArt::DrawGlyph(Canvas& c, QPointF centre, double size, std::optional<uint32_t> colour, double opacity) {
  QTransform t;
  // The glyph is designed in a 24-unit square, so size 24 means scale 1 and the square's middle
  // lands on centre.
  t.translate(centre.x() - size / 2, centre.y() - size / 2);
  t.scale(size / 24, size / 24);
  Pushed placed(c);
  placed.Transform(t);
  Brush b = Brush::Solid(colour.value_or(Stripe1), opacity);
  c.Path(Glyph(), &b);
}

// a is the width, s the size of the seal (0 for none), f the flap from 0 closed to 1 open, and q
// the opacity. The body is drawn first so that the flap lies over it and the seal over the flap.
void PostArt::DrawEnvelope(Canvas& c, QPointF centre, double a, double angle, double s, double f, double q) {
  if (q <= 0.01) return;
  // The outline never gets thinner than 1: a width of 50 would give 0.7 and is raised, 100 gives
  // 1.4.
  double t = std::max(1.0, 0.014 * a);
  Pen outline = PenOf(Ink, q, t, Pen::Cap::Flat, Pen::Join::Round);
  Pushed turned(c);
  turned.Rotation(centre, angle);
  double h = 0.64 * a, x0 = centre.x() - a / 2, y0 = centre.y() - h / 2;
  Brush paper = Brush::Solid(Paper, q);
  c.Rect({x0, y0, a, h}, 0.03 * a, &paper, &outline);
  int i = 0;
  // Stripes are 0.06 a wide with equal gaps and start at 0.04 a, 0.16 a and so on to 0.88 a, which
  // makes eight in alternating colours.
  for (double x = x0 + 0.04 * a; x < x0 + 0.92 * a - 1e-9; x += 0.12 * a, ++i)
    c.Fill({x, y0 + 0.9 * h, 0.06 * a, 0.06 * h}, Brush::Solid(i % 2 ? Stripe2 : Stripe1, q));
  // The tip moves from 0.58 h below the top edge to 0.5 h above it. For h = 64 that is 37.12 below
  // when closed and 32 above when open.
  double tipY = y0 + 0.58 * h + (-0.5 * h - 0.58 * h) * f;
  QPainterPath flap({x0 + t / 2, y0 + 2 * t});
  flap.lineTo(centre.x(), tipY);
  flap.lineTo(x0 + a - t / 2, y0 + 2 * t);
  flap.closeSubpath();
  c.Path(flap, &paper, &outline);
  if (s > 0) {
    QPointF tip(centre.x(), tipY);
    c.Disc(tip, 0.1 * a * s, Brush::Solid(Stripe1, q));
    Pen seal = PenOf(SealInk, q, 0.022 * a * s, Pen::Cap::Flat, Pen::Join::Round);
    c.Path(StyleLines::PathOf(StyleLines::StemBowlMark(tip, 0.12 * a * s), true), nullptr, &seal);
  }
}

void PostArt::DrawPostcard(Canvas& c, QPointF centre, double a, double angle, double q) {
  if (q <= 0.01) return;
  double t = std::max(1.0, 0.014 * a);
  Pen line = PenOf(Ink, q, t, Pen::Cap::Round, Pen::Join::Miter), border = PenOf(Ink, q, t, Pen::Cap::Flat, Pen::Join::Miter);
  Pushed turned(c);
  turned.Rotation(centre, angle);
  double h = 0.64 * a, cx = centre.x(), x0 = cx - a / 2, y0 = centre.y() - h / 2;
  Brush paper = Brush::Solid(Paper, q);
  c.Rect({x0, y0, a, h}, 0.03 * a, &paper, &border);
  c.Line({cx + 0.04 * a, y0 + 0.16 * h}, {cx + 0.04 * a, y0 + 0.86 * h}, line);
  // Message lines on the left of the divider; the fourth stops earlier, like the end of a
  // paragraph.
  for (int i = 0; i < 4; ++i) {
    double y = y0 + (0.3 + 0.16 * i) * h;
    c.Line({x0 + 0.08 * a, y}, {cx - (i == 3 ? 0.16 : 0.04) * a, y}, line);
  }
  for (int j = 0; j < 3; ++j) {
    double y = y0 + (0.56 + 0.13 * j) * h;
    c.Line({cx + 0.12 * a, y}, {x0 + 0.92 * a, y}, line);
  }
  DrawGlyph(c, {x0 + 0.82 * a, y0 + 0.26 * h}, 0.32 * h, std::nullopt, q);
}

void PostArt::DrawPostmark(Canvas& c, QPointF centre, double r, uint32_t colour, const QString& caption,
                           const QString& date, double q, double angle, bool bars) {
  if (q <= 0.01) return;
  double ink = 0.9 * q, cx = centre.x(), cy = centre.y();
  Pushed turned(c);
  turned.Rotation(centre, angle);
  Pen outer = Pen::Of(colour, 0.055 * r, Pen::Cap::Flat, ink), inner = Pen::Of(colour, 0.025 * r, Pen::Cap::Flat, ink);
  c.Ellipse({cx - r, cy - r, 2 * r, 2 * r}, nullptr, &outer);
  c.Ellipse({cx - 0.78 * r, cy - 0.78 * r, 1.56 * r, 1.56 * r}, nullptr, &inner);
  if (bars) {
    Pen bar = Pen::Of(colour, 0.035 * r, Pen::Cap::Flat, ink);
    for (double o : {-0.25, 0.25}) c.Line({cx - 0.9 * r, cy + o * r}, {cx + 0.9 * r, cy + o * r}, bar);
  }
  // Text takes a colour but no opacity, so the ink's strength has to be in the colour itself.
  uint32_t textColour = Brush::Solid(colour, ink).Effective();
  if (!date.isEmpty()) {
    QFont f(DateFamily);
    // Qt accepts only pixel sizes above 0, hence the floor of 1 for tiny radii.
    f.setPixelSize(std::max(1, int(std::lround(0.36 * r))));
    f.setWeight(QFont::ExtraBold);
    c.Text(date, f, centre, textColour);
  }
  if (!caption.isEmpty()) {
    QFont f = UI::Ui::FontOf(0.2 * r, 700);
    // The width limit keeps a long caption near the ring: a radius of 20 allows 26, and longer
    // text is shortened with an ellipsis.
    c.Text(caption, f, {cx, cy - 0.52 * r}, textColour, std::max(1.0, 1.3 * r));
  }
}

void PostArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  double w = size.width(), h = size.height();
  if (!light)
    for (double x = 0; x < w; x += 9) c.Fill({x, 0, 3, h}, Brush::Solid(0xFFFFFFFFu, 0.015));
  double band = light ? 6 : 5, o = light ? 0.55 : 0.5;
  uint32_t first = light ? Stripe1 : DarkBorder1, second = light ? Stripe2 : DarkBorder2;
  // One period of 52 is a stripe of 18, a gap of 8, the second stripe of 18 and another gap of 8.
  for (double x = 0; x < w; x += 52) {
    c.Fill({x, 0, 18, band}, Brush::Solid(first, o));
    c.Fill({x + 26, 0, 18, band}, Brush::Solid(second, o));
  }
}

void PostArt::DrawMini(Canvas& c, QSizeF size, bool) {
  double w = size.width(), h = size.height();
  // The envelope is h / 2 wide and so 0.32 h high; taking off half of that and 5 more puts its
  // lower edge 5 above the bottom, before the turn of 6 degrees.
  DrawEnvelope(c, {w / 2, h - 0.16 * h - 5}, h / 2, 6, 1, 0, 1);
}

void PostArt::DrawConnectScene(Canvas& c, double s, bool terminal, const QString& caption) {
  // Wraps the time into a loop of 3.6 s: flight until 1.5, stamping until 2.0, rest, and a fade
  // from 3.3. At 3.45 the fade k is 0.5.
  double x = s - 3.6 * std::floor(s / 3.6);
  const auto& path = FlightPath();
  double k = x <= 3.3 ? 1 : 1 - (x - 3.3) / 0.3;
  Pen route = Pen::Of(Stripe2, 1.6, Pen::Cap::Round, 0.85 * k);
  route.dashes = {1.875, 3.125};
  c.Path(StyleLines::PathOf(path, false), nullptr, &route);
  double m = EaseOut(x, 0, 1.5);
  QPointF p = StyleLines::PartialLine(path, m).back();
  double heading = -14;
  // Near the end of the route the point ahead would coincide with p and give no direction, so a
  // fixed heading takes over.
  if (m < 0.99) {
    QPointF ahead = StyleLines::PartialLine(path, std::min(1.0, m + 0.02)).back();
    heading = std::atan2(ahead.y() - p.y(), ahead.x() - p.x()) * 180 / Pi;
  }
  double tilt = m < 1 ? heading * 0.5 - m * 14 : -14;
  if (terminal) DrawPostcard(c, p, 52 + 30 * m, tilt, k);
  else DrawEnvelope(c, p, 52 + 30 * m, tilt, 1, 0, k);
  if (x >= 1.5) {
    // The postmark shrinks from 1.6 to full size within a quarter second while its ink
    // strengthens, then shakes by up to 5 percent, dying out at 2.0 s.
    double a = std::clamp((x - 1.5) / 0.25, 0.0, 1.0);
    double scale = 1.6 - 0.6 * a;
    if (a >= 1) {
      double b = std::clamp((x - 1.75) / 0.25, 0.0, 1.0);
      scale += std::sin((x - 1.75) * 20) * 0.05 * (1 - b);
    }
    QPointF at(p.x() + 26, p.y() + 22);
    Pushed scaled(c);
    scaled.Transform(ScaleAbout(at, scale));
    DrawPostmark(c, at, 30, Stripe1, caption.isEmpty() ? QString(Caption) : caption, TodayText(), (0.3 + 0.7 * a) * k,
                 -12, true);
  }
}

void PostArt::DrawStepMark(Canvas& c, QPointF centre, int index, int current, double s) {
  uint32_t done = MarkColour(false);
  if (index < current) {
    DrawPostmark(c, centre, 9, done, {}, {}, 1, -12, true);
  } else if (index == current) {
    // The radius swings between 8.28 and 9.72, one pulse taking about 1.57 s.
    DrawPostmark(c, centre, 9 * (1 + 0.08 * std::sin(4 * s)), Stripe1, {}, {}, 1, -12, true);
  } else {
    Pen dashed = Pen::Of(done, 1.2, Pen::Cap::Flat, 0.45);
    // Dash lengths count in pen widths, so dividing by 1.2 gives dashes and gaps of 2.5 units.
    dashed.dashes = {2.5 / 1.2, 2.5 / 1.2};
    c.Ellipse({centre.x() - 7.65, centre.y() - 7.65, 15.3, 15.3}, nullptr, &dashed);
  }
}

std::vector<QWidget*> PostArt::TitleMarks() {
  auto* glyph = new Drawn({24, 24}, [](Canvas& c, QRectF) { DrawGlyph(c, {12, 12}, 24, std::nullopt, 1); });
  bool light = UI::Look::Current()->IsLight();
  QString date = TodayText();
  // The drawing function runs after this one has returned, so theme and date are captured by
  // value; both stay as they were when the marks were made.
  auto* stamp = new Drawn({118, 70}, [light, date](Canvas& c, QRectF) {
    DrawEnvelope(c, {66, 39}, 96, 6, 1, 0, 1);
    DrawPostmark(c, {26, 24}, 23, MarkColour(light), Caption, date, 1, -12, true);
  });
  return {Drawn::Margined(glyph, {10, 0, 0, 8}), Drawn::Margined(stamp, {16, 0, 0, 0})};
}

}  // namespace Pylonar::Designs
