/*
 * Translates the brushes and pens of the drawing model into Qt's and draws them with a QPainter.
 * Rectangles, ellipses and paths become a QPainterPath and meet in Draw, while lines, text and
 * images call the painter directly. Each push saves the painter's state and raises depth_, and Pop
 * undoes one push. The destructor unwinds what is left and then the constructor's own save.
 */
#include "main/designs/art/canvas.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>

namespace Pylonar::Designs {

namespace {
// Scales only the alpha and drops the fraction: 0xFF at opacity 0.5 gives 127. Without the clamp a
// larger opacity could push the alpha past its 8 bits.
uint32_t Times(uint32_t argb, double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  auto a = uint32_t(double(argb >> 24) * opacity);
  return (argb & 0x00FFFFFFu) | (a << 24);
}

QBrush ToQt(const Brush& b) {
  if (b.kind == Brush::Kind::Solid) return QBrush(QColor::fromRgba(b.Effective()));
  QGradientStops stops;
  // The brush's opacity goes into every stop, since a gradient does not use the brush's single
  // colour.
  for (const auto& [at, colour] : b.stops) stops.append({at, QColor::fromRgba(Times(colour, b.opacity))});
  if (b.kind == Brush::Kind::Linear) {
    QLinearGradient g(b.start, b.end);
    // In object mode 0 to 1 spans the bounds of the filled shape, so (0, 0) to (0, 1) runs from
    // its top to its bottom.
    g.setCoordinateMode(b.absolute ? QGradient::LogicalMode : QGradient::ObjectMode);
    g.setStops(stops);
    return QBrush(g);
  }
  // The origin is Qt's focal point. The geometry is always relative to the shape, so `absolute`
  // has no effect here and a circle stretches to an ellipse in an oblong shape.
  QRadialGradient g(b.centre, b.radius, b.origin);
  g.setCoordinateMode(QGradient::ObjectMode);
  g.setStops(stops);
  return QBrush(g);
}

QPen ToQt(const Pen& pen) {
  QPen q(QColor::fromRgba(pen.Effective()), pen.width);
  q.setCapStyle(pen.cap == Pen::Cap::Round ? Qt::RoundCap : pen.cap == Pen::Cap::Square ? Qt::SquareCap : Qt::FlatCap);
  q.setJoinStyle(pen.join == Pen::Join::Round ? Qt::RoundJoin : pen.join == Pen::Join::Bevel ? Qt::BevelJoin : Qt::MiterJoin);
  q.setMiterLimit(pen.miterLimit);
  // Qt also measures dashes in pen widths, so the numbers pass unchanged.
  if (!pen.dashes.empty()) q.setDashPattern(QList<qreal>(pen.dashes.begin(), pen.dashes.end()));
  return q;
}
}  // namespace

Brush Brush::Solid(uint32_t colour, double opacity) {
  Brush b;
  b.colour = colour;
  b.opacity = opacity;
  return b;
}

Brush Brush::Linear(QPointF start, QPointF end, std::vector<std::pair<double, uint32_t>> stops) {
  Brush b;
  b.kind = Kind::Linear;
  b.start = start;
  b.end = end;
  // Read before the move below empties the argument.
  if (!stops.empty()) b.colour = stops.front().second;
  b.stops = std::move(stops);
  return b;
}

Brush Brush::LinearAt(QPointF start, QPointF end, std::vector<std::pair<double, uint32_t>> stops) {
  Brush b = Linear(start, end, std::move(stops));
  b.absolute = true;
  return b;
}

Brush Brush::Vertical(std::vector<std::pair<double, uint32_t>> stops) { return Linear({0, 0}, {0, 1}, std::move(stops)); }

Brush Brush::Radial(std::vector<std::pair<double, uint32_t>> stops) {
  Brush b;
  b.kind = Kind::Radial;
  if (!stops.empty()) b.colour = stops.front().second;
  b.stops = std::move(stops);
  return b;
}

uint32_t Brush::Effective() const { return Times(colour, opacity); }

Pen Pen::Of(uint32_t colour, double width, Cap cap, double opacity) {
  Pen p;
  p.colour = colour;
  p.width = width;
  p.cap = cap;
  p.opacity = opacity;
  return p;
}

uint32_t Pen::Effective() const { return Times(colour, opacity); }

void Canvas::Polygon(const std::vector<QPointF>& points, const Brush& b) {
  // front() needs at least one point.
  if (points.empty()) return;
  QPainterPath path(points.front());
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
  path.closeSubpath();
  Path(path, &b);
}

void Canvas::PushRotation(QPointF about, double degrees) { PushTransform(Rotation(about, degrees)); }

// Qt applies the last call first: the point moves to the origin, the turn happens, and it moves
// back. Turning (20, 0) by 90 degrees about (10, 0) gives (10, 10).
QTransform Canvas::Rotation(QPointF about, double degrees) {
  QTransform t;
  t.translate(about.x(), about.y());
  t.rotate(degrees);
  t.translate(-about.x(), -about.y());
  return t;
}

PainterCanvas::PainterCanvas(QPainter& p) : p_(p) {
  // Saved before the hint is set, so the caller gets its own antialiasing setting back.
  p_.save();
  p_.setRenderHint(QPainter::Antialiasing);
}

PainterCanvas::~PainterCanvas() {
  while (depth_-- > 0) p_.restore();
  p_.restore();
}

// The stroke comes second so that the outline lies over the fill; a null fill or stroke is
// skipped.
void PainterCanvas::Draw(const QPainterPath& path, const Brush* fill, const Pen* stroke) {
  if (fill) p_.fillPath(path, ToQt(*fill));
  if (stroke) p_.strokePath(path, ToQt(*stroke));
}

void PainterCanvas::Rect(const QRectF& r, double radius, const Brush* fill, const Pen* stroke) {
  QPainterPath path;
  if (radius > 0) path.addRoundedRect(r, radius, radius);
  else path.addRect(r);
  Draw(path, fill, stroke);
}

void PainterCanvas::Ellipse(const QRectF& r, const Brush* fill, const Pen* stroke) {
  QPainterPath path;
  path.addEllipse(r);
  Draw(path, fill, stroke);
}

void PainterCanvas::Line(QPointF a, QPointF b, const Pen& pen) {
  p_.setPen(ToQt(pen));
  p_.drawLine(a, b);
}

void PainterCanvas::Path(const QPainterPath& path, const Brush* fill, const Pen* stroke) { Draw(path, fill, stroke); }

QString PainterCanvas::Elided(const QString& text, const QFont& font, double maxWidth) {
  if (maxWidth <= 0) return text;
  return QFontMetricsF(font).elidedText(text, Qt::ElideRight, maxWidth);
}

// The height is the font's and not that of the visible glyphs, so texts in one font share a
// baseline when centred at the same y.
QRectF PainterCanvas::BoxOf(const QString& text, const QFont& font, QPointF centre) {
  QFontMetricsF m(font);
  QRectF box(0, 0, m.horizontalAdvance(text), m.height());
  box.moveCenter(centre);
  return box;
}

void PainterCanvas::Text(const QString& text, const QFont& font, QPointF centre, uint32_t colour, double maxWidth) {
  if (text.isEmpty()) return;
  // Shortened before it is measured, so the visible text is what gets centred.
  QString shown = Elided(text, font, maxWidth);
  p_.setFont(font);
  p_.setPen(QColor::fromRgba(colour));
  p_.drawText(BoxOf(shown, font, centre), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void PainterCanvas::Image(const QImage& image, const QRectF& source, const QRectF& target) {
  if (image.isNull()) return;
  p_.save();
  p_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p_.drawImage(target, image, source);
  p_.restore();
}

void PainterCanvas::PushTransform(const QTransform& t) {
  p_.save();
  ++depth_;
  // Combining with the current transform lets nested pushes work in the coordinates of the outer
  // one.
  p_.setTransform(t, true);
}

void PainterCanvas::PushClip(const QPainterPath& clip) {
  p_.save();
  ++depth_;
  // A nested clip can only narrow the outer one.
  p_.setClipPath(clip, Qt::IntersectClip);
}

void PainterCanvas::PushOpacity(double opacity) {
  p_.save();
  ++depth_;
  // setOpacity replaces the old value, hence the product: 0.5 inside 0.5 draws at 0.25.
  p_.setOpacity(p_.opacity() * std::clamp(opacity, 0.0, 1.0));
}

void PainterCanvas::Pop() {
  // A surplus Pop must not use up the constructor's save, which the destructor restores.
  if (depth_ == 0) return;
  --depth_;
  p_.restore();
}

}  // namespace Pylonar::Designs
