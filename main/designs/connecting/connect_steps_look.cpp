/*
 * Paints a connection's steps as finished, current or pending (an index below, equal to or above
 * current_) in one of six layouts. The constructor picks the layout from the design once and fixes
 * the height to match; paintEvent then sends each repaint to that layout's drawing method. SetStep
 * moves the current step and restarts its age, and the drawings derive their motion from the
 * control's age, the step's age and the current index. Only the yarn track and the two bars carry
 * a smoothed progress from one paint to the next.
 */
#include "main/designs/connecting/connect_steps_look.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "main/designs/connecting/connect_art.h"
#include "main/designs/connecting/designs.h"
#include "main/designs/connecting/paint_util.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using namespace Paint;

const QColor ConnectStepsLook::Bright = QColor::fromRgba(0xFFFFFFFFu);
const QColor ConnectStepsLook::Muted = QColor::fromRgba(0xFFA9B1C3u);
const QColor ConnectStepsLook::Dim = QColor::fromRgba(0x55FFFFFFu);

namespace {
constexpr int FrameMs = 33;
// The typed line's family and fixed texts.
const char* const LineFamily = "DejaVu Sans Mono";
const char* const Prompt = "$ ";
const char* const Leading = "connect ";
const char* const DoneMark = " \u2713 ";
const char* const Caret = "\u258C";
const char* const Separator = " \u203A ";
const char* const Closing = "";
// The yarn track's mark after a finished step.
const char* const YarnDone = " \u2713";
// The route design's route colour.
constexpr uint32_t RouteColour = 0xFFF2C14Eu;
const QColor Pink = QColor::fromRgba(0xFFFF5CA8u);

// Besides the designs named here, the current art decides what it covers. The answer is taken when
// the control is built, so a later change of art does not alter the layout or height.
bool IsStyleArtFamily(const std::string& d) {
  auto& art = ConnectArt::Current();
  using namespace Designs;
  return art.HasStyleArt(d) || art.SeasonCovers(d) || Is(d, Bounce) || Is(d, Arc) || Is(d, Sprite) ||
         Is(d, Chevron) || Is(d, Seasonal) || Is(d, Route);
}

// Turns the offset (a, b) by deg about c, clockwise on screen because y grows downwards. With deg
// 90, (0, -7) becomes (7, 0): a tip that pointed up points right.
QPointF Rot(QPointF c, double deg, double a, double b) {
  double th = deg * Pi / 180;
  return {c.x() + a * std::cos(th) - b * std::sin(th), c.y() + a * std::sin(th) + b * std::cos(th)};
}

QPainterPath RoundedOutline(QRectF r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}
}  // namespace

// stepStarted_ copies created_, so created_ must stay declared before it; both ages then start
// from the same tick.
ConnectStepsLook::ConnectStepsLook(std::optional<std::string> design, std::vector<QString> labels, QColor accent,
                                   QWidget* parent)
    : Animated(FrameMs, parent),
      design_(design.value_or("")),
      hasDesign_(design.has_value()),
      labels_(std::move(labels)),
      accent_(accent),
      kind_(KindOf(design)),
      created_(Sys::TickMs()),
      stepStarted_(created_) {
  setFixedHeight(HeightOf(kind_));
}

// Yarn is asked for first, so it keeps its own track even when the art would also claim it. A
// design that no test matches gets the row, as does no design.
ConnectStepsLook::Kind ConnectStepsLook::KindOf(const std::optional<std::string>& design) {
  if (!design) return Kind::Row;
  const std::string& d = *design;
  if (Designs::Is(d, Designs::Yarn)) return Kind::Yarn;
  if (IsStyleArtFamily(d)) return Kind::ArtRow;
  if (Designs::Is(d, Designs::Liquid)) return Kind::Liquid;
  if (Designs::Is(d, Designs::Comet)) return Kind::Comet;
  if (Designs::Is(d, Designs::TypedLine)) return Kind::TypedLine;
  return Kind::Row;
}

int ConnectStepsLook::HeightOf(Kind kind) {
  switch (kind) {
    case Kind::ArtRow:
    case Kind::Yarn: return 58;
    case Kind::Liquid: return 42;
    case Kind::Comet: return 36;
    case Kind::TypedLine: return 24;
    case Kind::Row: break;
  }
  return 30;
}

bool ConnectStepsLook::Is(const char* id) const { return hasDesign_ && design_ == id; }

