/*
 * Paints panels, toggles, the busy arc, the logo and the state marks with QPainter, reading tones
 * and the corner scale at paint time. Function-local statics hold what is shared: the installed
 * skin painter, the spinner's cached frames and the logo's outlines, each made on first use. The
 * frame cache has no lock, so painting belongs on one thread. The logo widget and the icon engine
 * share one drawing routine. State marks ask the look's current design for a badge and fall back
 * to a plain dot when it has none.
 */
#include "main/kit/controls.h"

#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

#include <QHBoxLayout>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/kit/cut_report.h"

namespace Pylonar::UI {

// ---- CardFrame ----

namespace {
// Made on first use, so a painter can be installed even while other statics are still being set
// up.
PanelSkin::Painter& SkinPainter() {
  static PanelSkin::Painter painter;
  return painter;
}
}  // namespace

void PanelSkin::Install(Painter painter) { SkinPainter() = std::move(painter); }

void PanelSkin::Paint(QPainter& p, Kind kind, QSizeF size, double radius) {
  if (!SkinPainter()) return;
  // The installed painter may change the pen, clip or transform; saving around it keeps those
  // changes from the caller.
  p.save();
  SkinPainter()(p, kind, size, radius);
  p.restore();
}

CardFrame::CardFrame(double r, QWidget* parent) : QWidget(parent), fill(Ui::CardTone), border(Ui::LineTone), radius(r) {
  setAttribute(Qt::WA_StyledBackground, false);
}

double CardFrame::PaintedRadius() const { return radius * Look::CornerScale(); }

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-unit inset keeps the border inside the widget: at width 100 the line's centre runs
  // from 0.5 to 99.5, so its one-unit stroke covers 0 to 100.
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The radius is capped at half the shorter side: a panel 20 high has 19 left after the inset, so
  // a radius of 14 becomes 9.5.
  double rr = std::min(PaintedRadius(), std::min(r.width(), r.height()) / 2);
  p.setPen(QPen(border.Color(), 1));
  p.setBrush(fill.Color());
  p.drawRoundedRect(r, rr, rr);
  PanelSkin::Paint(p, skin, QSizeF(size()), rr);
}

// ---- Switch ----

Switch::Switch(const QString& label, bool on, QWidget* parent) : QWidget(parent), label_(label), on_(on) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Switch::SetOn(bool on) {
  // Setting the present state again raises nothing, so a handler that writes the value back does
  // not loop. The new state is stored before the signal, so handlers already read it from IsOn.
  if (on == on_) return;
  on_ = on;
  update();
  Toggled(on_);
}

QSize Switch::sizeHint() const {
  QFontMetrics m(Ui::FontOf(13));
  // The track ends at 39 and the label starts 10 further on. A label 60 wide gives a width of 110,
  // which leaves 110 - 49 = 61 for the text.
  return {40 + (label_.isEmpty() ? 0 : 10 + m.horizontalAdvance(label_)), 26};
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF track(1, (height() - 22) / 2.0, 38, 22);
  // 11 is half the track's height, so a corner scale above 1 cannot round it further.
  double r = 11 * std::min(1.0, Look::CornerScale());
  p.setPen(Qt::NoPen);
  p.setBrush((on_ ? Ui::AccentTone : Ui::LineTone).Color());
  // The opacity stays set for the knob and label below, so a disabled switch fades as a whole.
  if (!isEnabled()) p.setOpacity(0.45);
  p.drawRoundedRect(track, r, r);
  double knob = 16;
  // The knob keeps 3 units from the track's end: x is 39 - 16 - 3 = 20 when on, 1 + 3 = 4 when
  // off.
  double x = on_ ? track.right() - knob - 3 : track.left() + 3;
  p.setBrush(QColor::fromRgba(Tone::Resolve(Tone(0xFFF2F4F8))));
  p.drawRoundedRect(QRectF(x, track.top() + 3, knob, knob), knob / 2 * std::min(1.0, Look::CornerScale()),
                    knob / 2 * std::min(1.0, Look::CornerScale()));
  if (!label_.isEmpty()) {
    p.setFont(Ui::FontOf(13));
    p.setPen(Ui::TextTone.Color());
    CutReport::Painted(p, this, QRectF(track.right() + 10, 0, width() - track.right() - 10, height()),
                       Qt::AlignVCenter | Qt::AlignLeft,
               label_);
  }
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Ui::HighlightTone.WithAlpha(140).Color(), 1.5));
    p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), r + 2, r + 2);
  }
}

