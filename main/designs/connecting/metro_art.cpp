/*
 * Holds one line colour for the whole process in function statics and builds the rail bars that
 * paint it. Setting a pending colour raises a signal on which every living bar repaints, reading
 * the shared colour afresh.
 */
#include "main/designs/connecting/metro_art.h"

#include <QHBoxLayout>
#include <QPainter>

#include "main/designs/connecting/paint_util.h"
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
    // The left margin is the bar's right edge, cut to a whole number: 18 - 3 + 6 = 21 when wide,
    // 29 - 3.5 + 7 = 32.5, so 32, otherwise.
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
  // Disconnects when the bar is destroyed, so the signal can't call into a dead widget.
  boost::signals2::scoped_connection conn_;
};
}  // namespace

QString& MetroArt::Destination() {
  static QString d;
  return d;
}

QColor MetroArt::LineColour() { return Line(); }

bool& MetroArt::LineColourPending() {
  static bool pending = true;
  return pending;
}

boost::signals2::signal<void()>& MetroArt::LineChanged() {
  static boost::signals2::signal<void()> s;
  return s;
}

void MetroArt::SetLineColour(QColor colour) {
  if (!LineColourPending()) return;
  LineColourPending() = false;
  // Stored before the signal is raised, since listeners read the colour back.
  Line() = colour;
  LineChanged()();
}

QWidget* MetroArt::RailItem(QWidget* control, bool wide) { return new RailBar(control, wide); }

}  // namespace Pylonar::UI
