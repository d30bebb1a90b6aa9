/*
 * Draws the metro look onto a Canvas and builds the station sign for the title row out of Qt
 * widgets. The drawing functions keep no state: the connecting scene gets the train's place and
 * opacity from t, so a frame can be drawn for any time in any order. The last station's name and
 * the strip's line colour are read from the shared UI::MetroArt whenever they are drawn, so a
 * change shows at the next repaint. The sign's host name, in contrast, is taken from the vault
 * once, when the sign is built.
 */
#include "main/designs/art/metro_art.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/host.h"
#include "main/hosts/vault.h"
#include "main/designs/connecting/metro_art.h"
#include "main/kit/ui.h"
#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

namespace {
constexpr uint32_t White = 0xFFFFFFFFu;
constexpr double Stations[3] = {22, 110, 198};

QString StationLabel(int i) {
  if (i == 0) return QString::fromStdString(Base::Lang::Tr("이 PC"));
  if (i == 1) return MetroArt::MiddleStation;
  // Binds to the shared destination without changing it; an empty one means that the fallback name
  // is shown.
  const QString& d = UI::MetroArt::Destination();
  return d.isEmpty() ? QString(MetroArt::FallbackStation) : d;
}

// A line under the station: centred on it, kept 2 units inside the scene, cut to 76.
void DrawLabel(Canvas& c, double x, const QString& text) {
  QFont font = UI::Ui::FontOf(11, 700);
  // Shortened before it is measured, so that the box and the limits below work with the width
  // really drawn.
  QString shown = PainterCanvas::Elided(text, font, 76);
  QRectF box = PainterCanvas::BoxOf(shown, font, {0, 0});
  // At station 198 a label 76 wide would start at 160; the right limit 220 - 76 - 2 moves it to
  // 142, so it ends at 218. At station 22 the left limit moves it from -16 to 2.
  double left = std::min(std::max(x - box.width() / 2, 2.0), 220 - box.width() - 2);
  c.Text(shown, font, {left + box.width() / 2, 115.5 + box.height() / 2}, MetroArt::Label, 76);
}

QLabel* SignText(const QString& text, double size, int weight, double opacity) {
  auto* label = new QLabel(text);
  QFont f = UI::Ui::FontOf(size, weight);
  label->setFont(f);
  QColor colour(Qt::white);
  colour.setAlphaF(opacity);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  return label;
}

// The line colour bar under the sign's row, repainted when the shared colour changes.
class LineStrip final : public QWidget {
 public:
  LineStrip() {
    setFixedHeight(3);
    conn_ = UI::MetroArt::LineChanged().connect([this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), UI::MetroArt::LineColour());
  }

 private:
  // Disconnects when the strip is destroyed, so a later colour change does not call update() on a
  // dead widget.
  boost::signals2::scoped_connection conn_;
};

class Board final : public QWidget {
 public:
  Board() { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(shape);
    p.fillPath(shape, QColor::fromRgba(MetroArt::SignBoard));
  }
};
}  // namespace

void MetroArt::DrawMark(Canvas& c, QPointF centre, double r, uint32_t colour, bool active, double opacity) {
  c.Disc(centre, r, Brush::Solid(White, opacity));
  double ring = (active ? 0.52 : 0.37) * r;
  Pen pen = Pen::Of(active ? colour : IdleRing, ring, Pen::Cap::Flat, opacity);
  // A pen is centred on its path, so half its width is taken off to keep the ring's outer edge at
  // r. For an active mark with r = 7 the ring is 3.64 wide and ends at 3.36, leaving a thin white
  // gap around the dot of 2.8.
  double rr = r - ring / 2;
  c.Ellipse(QRectF(centre.x() - rr, centre.y() - rr, 2 * rr, 2 * rr), nullptr, &pen);
  if (active) c.Disc(centre, 0.4 * r, Brush::Solid(colour, opacity));
}

void MetroArt::DrawMini(Canvas& c, QSizeF size) {
  const double w = size.width(), y = size.height() - 9;
  c.Line({0.4 * w, y}, {0.8 * w, y}, Pen::Of(LineA, 4, Pen::Cap::Round));
  DrawMark(c, {0.4 * w, y}, 4.5, LineA, true, 1);
  DrawMark(c, {0.6 * w, y}, 4.5, LineB, true, 1);
  DrawMark(c, {0.8 * w, y}, 4.5, LineA, false, 1);
}

double MetroArt::TrainX(double t) {
  double u = std::fmod(t, 4.0);
  // fmod keeps the sign of t, so a time before the start is moved into the cycle: -1 becomes 3.
  if (u < 0) u += 4;
  double s = std::min(1.0, u / 2.6);
  // Fast at first, then slowing: halfway through the run (s = 0.5) three quarters of the 296 units
  // are done and x is 54. At s = 1 it is 128, so the car's 84 units end at 212, level with the
  // rail's end.
  return 296 * (1 - (1 - s) * (1 - s)) - 168;
}

double MetroArt::TrainOpacity(double t) {
  double u = std::fmod(t, 4.0);
  if (u < 0) u += 4;
  // Fades over the last 0.3 s, 0.5 at 3.85 s, so the train is invisible when TrainX jumps back to
  // -168.
  return u <= 3.7 ? 1.0 : std::clamp(1 - (u - 3.7) / 0.3, 0.0, 1.0);
}