void Switch::mouseReleaseEvent(QMouseEvent* e) {
  // The change comes on release and only with the pointer still over the widget, so dragging off
  // before letting go cancels it. The label counts as part of the target.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled()) SetOn(!on_);
}

void Switch::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return) SetOn(!on_);
  else QWidget::keyPressEvent(e);
}

// ---- Spinner ----

Spinner::Spinner(QWidget* parent) : QWidget(parent), tone(Ui::AccentTone) {}

// In C++ the remainder keeps the sign of the dividend, so 900 is added and the remainder taken
// again: -225 gives 675, which is 270 degrees. The result is at least 0 and below 360.
double Spinner::AngleAt(int64_t tickMs) { return double(((tickMs % 900) + 900) % 900) * 360.0 / 900.0; }

void Spinner::showEvent(QShowEvent*) {
  // The timer only asks for repaints; the angle comes from the clock, so a late tick skips ahead
  // instead of slowing the turn. It stops when the spinner is hidden.
  timer_.Start(33, 33, [this] { update(); });
}
void Spinner::hideEvent(QHideEvent*) { timer_.Stop(); }

namespace {

// The frames of one turn of a spinner of one look, drawn once: a frame is then one copy of a
// small image, where drawing the antialiased arcs anew would hand their spans to Qt's thread
// pool on every frame.
const QImage& SpinnerFrame(QSize size, qreal dpr, QColor ring, QColor arc, int frame) {
  // One cache entry: the first four fields are its key. Inside this function the name hides the
  // kit's own Look.
  struct Look {
    QSize size;
    qreal dpr;
    QRgb ring, arc;
    std::vector<QImage> frames;
  };
  static std::vector<Look> looks;
  auto it = std::find_if(looks.begin(), looks.end(), [&](const Look& l) {
    return l.size == size && l.dpr == dpr && l.ring == ring.rgba() && l.arc == arc.rgba();
  });
  if (it == looks.end()) {
    // At most eight looks are kept, and the one added first goes, however recently it was used.
    // This may destroy images, so a returned reference should be used before the next call.
    if (looks.size() >= 8) looks.erase(looks.begin());
    looks.push_back({size, dpr, ring.rgba(), arc.rgba(), std::vector<QImage>(Spinner::Frames)});
    it = looks.end() - 1;
  }
  QImage& img = it->frames[static_cast<size_t>(frame)];
  // Frames start as null images and are drawn when first asked for.
  if (img.isNull()) {
    // The pixels are counted at device scale while the drawing below stays in logical units: side
    // 34 at ratio 1.5 makes 51 pixels. A new image has undefined content, hence the fill.
    img = QImage(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    double side = std::min(size.width(), size.height());
    double pen = std::max(2.0, side / 10);
    // A full pen width of inset leaves room for the half that strokes outside the outline: side 34
    // has pen 3.4, and the stroke's outer edge lies 1.7 from the border.
    QRectF r((size.width() - side) / 2 + pen, (size.height() - side) / 2 + pen, side - 2 * pen, side - 2 * pen);
    p.setPen(QPen(ring, pen));
    p.drawEllipse(r);
    p.setPen(QPen(arc, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock, so the minus
    // sign turns the arc clockwise. Frame 15 of 30 gives -180 * 16 = -2880, which moves the start
    // from the top to the bottom.
    int start = int(-double(frame) * 360.0 / Spinner::Frames * 16);
    p.drawArc(r, 90 * 16 + start, -100 * 16);
  }
  return img;
}

}  // namespace

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Tick 225 is 90 degrees, 90 * 30 / 360 = 7.5, so frame 7. The last remainder keeps the index
  // within the frame list.
  const int frame = int(AngleAt(Sys::TickMs()) * Frames / 360.0) % Frames;
  p.drawImage(0, 0, SpinnerFrame(size(), devicePixelRatioF(), tone.WithAlpha(50).Color(), tone.Color(), frame));
}

// ---- Logo ----

Logo::Logo(QWidget* parent) : QWidget(parent) {}

void Logo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  double s = std::min(width(), height());
  p.translate((width() - s) / 2, (height() - s) / 2);
  Draw(p, s, tone.value_or(Ui::TextTone).Color());
}

namespace {

// The program's icon, drawn at the size asked whenever it is asked (the window's icon hints, the
// tray, the splash), so no set of pixmaps of every size stays in memory.
class AppIconEngine final : public QIconEngine {
 public:
  // Mode and state are ignored, so a disabled or selected icon looks like the normal one.
  void paint(QPainter* p, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const double side = std::min(rect.width(), rect.height());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    p->setPen(Qt::NoPen);
    p->setBrush(Logo::IconGround);
    p->drawRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    // The margin is taken on both sides: a side of 100 leaves 100 - 2 * 12 = 76 for the logo.
    const double inset = side * 0.12;
    p->translate(inset, inset);
    Logo::Draw(*p, side - 2 * inset, Logo::IconLine, Logo::IconAccent);
    p->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    // A new pixmap has undefined content; clearing it keeps the area outside the rounded corners
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) sizes.append(QSize(side, side));
    return sizes;
  }
  // The engine has no fields, so a new one equals a copy.
  QIconEngine* clone() const override { return new AppIconEngine; }
};

}  // namespace