// Setting the same step again leaves its age alone, so repeated calls do not restart the typing or
// tracing. The index is not checked: one past the last label gives each label the finished look, a
// negative one the pending look.
void ConnectStepsLook::SetStep(int index) {
  if (index == current_) return;
  current_ = index;
  stepStarted_ = Sys::TickMs();
  update();
}

// Loops that should run on through a change of step use Age; drawings that begin anew with the
// step, such as the typed label, use StepAge.
double ConnectStepsLook::Age() const { return double(Sys::TickMs() - created_) / 1000.0; }
double ConnectStepsLook::StepAge() const { return double(Sys::TickMs() - stepStarted_) / 1000.0; }

// With three steps the targets are 1/6, 1/2 and 1. The first two lie under the centres of their
// labels, which DrawBarLabels spaces evenly; the last step fills the bar. No steps count as full,
// which also avoids dividing by zero.
double ConnectStepsLook::BarTarget(int current, int n) {
  if (n <= 0) return 1;
  return current < n - 1 ? (current + 0.5) / n : 1.0;
}

// Closes part of the gap to the target by elapsed time, not by number of paints: at a rate of 4 a
// 33 ms frame covers 0.132 of what is left. The first call starts at the target, and the cap of 1
// keeps a long pause between paints from overshooting it.
double ConnectStepsLook::BarSmoothed(int n) {
  double target = BarTarget(current_, n);
  int64_t now = Sys::TickMs();
  if (BarProgress < 0) {
    BarProgress = target;
  } else {
    double dt = double(now - BarTick) / 1000.0;
    double rate = current_ < n - 1 ? 4.0 : 1.2;
    BarProgress += std::min(1.0, rate * dt) * (target - BarProgress);
  }
  BarTick = now;
  return BarProgress;
}

// Steps sit at equal fractions of the track, and the ball creeps on by 0.06 of a step per second,
// up to 0.3 after 5 s. Index 1 of three steps at 2 s gives (1 + 0.12) / 2 = 0.56. The clamp holds
// the last step at 1.
double ConnectStepsLook::YarnTarget(int current, int n, double stepAge) {
  if (n <= 1) return 1;
  return std::clamp((current + std::min(0.3, 0.06 * stepAge)) / double(n - 1), 0.0, 1.0);
}

// One character each 40 ms, the first at once: at 0.1 s floor(2.5) + 1 = 3 characters. The minimum
// stops at the label's end and gives 0 for an empty label.
int ConnectStepsLook::TypedCount(int length, double stepAge) {
  return std::min(length, int(std::floor(stepAge / 0.04)) + 1);
}

double ConnectStepsLook::CaretOpacity(int typed, int length, double age) {
  if (typed < length) return 1;
  return Mod(age, 1.0) < 0.55 ? 1 : 0;
}

ConnectStepsLook::Text ConnectStepsLook::MakeText(const QString& text, QColor colour, bool bold, double size,
                                                  const QString& family, double opacity) const {
  Text t;
  t.text = text;
  t.colour = Faded(colour, opacity);
  if (family.isEmpty()) {
    t.font = Ui::FontOf(size, bold ? 700 : 600);
  } else {
    t.font = QFont(family);
    t.font.setPixelSize(std::max(1, int(size + 0.5)));
    t.font.setWeight(bold ? QFont::Bold : QFont::DemiBold);
  }
  // width leaves out trailing spaces so that a label centres on its visible part; advance keeps
  // them so that the typed line's segments follow one another at the right distance.
  QFontMetricsF fm(t.font);
  QString trimmed = text;
  while (!trimmed.isEmpty() && trimmed.back().isSpace()) trimmed.chop(1);
  t.width = fm.horizontalAdvance(trimmed);
  t.advance = fm.horizontalAdvance(text);
  t.height = fm.height();
  t.ascent = fm.ascent();
  return t;
}

// y is the top of the text, while drawText wants the baseline, hence the ascent. A fully
// transparent text, such as the caret when it is off, is skipped.
void ConnectStepsLook::Draw(QPainter& p, const Text& t, double x, double y) {
  if (t.colour.alpha() == 0) return;
  p.setFont(t.font);
  p.setPen(t.colour);
  p.drawText(QPointF(x, y + t.ascent), t.text);
}

