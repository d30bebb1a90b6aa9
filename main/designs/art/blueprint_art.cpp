/*
 * Draws a design in the manner of a technical drawing: a ruled grid with a title block, and a
 * monitor or terminal sketched in outline with dimension lines. Both sketches take their measures
 * from one Sketch value, so they share body and dimensions and can stand in for each other. The
 * connecting scene draws the chosen sketch faintly, then again in strong ink inside a clip that
 * widens with time, with a target mark riding on its edge. The same target serves the step marks
 * and the design tile. Nothing is kept between calls: time, look and place all come in as
 * arguments, except that TitleMarks reads the current look.
 */
#include "main/designs/art/blueprint_art.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainterPath>

#include "main/base/lang.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/style_lines.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {

namespace {
constexpr double Pi = 3.141592653589793;
constexpr uint32_t White = 0xFFFFFFFFu;
// The sketch of the connecting scene: its origin, scale and the pen's height on it.
constexpr double SketchX = 22, SketchY = 30, SketchScale = 176;

Pen PenOf(uint32_t colour, double opacity, double width, Pen::Cap cap = Pen::Cap::Flat,
          std::vector<double> dashes = {}) {
  Pen p = Pen::Of(colour, width, cap, opacity);
  p.dashes = std::move(dashes);
  return p;
}

// Strokes are left out when their pen has no thickness.
void Line(Canvas& c, QPointF a, QPointF b, const Pen& pen) {
  // In Qt a pen of width 0 still draws a line one pixel wide, so such a pen has to be stopped
  // here.
  if (pen.width > 0) c.Line(a, b, pen);
}
void Ring(Canvas& c, QPointF centre, double r, const Pen& pen) {
  if (pen.width > 0 && r > 0) c.Ellipse({centre.x() - r, centre.y() - r, 2 * r, 2 * r}, nullptr, &pen);
}

// A rotation by radians (clockwise on screen) about a point.
void PushTurn(Pushed& pushed, QPointF about, double radians) { pushed.Rotation(about, radians * 180 / Pi); }

QFont Typeface(int weight, double size) {
  QFont f(BlueprintArt::FontFamily);
  f.setWeight(QFont::Weight(weight));
  // QFont takes only pixel sizes above 0, so a size that rounds to 0 becomes 1.
  f.setPixelSize(std::max(1, int(std::lround(size))));
  return f;
}

// The body shared by both sketches, and its dimension lines.
struct Sketch {
  // Members are initialised in the order declared here, and L, x and y are worked out from s, so s
  // must stay ahead of them. At 62 percent s is 0.62, and the body starts 2.48 right of and 8.68
  // below the given corner and measures 49.6 by 28.52.
  double X, Y, s, L, x, y;
  uint32_t colour;
  double o;
  Sketch(double left, double top, double percent, uint32_t c, double opacity)
      : X(left), Y(top), s(percent / 100), L(1.4 * s), x(left + 4 * s), y(top + 14 * s), colour(c), o(opacity) {}
  Pen Body() const { return PenOf(colour, o, L); }
  void DrawBody(Canvas& c) const {
    Pen pen = Body();
    if (pen.width > 0) c.Rect({x, y, 80 * s, 46 * s}, 3 * s, nullptr, &pen);
  }
  void DrawDimensions(Canvas& c) const {
    // The width is marked 9 units above the body and, on the next line, the height 8 units to its
    // right. Both lines are fainter than the body.
    BlueprintArt::DimensionLine(c, {x, Y + 5 * s}, {x + 80 * s, Y + 5 * s}, colour, 0.8 * s, 0.85 * o);
    BlueprintArt::DimensionLine(c, {x + 88 * s, y}, {x + 88 * s, y + 46 * s}, colour, 0.8 * s, 0.85 * o);
  }
};

QString WidthLabel(bool terminal) {
  return terminal ? QString::fromStdString(Base::Lang::Tr("80열")) : QStringLiteral("1920 px");
}
QString HeightLabel(bool terminal) {
  return terminal ? QString::fromStdString(Base::Lang::Tr("24행")) : QStringLiteral("1080 px");
}
}  // namespace