// The icon takes ownership of the engine.
QIcon Logo::AppIcon() { return QIcon(new AppIconEngine); }

namespace {
constexpr double MarkLine = 2.0;  // the width of the mark's lines, in the mark's 24 units

// The mark's figures are joined at 64 times their size, so that the curves of the round ends,
// the arc and the dot, which the joining turns into short lines, stay smooth at any size.
constexpr double Fine = 64;

// The union leaves no overlapping figures; under a path's default odd-even fill an overlap would
// show as a hole.
QPainterPath Joined(const QPainterPath& a, const QPainterPath& b) {
  const QTransform up = QTransform::fromScale(Fine, Fine), down = QTransform::fromScale(1 / Fine, 1 / Fine);
  return down.map(up.map(a).united(up.map(b)).simplified());
}

// A set of lines in the mark's units turned into the outline of their stroke: filled, it is
// the lines as drawn with round ends and joins, with no overlapping figures.
QPainterPath Outline(const QPainterPath& lines, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width * Fine);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  // The lines are enlarged before stroking, so the pen width is enlarged with them: width 2
  // strokes at 128, and the mapping back makes it 2 again.
  const QPainterPath fine = stroker.createStroke(QTransform::fromScale(Fine, Fine).map(lines)).simplified();
  return QTransform::fromScale(1 / Fine, 1 / Fine).map(fine);
}
}  // namespace

const QPainterPath& Logo::Tower() {
  // A pylon: two legs narrowing up to a flat top, a wide cross arm under the top and a
  // shorter one below it, both reaching out past the legs.
  static const QPainterPath tower = [] {
    // Y grows downwards, and the points mirror about x = 12: 7 with 17, 10.5 with 13.5, 4.5 with
    // 19.5, 6.5 with 17.5. A changed point needs its partner changed too.
    QPainterPath lines;
    lines.moveTo(7, 21.5);
    lines.lineTo(10.5, 7.5);
    lines.lineTo(13.5, 7.5);
    lines.lineTo(17, 21.5);
    lines.moveTo(4.5, 10.5);
    lines.lineTo(19.5, 10.5);
    lines.moveTo(6.5, 15);
    lines.lineTo(17.5, 15);
    return Outline(lines, MarkLine);
  }();
  return tower;
}

const QPainterPath& Logo::Signal() {
  // What the pylon sends: a dot above its top and an arc over the dot.
  static const QPainterPath signal = [] {
    QPainterPath arc;
    // Without this move the path would begin with a line from the origin to the arc. From 40
    // degrees a sweep of 100 ends at 140, centred on straight up.
    arc.arcMoveTo(QRectF(7.6, 1.4, 8.8, 8.8), 40);
    arc.arcTo(QRectF(7.6, 1.4, 8.8, 8.8), 40, 100);
    QPainterPath out = Outline(arc, 1.8);
    QPainterPath dot;
    // The dot's lower edge is at 4.9 + 1.3 = 6.2 and the tower's stroked top at 7.5 - 1 = 6.5, so
    // a gap of 0.3 keeps them apart.
    dot.addEllipse(QPointF(12, 4.9), 1.3, 1.3);
    return Joined(out, dot);
  }();
  return signal;
}

const QPainterPath& Logo::Mark() {
  static const QPainterPath mark = Joined(Tower(), Signal());
  return mark;
}

