// The drawing surface of the design painters: filled and stroked rectangles (with corner
// radii), ellipses, lines, paths and pictures, with solid, linear and radial brushes whose geometry is
// relative to the filled shape's bounds, pens with caps, joins, miter limit and dashes, and a
// stack of transforms, clips and opacities. PainterCanvas draws on a QPainter; the tests give
// painters a recording canvas instead.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QPointF>
#include <QRectF>
#include <QTransform>

class QPainter;

namespace Pylonar::Designs {

struct Brush {
  enum class Kind { Solid, Linear, Radial };
  Kind kind = Kind::Solid;
  uint32_t colour = 0xFF000000u;  // ARGB; the first stop's colour for gradients
  double opacity = 1;             // clamped to 0..1 when drawn
  std::vector<std::pair<double, uint32_t>> stops;
  // Relative to the shape's bounds: the linear gradient's ends, the radial one's centre,
  // origin and radius.
  QPointF start{0, 0}, end{0, 1};
  QPointF centre{0.5, 0.5}, origin{0.5, 0.5};
  double radius = 0.5;
  // The gradient's geometry is in canvas coordinates instead of relative to the shape.
  bool absolute = false;

  static Brush Solid(uint32_t colour, double opacity = 1);
  static Brush Linear(QPointF start, QPointF end, std::vector<std::pair<double, uint32_t>> stops);
  static Brush Vertical(std::vector<std::pair<double, uint32_t>> stops);
  static Brush Radial(std::vector<std::pair<double, uint32_t>> stops);
  // A linear gradient between two points of the canvas, whatever the shape it fills.
  static Brush LinearAt(QPointF start, QPointF end, std::vector<std::pair<double, uint32_t>> stops);
  // The colour as drawn, alpha times opacity (solid brushes).
  uint32_t Effective() const;
};

struct Pen {
  enum class Cap { Flat, Round, Square };
  enum class Join { Miter, Round, Bevel };
  uint32_t colour = 0xFF000000u;
  double opacity = 1;
  double width = 1;
  Cap cap = Cap::Flat;
  Join join = Join::Miter;
  double miterLimit = 10;
  std::vector<double> dashes;  // in multiples of the width; empty: solid

  static Pen Of(uint32_t colour, double width, Cap cap = Cap::Flat, double opacity = 1);
  uint32_t Effective() const;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void Rect(const QRectF& r, double radius, const Brush* fill, const Pen* stroke = nullptr) = 0;
  virtual void Ellipse(const QRectF& r, const Brush* fill, const Pen* stroke = nullptr) = 0;
  virtual void Line(QPointF a, QPointF b, const Pen& pen) = 0;
  virtual void Path(const QPainterPath& path, const Brush* fill, const Pen* stroke = nullptr) = 0;
  // One line of text centred on `centre`, cut with an ellipsis to maxWidth when that is above 0.
  virtual void Text(const QString& text, const QFont& font, QPointF centre, uint32_t colour, double maxWidth = 0) = 0;
  // The source rectangle of the image stretched into the target without smoothing, so pixel
  // art keeps hard edges.
  virtual void Image(const QImage& image, const QRectF& source, const QRectF& target) = 0;
  virtual void PushTransform(const QTransform& t) = 0;
  virtual void PushClip(const QPainterPath& clip) = 0;
  virtual void PushOpacity(double opacity) = 0;
  virtual void Pop() = 0;

  // Shorthands.
  void Fill(const QRectF& r, const Brush& b, double radius = 0) { Rect(r, radius, &b); }
  void Disc(QPointF c, double r, const Brush& b) { Ellipse(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), &b); }
  void Polygon(const std::vector<QPointF>& points, const Brush& b);
  // A rotation by degrees (clockwise on screen) about a point.
  void PushRotation(QPointF about, double degrees);
  static QTransform Rotation(QPointF about, double degrees);
};

// Pops what it pushed when it goes out of scope, also when a painter throws.
class Pushed {
 public:
  explicit Pushed(Canvas& c) : c_(c) {}
  ~Pushed() {
    while (n_-- > 0) c_.Pop();
  }
  Pushed(const Pushed&) = delete;
  Pushed& operator=(const Pushed&) = delete;
  Pushed& Transform(const QTransform& t) { return c_.PushTransform(t), ++n_, *this; }
  Pushed& Rotation(QPointF about, double degrees) { return c_.PushRotation(about, degrees), ++n_, *this; }
  Pushed& Clip(const QPainterPath& p) { return c_.PushClip(p), ++n_, *this; }
  Pushed& Opacity(double o) { return c_.PushOpacity(o), ++n_, *this; }

 private:
  Canvas& c_;
  int n_ = 0;
};

class PainterCanvas final : public Canvas {
 public:
  // Turns antialiasing on; the painter's state is restored by the destructor.
  explicit PainterCanvas(QPainter& p);
  ~PainterCanvas() override;
  void Rect(const QRectF& r, double radius, const Brush* fill, const Pen* stroke) override;
  void Ellipse(const QRectF& r, const Brush* fill, const Pen* stroke) override;
  void Line(QPointF a, QPointF b, const Pen& pen) override;
  void Path(const QPainterPath& path, const Brush* fill, const Pen* stroke) override;
  void Text(const QString& text, const QFont& font, QPointF centre, uint32_t colour, double maxWidth) override;
  void Image(const QImage& image, const QRectF& source, const QRectF& target) override;
  void PushTransform(const QTransform& t) override;
  void PushClip(const QPainterPath& clip) override;
  void PushOpacity(double opacity) override;
  void Pop() override;
  // The text as Text draws it, and its box centred on a point.
  static QString Elided(const QString& text, const QFont& font, double maxWidth);
  static QRectF BoxOf(const QString& text, const QFont& font, QPointF centre);

 private:
  void Draw(const QPainterPath& path, const Brush* fill, const Pen* stroke);
  QPainter& p_;
  int depth_ = 0;
};

}  // namespace Pylonar::Designs