QString BlueprintArt::TitleLabel(int index) {
  return index == 0 ? QStringLiteral("PYLONAR") : QString::fromStdString(Base::Lang::Tr("도면 1/1"));
}

void BlueprintArt::DrawGrid(Canvas& c, QSizeF size, bool light, double step, double opacity) {
  // Written as a negation so that NaN is refused along with zero and negative steps; with a step
  // of 0 the loops below would never end.
  if (!(step > 0) || opacity <= 0.01) return;
  const uint32_t colour = light ? InkLight : White;
  const Brush faint = Brush::Solid(colour, (light ? 0.07 : 0.06) * opacity);
  const Brush strong = Brush::Solid(colour, (light ? 0.14 : 0.12) * opacity);
  const double W = size.width(), H = size.height();
  // Each fifth line is stronger, counted from the left edge: with a step of 12 those at 0, 60 and
  // 120. The place is worked out from i each time, so rounding errors don't add up.
  for (int i = 0; i * step < W; ++i) c.Fill({i * step, 0, 1, H}, i % 5 == 0 ? strong : faint);
  for (int i = 0; i * step < H; ++i) c.Fill({0, i * step, W, 1}, i % 5 == 0 ? strong : faint);
}

void BlueprintArt::DrawTarget(Canvas& c, QPointF centre, double r, uint32_t colour, double o, bool dashed) {
  if (o <= 0.01) return;
  if (dashed) {
    // The dashed form is the ring alone; it returns before the centre disc and the ticks.
    Ring(c, centre, 0.85 * r, PenOf(colour, o, 0.2 * r, Pen::Cap::Flat, {1.75, 1.5}));
    return;
  }
  Ring(c, centre, 0.8 * r, PenOf(colour, o, 0.25 * r));
  c.Disc(centre, 0.28 * r, Brush::Solid(colour, o));
  const Pen tick = PenOf(colour, o, 0.25 * r, Pen::Cap::Round);
  // The ticks reach out to 1.5 × r, so the mark is larger than r suggests: with r = 7 they run
  // from 7.35 to 10.5 from the centre.
  for (QPointF d : {QPointF(0, -1), QPointF(0, 1), QPointF(-1, 0), QPointF(1, 0)})
    Line(c, centre + d * 1.05 * r, centre + d * 1.5 * r, tick);
}

void BlueprintArt::DimensionLine(Canvas& c, QPointF from, QPointF to, uint32_t colour, double w, double o) {
  if (o <= 0.01) return;
  const Pen pen = PenOf(colour, o, w);
  Line(c, from, to, pen);
  // The longer extent decides the direction; a line with equal extents is treated as upright.
  const bool across = std::abs(to.x() - from.x()) > std::abs(to.y() - from.y());
  const double t = 4 * w, u = 0.55 * t;
  // The sign turns each arrowhead's legs inwards along the line, so from must be the left or upper
  // end. At the other end the legs run back by t, which is four times the line width.
  for (auto [end, sign] : {std::pair{from, 1.0}, std::pair{to, -1.0}}) {
    const double x = end.x(), y = end.y();
    if (across) {
      Line(c, {x, y - t}, {x, y + t}, pen);
      Line(c, end, {x + sign * t, y - u}, pen);
      Line(c, end, {x + sign * t, y + u}, pen);
    } else {
      Line(c, {x - t, y}, {x + t, y}, pen);
      Line(c, end, {x - u, y + sign * t}, pen);
      Line(c, end, {x + u, y + sign * t}, pen);
    }
  }
}