void Logo::Draw(QPainter& p, double s, const QColor& c, const std::optional<QColor>& accent) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(s / 24.0, s / 24.0);
  p.setPen(Qt::NoPen);
  p.fillPath(Tower(), c);
  // With no accent given, the look's accent is read at this call, so a repaint follows a changed
  // look.
  p.fillPath(Signal(), accent.value_or(Ui::AccentTone.Color()));
  p.restore();
}

// ---- StateMark ----

namespace {
class DotMark : public QWidget {
 public:
  // Widget sizes are whole numbers, so a size of 7.5 gets a widget of 8 while the painting keeps
  // the exact 7.5.
  DotMark(Tone t, double size) : tone_(t), size_(size) { setFixedSize(int(std::ceil(size)), int(std::ceil(size))); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tone_.Color());
    // Corner scale 1 gives a circle and smaller scales a squarer mark; the cap below holds larger
    // ones at a circle.
    double r = size_ * 0.5 * Look::CornerScale();
    p.drawRoundedRect(QRectF(0, 0, size_, size_), std::min(r, size_ / 2), std::min(r, size_ / 2));
  }

 private:
  Tone tone_;
  double size_;
};

class BadgeMark : public QWidget {
 public:
  BadgeMark(StateMark::Mark m, int state, double size) : mark_(std::move(m)), state_(state), size_(size) {
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Only state 2 has a form of its own; states 0 and 1 paint alike.
    bool form2 = state_ == 2;
    QColor c;
    if (mark_.useAccent) {
      c = Ui::AccentTone.Color();
    } else {
      auto text = form2 && mark_.form2Colour ? mark_.form2Colour
                                             : (Look::Current()->IsLight() ? mark_.lightColour : mark_.darkColour);
      // A missing colour and one that cannot be parsed both end as opaque white.
      c = QColor::fromRgba(Ui::ParseColour(text.value_or("#FFFFFF")).value_or(0xFFFFFFFF));
    }
    // Without a second path the normal one is used, but the second form's scale and angle below
    // still apply.
    std::string path = form2 && mark_.form2IconPath ? *mark_.form2IconPath : mark_.iconPath;
    QString svg = QString("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='%1' d='%2'/></svg>")
                      .arg(c.name(), QString::fromStdString(path).toHtmlEscaped());
    QSvgRenderer r(svg.toUtf8());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size_ / 24.0, size_ / 24.0);
    double scale = form2 ? mark_.form2Scale : 1.0, angle = form2 ? mark_.form2Angle : mark_.angle;
    if (angle != 0 || scale != 1) {
      // The centre is moved to the origin and back, so turning and scaling leave the point (12,
      // 12) in place.
      p.translate(12, 12);
      p.rotate(angle);
      p.scale(scale, scale);
      p.translate(-12, -12);
    }
    r.render(&p, QRectF(0, 0, 24, 24));
  }

 private:
  StateMark::Mark mark_;
  int state_;
  double size_;
};
}  // namespace

std::optional<StateMark::Mark> StateMark::Current() { return Look::Designs().MarkOf(Look::Current()->Design()); }

QWidget* StateMark::Badge(int state, double size) {
  auto m = Current();
  if (!m) return nullptr;
  // The badge has no parent yet; the caller must place it in a layout or delete it.
  return new BadgeMark(*m, state, size);
}

QWidget* StateMark::Dot(Tone tone, double size, bool connected, int margin) {
  // The badge is larger than the dot it replaces: size 10 gives a badge of 17.
  QWidget* w = connected && Enabled() ? Badge(0, size * 1.7) : nullptr;
  if (!w) w = new DotMark(tone, size);
  w->setContentsMargins(margin, margin, margin, margin);
  return w;
}

QWidget* StateMark::Label(const QString& text, double size, Tone tone, int weight, int kind) {
  auto* box = new QWidget;
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  QWidget* mark = Badge(kind, size * 1.2);
  // Kinds other than 0 and 2 take the warning tone. At text size 20 the badge would be 24 and this
  // dot is 12.
  if (!mark) mark = new DotMark(kind == 0 ? Ui::OkTone : kind == 2 ? Ui::DangerTone : Ui::WarningTone, size * 0.6);
  h->addWidget(mark, 0, Qt::AlignVCenter);
  // The stretch gives the text all spare width, while the mark keeps its fixed size.
  h->addWidget(Ui::Text(text, size, tone, weight), 1);
  return box;
}

}  // namespace Pylonar::UI