// The current label takes the accent, except on the gradient pill, whose own fill already uses the
// accent. i must be a valid index.
ConnectStepsLook::Text ConnectStepsLook::StepLabel(int i) const {
  const QString& s = labels_[size_t(i)];
  if (i == current_) return MakeText(s, Is(Designs::GradientPill) ? Bright : accent_, true);
  if (i < current_) return MakeText(s, Bright, false);
  return MakeText(s, Muted, false);
}

void ConnectStepsLook::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  switch (kind_) {
    case Kind::Row: DrawRow(p); break;
    case Kind::ArtRow:
    case Kind::Yarn: DrawArtRow(p); break;
    case Kind::TypedLine: DrawTypedLine(p); break;
    case Kind::Comet: DrawCometTrack(p); break;
    case Kind::Liquid: DrawLiquidBar(p); break;
  }
}

// The row look: markers (or pills) with their labels, joined by connectors.
void ConnectStepsLook::DrawRow(QPainter& p) {
  int n = int(labels_.size());
  if (n == 0) return;
  bool pills = Is(Designs::DrawnPill) || Is(Designs::GradientPill) || Is(Designs::GlassPill);
  std::vector<Text> texts;
  // Widths are summed before anything is drawn, so the row can be centred. Three marker labels 60
  // wide need 3 * 80 + 2 * 18 = 276, and in a width of 364 the row begins at 44.
  double total = (n - 1) * 18.0;
  for (int i = 0; i < n; ++i) {
    texts.push_back(StepLabel(i));
    total += pills ? texts.back().width + 22 : 14 + 6 + texts.back().width;
  }
  double x = (width() - total) / 2, yc = height() / 2.0;
  for (int i = 0; i < n; ++i) {
    const Text& t = texts[size_t(i)];
    if (i > 0) {
      double x1 = x + 3;
      x += 18;
      double x2 = x - 3;
      // A connector belongs to the step it leads to, so the one into the current step is already
      // lit.
      bool pending = i > current_;
      if (Is(Designs::Dotted)) {
        p.setPen(Qt::NoPen);
        p.setBrush(pending ? Dim : Faded(accent_, 0.7));
        for (int j = 0; j < 3; ++j) p.drawEllipse(QPointF(x1 + (j + 0.5) * (x2 - x1) / 3, yc), 1.0, 1.0);
      } else {
        p.setPen(QPen(pending ? Dim : Faded(accent_, 0.55), 1, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(x1, yc), QPointF(x2, yc));
      }
    }
    if (pills) {
      DrawPill(p, QRectF(x, yc - 12, t.width + 22, 24), i);
      Draw(p, t, x + 11, yc - t.height / 2);
      x += t.width + 22;
    } else {
      DrawMarker(p, QPointF(x + 7, yc), i);
      Draw(p, t, x + 20, yc - t.height / 2);
      x += 14 + 6 + t.width;
    }
  }
}

void ConnectStepsLook::DrawMarker(QPainter& p, QPointF c, int i) {
  // The markers change pens, brushes and, for the sunrise, the clip; the restore keeps that from
  // the label and connector drawn next.
  p.save();
  if (Is(Designs::Blossom)) DrawBlossom(p, c, i);
  else if (Is(Designs::Leaf)) DrawLeaf(p, c, i);
  else if (Is(Designs::Sunrise)) DrawSunrise(p, c, i);
  else if (Is(Designs::Diamond)) DrawDiamond(p, c, i);
  else DrawStar(p, c, i);
  p.restore();
}

void ConnectStepsLook::DrawPill(QPainter& p, QRectF r, int i) {
  p.save();
  if (Is(Designs::DrawnPill)) DrawDrawnPill(p, r, i);
  else if (Is(Designs::GradientPill)) DrawGradientPill(p, r, i);
  else DrawGlassPill(p, r, i);
  p.restore();
}

// Also the fallback mark: the row uses it for designs without a marker of their own, and the art
// row when the art draws none.
void ConnectStepsLook::DrawStar(QPainter& p, QPointF c, int i) {
  p.setPen(Qt::NoPen);
  if (i > current_) {
    p.setBrush(Dim);
    p.drawEllipse(c, 1.6, 1.6);
    return;
  }
  double s = 1;
  QColor fill = Faded(QColor::fromRgba(0xFFD9D0FFu), 0.85);
  if (i == current_) {
    // g swings between 0 and 1 about every 1.2 s. The star scales from 0.72 to 1.12 with it, while
    // the small spark beside it is brightest when the star is smallest.
    double g = 0.5 + 0.5 * std::sin(5.2 * Age());
    s = 0.72 + 0.4 * g;
    QRadialGradient glow(c, 11);
    glow.setColorAt(0, WithAlpha(accent_, int(90 + 80 * g)));
    glow.setColorAt(1, QColor::fromRgba(0x00FFFFFFu));
    p.setBrush(glow);
    p.drawEllipse(c, 11, 11);
    p.setBrush(Faded(Bright, 0.3 + 0.7 * (1 - g)));
    p.drawEllipse(c + QPointF(8, -7), 0.9, 0.9);
    fill = Bright;
  }
  QPolygonF star;
  for (int k = 0; k < 8; ++k) {
    double a = (k * 45.0 - 90) * Pi / 180, d = 7 * s * (k % 2 ? 0.34 : 1);
    star << c + QPointF(d * std::cos(a), d * std::sin(a));
  }
  p.setBrush(fill);
  p.drawPolygon(star);
}

void ConnectStepsLook::DrawBlossom(QPainter& p, QPointF c, int i) {
  auto petal = [&](QPointF centre, double angle, double size, QColor colour) {
    p.save();
    p.translate(centre);
    p.rotate(angle);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(0, -0.55 * size), 0.32 * size, 0.5 * size);
    p.restore();
  };
  QColor heart = QColor::fromRgba(0xFFFFF1B8u);
  if (i > current_) {
    p.setPen(QPen(Dim, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 2.6, 2.6);
    return;
  }
  double s = 1, r = 0;
  QColor colour = Faded(accent_, 0.7);
  if (i == current_) {
    // The flower opens from 0.55 to full size and back in 1.8 s. Its turn uses the unwrapped age
    // so it does not jump when the loop restarts, and the loose petal has faded to nothing by
    // then.
    double u = Mod(Age(), 1.8) / 1.8;
    s = 0.55 + 0.45 * std::sin(Pi * u);
    r = 25 * Age();
    petal(QPointF(c.x() + 4 + 14 * u, c.y() - 2 + 10 * u + 2 * std::sin(6 * u)), 220 * u, 3.6,
          Faded(accent_, 0.75 * (1 - u)));
    colour = Faded(accent_, 0.95);
  }
  for (int k = 0; k < 5; ++k) petal(c, 72.0 * k + r, 6.5 * s, colour);
  p.setPen(Qt::NoPen);
  p.setBrush(heart);
  p.drawEllipse(c, 1.6 * s, 1.6 * s);
}

void ConnectStepsLook::DrawLeaf(QPainter& p, QPointF c, int i) {
  auto shape = [](QPointF centre, double len, double angle) {
    QPainterPath path(Rot(centre, angle, 0, -len));
    path.quadTo(Rot(centre, angle, 0.85 * len, 0), Rot(centre, angle, 0, len));
    path.quadTo(Rot(centre, angle, -0.85 * len, 0), Rot(centre, angle, 0, -len));
    path.closeSubpath();
    return path;
  };
  // Runs along the leaf's own axis, so it must get the angle the leaf was drawn with.
  auto midrib = [&](double a) {
    double r = a * Pi / 180;
    p.setPen(QPen(QColor::fromRgba(0x40000000u), 0.8));
    p.drawLine(QPointF(c.x() + 5.6 * std::sin(r), c.y() - 5.6 * std::cos(r)),
               QPointF(c.x() - 7 * std::sin(r), c.y() + 7 * std::cos(r)));
  };
  if (i > current_) {
    p.setPen(QPen(Dim, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape(c, 4.9, 0));
    return;
  }
  p.setPen(Qt::NoPen);
  if (i < current_) {
    p.fillPath(shape(c, 7, 30), Faded(accent_, 0.7));
    midrib(30);
    return;
  }
  double a = 30 + 18 * std::sin(3 * Age());
  double u = Mod(Age(), 2) / 2;
  p.fillPath(shape(QPointF(c.x() - 2 - 12 * u, c.y() + 12 * u + 1.5 * std::sin(9 * u)), 2.9, 260 * u),
             Faded(accent_, 0.7 * (1 - u)));
  p.fillPath(shape(c, 7, a), Faded(accent_, 0.95));
  midrib(a);
}

void ConnectStepsLook::DrawSunrise(QPainter& p, QPointF c, int i) {
  double x = c.x(), y = c.y(), yh = y + 4;
  bool pending = i > current_;
  p.setPen(QPen(pending ? Dim : Faded(accent_, 0.6), 1, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(x - 8, yh), QPointF(x + 8, yh));
  if (pending) {
    QPainterPath arc(QPointF(x - 4.5, yh));
    arc.arcTo(QRectF(x - 4.5, yh - 4.5, 9, 9), 180, -180);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Dim, 1));
    p.drawPath(arc);
    return;
  }
  bool current = i == current_;
  // The sun rises for 1.2 s of each 2 s and then stays up. Its centre climbs from 0.9 to 5.85
  // above the horizon, so with a radius of 4.5 it ends wholly clear of the line.
  double r = current ? std::min(1.0, Mod(Age(), 2) / 1.2) : 1.0;
  double ys = yh - 0.9 - 4.95 * r;
  double turn = current ? 40 * Age() : 0;
  // The clip ends at the horizon (y - 14 + 18 = y + 4) and hides what is still below it.
  // DrawMarker's restore removes it.
  p.setClipRect(QRectF(x - 12, y - 14, 24, 18));
  p.setPen(QPen(Faded(accent_, 0.7 * r), 1, Qt::SolidLine, Qt::RoundCap));
  for (int k = 0; k < 8; ++k) {
    double a = (45.0 * k + turn) * Pi / 180;
    QPointF d(std::cos(a), std::sin(a));
    p.drawLine(QPointF(x, ys) + d * 6.075, QPointF(x, ys) + d * 8.325);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(accent_);
  p.drawEllipse(QPointF(x, ys), 4.5, 4.5);
}

void ConnectStepsLook::DrawDiamond(QPainter& p, QPointF c, int i) {
  const QPointF pt[4] = {{c.x(), c.y() - 6}, {c.x() + 4.5, c.y()}, {c.x(), c.y() + 6}, {c.x() - 4.5, c.y()}};
  // Traces k whole edges and the fraction f of the next. From 4 on the outline is closed instead,
  // so pt[k] is read only for k below 4.
  auto trace = [&](int k, double f) {
    QPainterPath path(pt[0]);
    for (int e = 1; e <= std::min(k, 4); ++e) path.lineTo(pt[e % 4]);
    if (k >= 4) path.closeSubpath();
    else path.lineTo(pt[k] + (pt[(k + 1) % 4] - pt[k]) * f);
    return path;
  };
  if (i < current_) {
    p.fillPath(trace(4, 0), Faded(accent_, 0.85));
    return;
  }
  if (i > current_) {
    p.setPen(QPen(Dim, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(trace(4, 0));
    return;
  }
  // Tracing takes the first 0.6 of a 1.8 s loop, counted from the start of the step so it begins
  // with an empty outline. At 0.54 s, u is 0.3 and e is 2: two edges stand. After the tracing the
  // fill rises to half opacity.
  double u = Mod(StepAge(), 1.8) / 1.8, e = 4 * std::min(1.0, u / 0.6);
  int k = int(std::floor(e));
  p.setPen(QPen(accent_, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(trace(k, e - k));
  if (u > 0.6) {
    p.fillPath(trace(4, 0), Faded(accent_, (u - 0.6) * 0.5 / 0.4));
    p.setPen(Qt::NoPen);
    p.setBrush(Faded(Bright, 0.5 * (0.5 + 0.5 * std::sin(7 * Age()))));
    p.drawEllipse(QPointF(c.x() + 1.8, c.y() - 2.1), 1.2, 1.2);
  }
}

void ConnectStepsLook::DrawDrawnPill(QPainter& p, QRectF r, int i) {
  if (i < current_) {
    p.setPen(QPen(Faded(Bright, 0.85), 1.2));
    p.setBrush(Faded(Bright, 0.1));
    p.drawRoundedRect(r, 12, 12);
  } else if (i > current_) {
    QPen pen(Dim, 1);
    pen.setDashPattern({2, 3});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 12, 12);
  } else {
    double perimeter = 2 * (r.width() + r.height() - 48) + 24 * Pi;
    double q = std::min(1.0, (Mod(StepAge(), 1.7) / 1.7) / 0.75), len = q * perimeter;
    if (len <= 0) return;
    QPen pen(Bright, 1.6, Qt::SolidLine, Qt::RoundCap);
    // Dash lengths count in pen widths, hence the division by 1.6. The gap is longer than the
    // whole outline, so just one dash shows, growing from the path's start.
    pen.setDashPattern({len / 1.6, perimeter / 1.6 + 1});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(RoundedOutline(r, 12));
  }
}

void ConnectStepsLook::DrawGradientPill(QPainter& p, QRectF r, int i) {
  if (i > current_) {
    p.setPen(QPen(Dim, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 12, 12);
    return;
  }
  if (i < current_) {
    QLinearGradient g(r.topLeft(), r.topRight());
    g.setColorAt(0, WithAlpha(accent_, 0x4D));
    g.setColorAt(1, WithAlpha(Pink, 0x4D));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, 12, 12);
    return;
  }
  // The gradient is two pill widths long and repeats, and shift moves it by exactly that length in
  // 1.6 s, so the loop restarts without a jump.
  double shift = (Mod(Age(), 1.6) / 1.6) * 2 * r.width();
  auto sweep = [&](int alpha) {
    QLinearGradient g(QPointF(r.x() + shift - 2 * r.width(), 0), QPointF(r.x() + shift, 0));
    g.setSpread(QGradient::RepeatSpread);
    g.setColorAt(0, WithAlpha(accent_, alpha));
    g.setColorAt(0.33, WithAlpha(Pink, alpha));
    g.setColorAt(0.66, WithAlpha(accent_, alpha));
    g.setColorAt(1, WithAlpha(Pink, alpha));
    return QBrush(g);
  };
  p.setPen(QPen(sweep(0xFF), 1.6));
  p.setBrush(sweep(0x80));
  p.drawRoundedRect(r, 12, 12);
}

void ConnectStepsLook::DrawGlassPill(QPainter& p, QRectF r, int i) {
  if (i > current_) {
    p.setPen(QPen(Dim, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 12, 12);
    return;
  }
  bool current = i == current_;
  p.setPen(QPen(Faded(Bright, current ? 0.55 : 0.3), 1));
  p.setBrush(Faded(Bright, current ? 0.16 : 0.1));
  p.drawRoundedRect(r, 12, 12);
  if (!current) return;
  // The highlight is 0.4 of the pill's width and travels from the left of the pill to beyond its
  // right edge. Its ends are transparent, so filling the whole rectangle adds light only inside
  // the band.
  double xs = r.x() - 0.4 * r.width() + 1.8 * r.width() * (Mod(Age(), 1.8) / 1.8);
  QLinearGradient g(QPointF(xs, r.y()), QPointF(xs + 0.4 * r.width(), r.y() + r.height()));
  g.setColorAt(0, QColor::fromRgba(0x00FFFFFFu));
  g.setColorAt(0.5, QColor::fromRgba(0x48FFFFFFu));
  g.setColorAt(1, QColor::fromRgba(0x00FFFFFFu));
  p.setClipPath(RoundedOutline(r, 12));
  p.fillRect(r, g);
}

// The design-art row: large markers painted by the design, labels underneath.
void ConnectStepsLook::DrawArtRow(QPainter& p) {
  if (kind_ == Kind::Yarn) return DrawYarnTrack(p);
  int n = int(labels_.size());
  if (n == 0) return;
  auto& art = ConnectArt::Current();
  std::vector<Text> texts;
  std::vector<double> cells;
  double b = Is(Designs::Arc) ? 26 : 24;
  double total = (n - 1) * b;
  for (int i = 0; i < n; ++i) {
    texts.push_back(StepLabel(i));
    cells.push_back(std::max(52.0, texts.back().width));
    total += cells.back();
  }
  double x0 = (width() - total) / 2;
  std::vector<double> cx;
  double x = x0;
  for (int i = 0; i < n; ++i) {
    cx.push_back(x + cells[size_t(i)] / 2);
    x += cells[size_t(i)] + b;
  }
  // The arc and the route go under the marks and need the centres of the steps, so they are drawn
  // before the loop. The arc's control point at -5 puts its top at y = 6.
  if (n > 1) {
    if (Is(Designs::Arc)) {
      QPainterPath arc(QPointF(cx.front(), 17));
      arc.quadTo(QPointF((cx.front() + cx.back()) / 2, -5), QPointF(cx.back(), 17));
      QPen pen(Faded(Muted, 0.6), 1.4, Qt::SolidLine, Qt::RoundCap);
      pen.setDashPattern({1.4, 3.6});
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawPath(arc);
    } else if (Is(Designs::Route)) {
      std::vector<QPointF> centres;
      for (double c : cx) centres.emplace_back(c, 17);
      p.save();
      art.DrawRoute(p, centres, QColor::fromRgba(RouteColour));
      p.restore();
    }
  }
  bool dots = !Is(Designs::Chevron) && !Is(Designs::Arc) && !Is(Designs::Seasonal) && !Is(Designs::Route);
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      double xg = cx[size_t(i - 1)] + cells[size_t(i - 1)] / 2;
      if (Is(Designs::Chevron)) {
        double xm = xg + b / 2;
        p.setPen(QPen(Muted, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(xm - 2.5, 12), QPointF(xm + 2.5, 17), QPointF(xm - 2.5, 22)}));
      } else if (dots) {
        p.setPen(Qt::NoPen);
        p.setBrush(i > current_ ? Dim : Faded(accent_, 0.6));
        for (int j = 0; j < 3; ++j) p.drawEllipse(QPointF(xg + (j + 0.5) * b / 3, 17), 1.6, 1.6);
      }
    }
    QPointF c(cx[size_t(i)], 17);
    p.save();
    // Scales about the mark's centre: without the two shifts the mark would move away from it. A 7
    // px star reaches 13.3 here. The label is drawn after the restore, so it keeps its size.
    p.translate(c);
    p.scale(1.9, 1.9);
    p.translate(-c);
    StepMarkArgs args{design_, c, i, current_, accent_, Dim, Age()};
    if (!art.DrawStepMark(p, args)) DrawStar(p, c, i);
    p.restore();
    Draw(p, texts[size_t(i)], cx[size_t(i)] - texts[size_t(i)].width / 2, 37);
  }
}

void ConnectStepsLook::DrawYarnTrack(QPainter& p) {
  int n = int(labels_.size());
  if (n == 0) return;
  auto& art = ConnectArt::Current();
  double D = std::min(290.0, width() - 12.0), xl = (width() - D) / 2;
  std::vector<Text> texts;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const QString& s = labels_[size_t(i)];
    if (i == current_) texts.push_back(MakeText(s, accent_, true));
    else if (i < current_) texts.push_back(MakeText(s + QString::fromUtf8(YarnDone), Bright, false));
    else texts.push_back(MakeText(s, Muted, false));
    sum += texts.back().width;
  }
  double gap = n > 1 ? (D - sum) / (n - 1) : 0, x = xl;
  for (auto& t : texts) {
    Draw(p, t, x, 0);
    x += t.width + gap;
  }
  double target = YarnTarget(current_, n, StepAge());
  // Eases by 8 % of the remaining way per paint, not by elapsed time, so a different FrameMs would
  // also change how fast the ball catches up.
  TrackProgress = TrackProgress < 0 ? target : TrackProgress + (target - TrackProgress) * 0.08;
  double ty = texts[0].height + 21;
  p.setPen(QPen(Faded(Bright, 0.1), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(xl, ty), QPointF(xl + D, ty));
  double bx = xl + 10 + (D - 20) * TrackProgress;
  if (xl + 2 < bx - 10) {
    // The thread ends 6 px before the ball's centre, and the ball is painted over it afterwards.
    // It waves once every 48 px in steps of 2; the minimum puts the last point exactly on the end
    // and stops the loop.
    double e = bx - 6 - xl;
    QPolygonF thread;
    thread << QPointF(xl, ty);
    for (double m = 2; ; m += 2) {
      double mm = std::min(m, e);
      thread << QPointF(xl + mm, ty + 5 * std::sin(2 * Pi * mm / 48));
      if (mm >= e) break;
    }
    p.setPen(QPen(art.YarnColor(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(thread);
  }
  p.save();
  // Besides a steady 40 degrees per second, the ball rolls with its travel: distance over radius
  // gives radians, times 57.3 degrees.
  art.DrawYarnBall(p, QPointF(bx, ty), 10, 40 * Age() + (bx - xl) / 10 * 57.3);
  p.restore();
}

void ConnectStepsLook::DrawTypedLine(QPainter& p) {
  QString family = LineFamily;
  std::vector<Text> seg;
  seg.push_back(MakeText(Prompt, accent_, true, 12.5, family));
  seg.push_back(MakeText(Leading, Bright, false, 12.5, family));
  int n = int(labels_.size());
  for (int i = 0; i < n; ++i) {
    const QString& s = labels_[size_t(i)];
    if (i < current_) {
      seg.push_back(MakeText(s, Bright, false, 12.5, family));
      seg.push_back(MakeText(QString::fromUtf8(DoneMark), accent_, true, 12.5, family));
    } else if (i == current_) {
      int k = TypedCount(int(s.size()), StepAge());
      seg.push_back(MakeText(s.left(k), accent_, true, 12.5, family));
      // The caret is a segment of its own even at opacity 0, so its blinking does not shift the
      // line.
      seg.push_back(MakeText(QString::fromUtf8(Caret), accent_, false, 12.5, family,
                             CaretOpacity(k, int(s.size()), Age())));
      seg.push_back(MakeText(QString::fromUtf8(Separator), Bright, false, 12.5, family));
    } else {
      seg.push_back(MakeText(s + QString::fromUtf8(i == n - 1 ? Closing : Separator), Dim, false, 12.5, family));
    }
  }
  double sum = 0;
  for (auto& t : seg) sum += t.advance;
  double x = (width() - sum) / 2, y = (height() - seg[0].height) / 2;
  for (auto& t : seg) {
    Draw(p, t, x, y);
    x += t.advance;
  }
}

void ConnectStepsLook::DrawBarLabels(QPainter& p) {
  int n = int(labels_.size());
  for (int i = 0; i < n; ++i) {
    Text t = StepLabel(i);
    // Each label is centred in an equal share of the bar, which runs 8 px in from both sides.
    // Three in a width of 364 centre at 66, 182 and 298.
    Draw(p, t, 8 + (i + 0.5) * (width() - 16) / n - t.width / 2, 0);
  }
}

void ConnectStepsLook::DrawCometTrack(QPainter& p) {
  int n = int(labels_.size());
  DrawBarLabels(p);
  double W = width(), pr = Clamp01(BarSmoothed(n)), xe = 8 + (W - 16) * pr;
  p.setPen(QPen(Faded(Bright, 0.1), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8, 28), QPointF(W - 8, 28));
  p.setPen(QPen(Faded(accent_, 0.75), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8, 28), QPointF(xe, 28));
  // The comet runs from the start to the end of the filled part in 0.8 of 2.2 s (1.76 s) and rests
  // there until the loop restarts.
  double q = std::min(1.0, (Mod(Age(), 2.2) / 2.2) / 0.8), xc = 8 + (xe - 8) * q;
  QRadialGradient glow(QPointF(xc, 28), 7);
  glow.setColorAt(0, WithAlpha(accent_, 0x8C));
  glow.setColorAt(1, QColor::fromRgba(0x00FFFFFFu));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(QPointF(xc, 28), 7, 7);
  p.setBrush(Faded(Bright, 0.8));
  p.drawEllipse(QPointF(xc, 28), 1.5, 1.5);
}

void ConnectStepsLook::DrawLiquidBar(QPainter& p) {
  int n = int(labels_.size());
  DrawBarLabels(p);
  double W = width();
  QRectF trough(8, 26, W - 16, 9);
  QPainterPath troughPath = RoundedOutline(trough, 4.5);
  p.fillPath(troughPath, Faded(Bright, 0.1));
  // Added after the smoothing, so it never enters BarProgress. With three steps it is at most
  // 0.027 of the bar, about 9 px at width 364; Clamp01 keeps the front inside.
  double wobble = n > 0 ? 0.08 * std::sin(2.4 * Age()) / n : 0;
  double b = Clamp01(BarSmoothed(n) + wobble), xe = 8 + (W - 16) * b;
  QPainterPath liquid(QPointF(8, 35));
  // The surface is a wave sampled every 3 px that moves right with time. The two points after it
  // form the front, which reaches 3 px past xe, and the clip to the trough rounds off the ends.
  for (double x = 8; x <= xe; x += 3) liquid.lineTo(x, 28 + 1.6 * std::sin(0.16 * x - 5 * Age()));
  liquid.lineTo(xe + 3, 29.5);
  liquid.lineTo(xe, 35);
  liquid.closeSubpath();
  QRectF bounds = liquid.boundingRect();
  QLinearGradient g(bounds.topLeft(), bounds.topRight());
  g.setColorAt(0, WithAlpha(accent_, 0xB0));
  g.setColorAt(1, accent_);
  p.save();
  p.setClipPath(troughPath);
  p.fillPath(liquid, g);
  p.restore();
  p.setPen(Qt::NoPen);
  p.setBrush(Faded(Bright, 0.35 + 0.4 * (0.5 + 0.5 * std::sin(6 * Age()))));
  p.drawEllipse(QPointF(xe - 2, 29), 1.4, 1.4);
}

}  // namespace Pylonar::UI