void BlueprintArt::DrawMonitor(Canvas& c, double X, double Y, double percent, uint32_t colour, double o) {
  if (o <= 0.01) return;
  const Sketch k(X, Y, percent, colour, o);
  const double s = k.s, x = k.x, y = k.y;
  k.DrawBody(c);
  Pen screen = PenOf(colour, 0.55 * o, 0.8 * k.L);
  if (screen.width > 0) c.Rect({x + 5 * s, y + 5 * s, 70 * s, 36 * s}, 0, nullptr, &screen);
  // The middle and the lower edge of the body, from which the stand is measured: its legs spread
  // from 5 to 8 units either side over a drop of 12, onto a foot 40 units wide.
  const double m = x + 40 * s, B = y + 46 * s;
  Pen body = k.Body();
  if (body.width > 0)
    c.Path(StyleLines::PathOf({{m - 5 * s, B}, {m - 8 * s, B + 12 * s}, {m + 8 * s, B + 12 * s}, {m + 5 * s, B}}, false),
           nullptr, &body);
  Line(c, {m - 20 * s, B + 12 * s}, {m + 20 * s, B + 12 * s}, body);
  Ring(c, {m, y + 23 * s}, 11 * s, PenOf(colour, 0.5 * o, 0.8 * s, Pen::Cap::Flat, {2, 3}));
  k.DrawDimensions(c);
}

void BlueprintArt::DrawTerminal(Canvas& c, double X, double Y, double percent, uint32_t colour, double o) {
  if (o <= 0.01) return;
  const Sketch k(X, Y, percent, colour, o);
  const double s = k.s, x = k.x, y = k.y;
  k.DrawBody(c);
  Line(c, {x, y + 8 * s}, {x + 80 * s, y + 8 * s}, PenOf(colour, o, 0.8 * k.L));
  for (int i = 1; i <= 3; ++i) Ring(c, {x + 5 * i * s, y + 4 * s}, 1.6 * s, PenOf(colour, 0.8 * o, 0.8 * s));
  // The prompt and the dashed rows below it keep clear of the title bar, which takes the top 8
  // units of the body.
  auto [chevron, underscore] = StyleLines::PromptGlyph({x + 14 * s, y + 22 * s}, 14 * s);
  StyleLines::StrokeLine(c, chevron, colour, 1.2 * k.L, o);
  StyleLines::StrokeLine(c, underscore, colour, 1.2 * k.L, o);
  const Pen rows = PenOf(colour, 0.55 * o, 0.7 * k.L, Pen::Cap::Flat, {2, 1.5});
  Line(c, {x + 8 * s, y + 32 * s}, {x + 52 * s, y + 32 * s}, rows);
  Line(c, {x + 8 * s, y + 39 * s}, {x + 38 * s, y + 39 * s}, rows);
  k.DrawDimensions(c);
}

void BlueprintArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  DrawGrid(c, size, light, 12, 1);
  DrawTitleBlock(c, size, light, TitleLabel(0), TitleLabel(1));
}

void BlueprintArt::DrawTitleBlock(Canvas& c, QSizeF size, bool light, const QString& first, const QString& second) {
  const uint32_t ink = Ink(light);
  const QFont font = Typeface(600, 10);
  const QFontMetricsF m(font);
  const double w1 = m.horizontalAdvance(first), w2 = m.horizontalAdvance(second);
  // The block keeps its right edge 16 from the window's; longer labels widen it to the left.
  const double x = size.width() - 16 - (w1 + 16) - (w2 + 16), y = size.height() - 34;
  const Pen pen = PenOf(ink, 0.55, 1);
  c.Rect({x, y, w1 + w2 + 32, 20}, 0, nullptr, &pen);
  Line(c, {x + w1 + 16, y}, {x + w1 + 16, y + 20}, pen);
  // Text takes a plain colour and no brush, so the opacity is worked into the colour first.
  const uint32_t text = Brush::Solid(ink, 0.6).Effective();
  c.Text(first, font, {x + 8 + w1 / 2, y + 10}, text);
  // Text is placed by its centre: the divider is at w1 + 16, then come 8 of space and half the
  // label.
  c.Text(second, font, {x + w1 + 24 + w2 / 2, y + 10}, text);
}

void BlueprintArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  DrawGrid(c, size, light, 8, 1);
  DrawTarget(c, {0.7 * size.width(), 0.62 * size.height()}, 7, Ink(light), 0.9, false);
}