void MetroArt::DrawConnectScene(Canvas& c, double t, bool terminal) {
  c.Fill({8, 95.5, 204, 8}, Brush::Solid(LineA), 4);
  for (double x : Stations) DrawMark(c, {x, 99.5}, 7, LineA, true, 1);
  for (int i = 0; i < 3; ++i) DrawLabel(c, Stations[i], StationLabel(i));
  if (terminal) {
    auto [chevron, underscore] = StyleLines::PromptGlyph({198, 65.5}, 14);
    StyleLines::StrokeLine(c, chevron, Label, 2, 1);
    StyleLines::StrokeLine(c, underscore, Label, 2, 1);
    Pen frame = Pen::Of(Label, 1.8);
    c.Rect({189, 57.5, 18, 12}, 2, nullptr, &frame);
    c.Line({193, 73}, {203, 73}, Pen::Of(Label, 1.8, Pen::Cap::Round));
  }
  // Drawn last so that the train passes in front of the rail and the station marks. The car is
  // 0.32 * 84 = 26.88 high, so a top of 86.06 centres it on the rail at 99.5.
  DrawTrain(c, {TrainX(t), 86.06}, 84, LineA, TrainOpacity(t));
}

void MetroArt::DrawTrain(Canvas& c, QPointF at, double l, uint32_t stripe, double o) {
  // f scales the measures of a car 84 long to length l. The box takes all but 8 of those units,
  // and the nose starts at its right edge.
  const double x = at.x(), y = at.y(), f = l / 84, g = l - 8 * f, h = 0.32 * l;
  const Pen edge = Pen::Of(CarEdge, 1.4, Pen::Cap::Flat, o);
  const Brush body = Brush::Solid(CarBody, o);
  c.Rect({x, y, g, h}, 0.3 * h, &body, &edge);
  QPainterPath nose({x + g, y + 2 * f});
  // The curve is pulled towards the control point at x + l but turns halfway there: at length 84
  // its tip is at 80.
  nose.quadTo({x + l, y + h / 2}, {x + g, y + h - 2 * f});
  nose.closeSubpath();
  c.Path(nose, &body, &edge);
  c.Fill({x + 0.7, y + 0.62 * h, g + 2 * f - 1.4, 0.14 * h}, Brush::Solid(stripe, o));
  // The limit is relative to the length, so the number of windows stays at five: at 84 they start
  // at 6, 21.12, 36.24, 51.36 and 66.48, and the next, 81.6, is past 68.
  for (double p = 6 * f; p < l - 16 * f; p += 0.18 * l)
    c.Fill({x + p, y + 0.18 * h, 0.12 * l, 0.32 * h}, Brush::Solid(CarWindow, o), 2 * f);
}

void MetroArt::DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t) {
  // The current station pulses between 1.07 and 1.23 times the normal radius, about once every 1.6
  // s.
  if (step < current) DrawMark(c, centre, 6.5, LineA, true, 1);
  else if (step == current) DrawMark(c, centre, 6.5 * (1.15 + 0.08 * std::sin(4 * t)), LineB, true, 1);
  else DrawMark(c, centre, 6.5, LineA, false, 1);
}

QString MetroArt::SignName(const std::vector<Hosts::Host>& hosts) {
  const Hosts::Host* best = nullptr;
  for (const auto& h : hosts)
    if (h.LastConnected > 0 && !h.HasSourceHost() && (!best || h.LastConnected > best->LastConnected)) best = &h;
  return best ? QString::fromStdString(best->Title()) : QString(FallbackStation);
}

QWidget* MetroArt::LineBadge(double s) {
  auto* badge = new QLabel(BadgeText);
  badge->setFixedSize(int(s), int(s));
  badge->setAlignment(Qt::AlignCenter);
  badge->setFont(UI::Ui::FontOf(0.55 * s, 800));
  QColor bg = QColor::fromRgba(BadgeColour);
  // A radius of half the side turns the square label into a disc.
  badge->setStyleSheet(QString("background: rgb(%1,%2,%3); color: white; border-radius: %4px;")
                           .arg(bg.red())
                           .arg(bg.green())
                           .arg(bg.blue())
                           .arg(s / 2));
  return badge;
}

std::vector<QWidget*> MetroArt::TitleMarks() {
  Hosts::Vault* vault = Base::Platform::Vault();
  // Without a vault the list is empty, and SignName then returns the fallback text.
  QString name = SignName(vault ? vault->Hosts() : std::vector<Hosts::Host>{});

  auto* sign = new Board;
  auto* column = new QVBoxLayout(sign);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(6, 5, 10, 4);
  row->setSpacing(6);
  row->addWidget(LineBadge(16), 0, Qt::AlignVCenter);
  row->addWidget(SignText(QString::fromStdString(Base::Lang::Tr("다음 역")) + " ›", 11, 700, 0.8), 0, Qt::AlignVCenter);
  QLabel* title = SignText(name, 13, 800, 1);
  title->setMaximumWidth(120);
  // QLabel would clip a long name at the maximum width, so it is cut with an ellipsis to the same
  // 120, measured in the font SignText has set.
  title->setText(QFontMetrics(title->font()).elidedText(name, Qt::ElideRight, 120));
  row->addWidget(title, 0, Qt::AlignVCenter);
  // Gives the row's widgets, created without a parent, to the sign; from here on they are deleted
  // with it.
  column->addLayout(row);
  column->addWidget(new LineStrip);

  auto* shadow = new QGraphicsDropShadowEffect(sign);
  shadow->setOffset(0, 3);
  shadow->setBlurRadius(8);
  shadow->setColor(QColor::fromRgba(0x28000000u));
  sign->setGraphicsEffect(shadow);

  auto* holder = new QWidget;
  holder->setAttribute(Qt::WA_TranslucentBackground);
  auto* h = new QVBoxLayout(holder);
  h->setContentsMargins(14, 0, 0, 8);
  h->addWidget(sign, 0, Qt::AlignBottom);
  // The holder has no parent yet, so whoever receives the list has to take it over.
  return {holder};
}

}  // namespace Pylonar::Designs
