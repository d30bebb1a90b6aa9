/*
 * Stacks a live travel scene over a row with the pill, both fed from the same trip feed, and
 * paints a rounded card behind them. Presses on the scene are caught by an event filter, which
 * runs the action given to the constructor. The light or dark look is read once there, and
 * paintEvent picks its colours from that stored value.
 */
#include "main/ui/play/trip_band.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Pylonar::UI {

namespace {
// Runs the action on a press of the left button over the watched control.
class PressOpens final : public QObject {
 public:
  // Made a child of the watched control, so Qt deletes the filter with it and the caller needs no
  // pointer.
  PressOpens(QWidget* watched, std::function<void()> open) : QObject(watched), open_(std::move(open)) {
    watched->installEventFilter(this);
    watched->setCursor(Qt::PointingHandCursor);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && open_) {
      open_();
      // Returning true ends the press here; other buttons, or an empty action, pass through to the
      // control.
      return true;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  std::function<void()> open_;
};
}  // namespace

TravelBand::TravelBand(::Pylonar::Play::Time::TripFeed feed, std::function<void()> open, QWidget* parent)
    : QFrame(parent), light_(::Pylonar::Play::Time::TripColours::LightLook()) {
  setObjectName("travelBand");
  // 4 above and below the card; the layout keeps the 1-unit border free.
  setContentsMargins(0, 4, 0, 4);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(1, 1, 1, 1);
  stack->setSpacing(0);
  scene_ = new ::Pylonar::Play::Time::TravelScene(feed, this);
  scene_->setFixedHeight(SceneHeight);
  new PressOpens(scene_, std::move(open));
  stack->addWidget(scene_);
  auto* holder = new QWidget(this);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(10, 8, 10, 8);
  // The feed is moved here, so the scene has to take its copy first.
  pill_ = new ::Pylonar::Play::Time::TravelPill(std::move(feed), holder);
  row->addWidget(pill_, 0, Qt::AlignLeft);
  row->addStretch(1);
  stack->addWidget(holder);
}

// Insetting by half the pen's width keeps the 1-unit border inside the contents, covering 0 to 1
// rather than -0.5 to 0.5.
QRectF TravelBand::Card() const { return QRectF(contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5); }

void TravelBand::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // The scene stays inside the rounded corners.
  QPainterPath clip;
  clip.addRoundedRect(QRectF(contentsRect()), 18, 18);
  setMask(QRegion(clip.toFillPolygon().toPolygon()));
}

void TravelBand::paintEvent(QPaintEvent*) {
  const ::Pylonar::Play::Time::TripColours k = ::Pylonar::Play::Time::TripColours::For(light_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(k.border), 1));
  p.setBrush(QColor::fromRgba(k.background));
  p.drawRoundedRect(Card(), 18, 18);
}

}  // namespace Pylonar::UI