double BlueprintArt::Plotted(double t) {
  // One round lasts 3: the plot grows for 2.2 and then stays complete for 0.8. So t = 1.1 gives
  // 0.5, 2.5 gives 1 and 4.1 gives 0.5 again.
  double cycle = std::fmod(t, 3.0);
  // fmod keeps the sign of a negative time and gives NaN for an infinite one; the negated test
  // turns both into 0.
  if (!(cycle >= 0)) cycle = 0;
  return std::min(1.0, cycle / 2.2);
}

void BlueprintArt::DrawConnectScene(Canvas& c, double t, bool terminal) {
  auto device = [&](double o) {
    if (terminal) DrawTerminal(c, SketchX, SketchY, SketchScale, InkDark, o);
    else DrawMonitor(c, SketchX, SketchY, SketchScale, InkDark, o);
  };
  device(0.28);
  const double p = Plotted(t), edge = SketchX + SketchScale * p;
  {
    QPainterPath plotted;
    plotted.addRect(QRectF(0, 0, edge, 220));
    // The clip lasts as long as this object. The block ends it before the target is drawn, which
    // would otherwise lose its right half.
    Pushed clipped(c);
    clipped.Clip(plotted);
    device(0.95);
  }
  // The target is left out while the finished drawing is held.
  if (p < 1) DrawTarget(c, {edge, SketchY + 0.37 * SketchScale}, 7, PenColour, 1, false);
  const QFont font = Typeface(400, 9);
  c.Text(WidthLabel(terminal), font, {SketchX + 4 + 0.40 * SketchScale, SketchY - 6}, InkDark);
  const QPointF pivot(SketchX + 0.96 * SketchScale, SketchY + 0.37 * SketchScale);
  // The turn lasts to the end of the function, so anything drawn after this would be turned too.
  // In the turned frame 6 up is 6 to the left on screen, and the text reads from bottom to top.
  Pushed turned(c);
  PushTurn(turned, pivot, -Pi / 2);
  c.Text(HeightLabel(terminal), font, {pivot.x(), pivot.y() - 6}, InkDark);
}

void BlueprintArt::DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pending, double t) {
  if (step < current) {
    DrawTarget(c, centre, 6.5, InkDark, 1, false);
  } else if (step > current) {
    DrawTarget(c, centre, 6.5, pending, 1, true);
  } else {
    Pushed turned(c);
    // A quarter turn for each unit of t. The four ticks then fall on each other's places, so the
    // mark looks the same after each quarter. Its radius swings by 8 percent, between 5.98 and
    // 7.02.
    PushTurn(turned, centre, t * Pi / 2);
    DrawTarget(c, centre, 6.5 * (1 + 0.08 * std::sin(5 * t)), PenColour, 1, false);
  }
}

std::vector<QWidget*> BlueprintArt::TitleMarks() {
  const bool light = UI::Look::Current()->IsLight();
  // The name is taken with its alpha, which the plain form of name() would drop; the style sheet
  // uses it for both text and border.
  const QString ink = QColor::fromRgba(Ink(light)).name(QColor::HexArgb);
  auto* stamp = new QLabel(QString::fromLatin1(StampText));
  stamp->setObjectName("blueprintStamp");
  QFont font(QString::fromLatin1(FontFamily));
  font.setPixelSize(11);
  font.setWeight(QFont::Bold);
  stamp->setFont(font);
  stamp->setStyleSheet(QString("color: %1; border: 1.4px solid %1; padding: 0 5px; background: transparent;").arg(ink));
  // The look is captured by value and the stamp's colour is already fixed, so these marks keep the
  // look they were built in and must be built anew when it changes. At 62 percent the sketch needs
  // about 59 by 45, which fits the 70 by 56 given.
  auto* monitor = new Drawn({70, 56}, [light](Canvas& c, QRectF) { DrawMonitor(c, 0, 0, 62, Ink(light), 0.9); });
  return {Drawn::Margined(stamp, {8, 0, 0, 9}), Drawn::Margined(monitor, {16, 0, 0, 0})};
}

}  // namespace Pylonar::Designs
