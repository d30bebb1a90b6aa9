/*
 * Keeps the metro design's shared state and builds the widgets and marks drawn with it. The state
 * lives in function-local statics, made on first use and shared by the whole process. A new colour
 * enters through SetLineColour, which raises LineChanged; each rail bar then repaints and reads
 * the colour afresh.
 */
#include "main/ui/connecting/metro_art.h"

#include <QHBoxLayout>
#include <QPainter>

#include "main/ui/connecting/paint_util.h"
#include "main/kit/controls.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using namespace Paint;

namespace {
QColor& Line() {
  static QColor c = MetroArt::DefaultLineColour();
  return c;
}

class RailBar : public QWidget {
 public:
  RailBar(QWidget* control, bool wide) : barWidth_(wide ? 6 : 7), centre_(wide ? 18 : 29) {
    auto* h = new QHBoxLayout(this);
    // The left margin ends at the bar's far edge: a wide bar covers 15 to 21, and 18 - 3 + 6 = 21
    // is where the control starts.
    h->setContentsMargins(centre_ - barWidth_ / 2 + barWidth_, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(control);
    conn_ = MetroArt::LineChanged().connect([this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(centre_ - barWidth_ / 2, 0, barWidth_, height()), MetroArt::LineColour());
  }

 private:
  double barWidth_, centre_;
  // Disconnects when the bar is destroyed, so a later colour change cannot call into a deleted
  // widget.
  boost::signals2::scoped_connection conn_;
};
}  // namespace

QString& MetroArt::Destination() {
  static QString d;
  return d;
}

QColor MetroArt::LineColour() { return Line(); }

bool& MetroArt::LineColourPending() {
  static bool pending = false;
  return pending;
}

boost::signals2::signal<void()>& MetroArt::LineChanged() {
  static boost::signals2::signal<void()> s;
  return s;
}

void MetroArt::SetLineColour(QColor colour) {
  if (!LineColourPending()) return;
  // Cleared before the signal is raised, so a slot that calls SetLineColour again returns at the
  // check above.
  LineColourPending() = false;
  Line() = colour;
  LineChanged()();
}

QWidget* MetroArt::RailItem(QWidget* control, bool wide) { return new RailBar(control, wide); }

QWidget* MetroArt::StationCard(QWidget* control) {
  auto* card = new CardFrame(5);
  card->fill = Ui::CardTone;
  card->border = Tone::Fixed(0);
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(control);
  return card;
}

QWidget* MetroArt::Pill(bool selected, double radius) {
  auto* pill = new CardFrame(radius);
  pill->fill = selected ? Ui::BandTone : Ui::CardTone;
  pill->border = Tone::Fixed(0);
  pill->setAttribute(Qt::WA_TransparentForMouseEvents);
  return pill;
}

void MetroArt::DrawMark(QPainter& p, QPointF c, double r, QColor line, bool current, double opacity) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Faded(Qt::white, opacity));
  p.drawEllipse(c, r, r);
  // A pen straddles its path, so the radius below loses half the ring's width to keep the outer
  // edge at r. With r = 8 the current ring is 4.16 wide, from 3.84 to 8, which leaves a thin white
  // gap around the 3.2 core.
  double t = (current ? 0.52 : 0.37) * r;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Faded(current ? line : DefaultLineColour(), opacity), t, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.drawEllipse(c, r - t / 2, r - t / 2);
  if (current) {
    p.setPen(Qt::NoPen);
    p.setBrush(Faded(line, opacity));
    p.drawEllipse(c, 0.4 * r, 0.4 * r);
  }
  p.restore();
}

}  // namespace Pylonar::UI
