/*
 * Paints and lays out the adventure's boxes from a Style kept for the widget's life: the padding
 * goes into the layout once, while colours, border and radius are read again at each paint. The
 * action stored by OnRelease is what mouseReleaseEvent later runs.
 */
#include "main/ui/play/adv_card_frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include "main/kit/look.h"
#include "main/kit/modal.h"

namespace Pylonar::UI {

AdvFrame::AdvFrame(const Style& style, QBoxLayout::Direction direction, QWidget* parent)
    : QWidget(parent), style_(style) {
  box_ = new QBoxLayout(direction, this);
  box_->setContentsMargins(style.padding);
  // Children touch each other unless the caller adds gaps through Box().
  box_->setSpacing(0);
}

void AdvFrame::OnRelease(std::function<void()> action) {
  // An empty function switches clicking off again and restores the cursor.
  release_ = std::move(action);
  if (release_) setCursor(Qt::PointingHandCursor);
  else unsetCursor();
}

void AdvFrame::paintEvent(QPaintEvent*) {
  if (!style_.background && !(style_.border && style_.thickness > 0)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = style_.border ? style_.thickness : 0;
  // A pen is centred on its path, so the box shrinks by half the thickness: with 2, the path runs
  // 1 pixel in and the stroke stays inside the widget.
  const QRectF r = QRectF(rect()).adjusted(t / 2, t / 2, -t / 2, -t / 2);
  const double radius = style_.radius * Look::CornerScale();
  p.setPen(style_.border && t > 0 ? QPen(style_.border->Color(), t) : QPen(Qt::NoPen));
  p.setBrush(style_.background ? QBrush(style_.background->Color()) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(r, radius, radius);
}

void AdvFrame::mouseReleaseEvent(QMouseEvent* e) {
  // Qt sends the release to the widget that took the press even when the pointer has left it, so
  // dragging off cancels the click.
  if (release_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    e->accept();
    auto action = release_;  // the action may rebuild the window that holds this frame
    action();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

QScrollArea* AdvWin::Scroller(QWidget* body, int maxHeight) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(maxHeight);
  scroll->setStyleSheet("background: transparent");
  // The scroll area takes ownership of the body; it has no parent itself, so the caller must place
  // it.
  scroll->setWidget(body);
  return scroll;
}

QString AdvWin::SlotName(int slot) {
  switch (slot) {
    case 1: return Tr("투구");
    case 2: return Tr("갑옷");
    case 3: return Tr("장갑");
    case 4: return Tr("장화");
    case 5: return Tr("반지");
    case 6: return Tr("장신구");
    default: return Tr("무기");
  }
}

}  // namespace Pylonar::UI
