#include "main/ui/tray/card_window.h"

#include <QPainter>
#include <QVBoxLayout>

#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"

namespace Pylonar::UI {

CardWindow::CardWindow(bool activates, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          (activates ? Qt::WindowFlags() : Qt::WindowDoesNotAcceptFocus)) {
  margin_ = Chrome::Composited() ? Margin : 0;
  setAttribute(Qt::WA_TranslucentBackground, margin_ > 0);
  if (!activates) setAttribute(Qt::WA_ShowWithoutActivating);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(margin_, margin_, margin_, margin_);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  card_ = new CardFrame(14, this);
  card_->fill = Ui::Tones()[2];
  card_->border = Tone(BorderKey);
  content_ = new QVBoxLayout(card_);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(0);
  outer->addWidget(card_);
}

void CardWindow::ShowOffScreen() {
  move(-32000, -32000);
  show();
  if (layout()) layout()->activate();
  adjustSize();
}

void CardWindow::paintEvent(QPaintEvent*) {
  if (margin_ == 0) return;
  // The drop shadow: offset 4 down, blurred about 24 wide, half-black at its heart.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF r = QRectF(card_->geometry());
  const double radius = card_->PaintedRadius();
  for (int i = margin_; i > 0; i -= 2) {
    p.setBrush(QColor(0, 0, 0, int(40 * (1.0 - double(i) / margin_) + 3)));
    p.drawRoundedRect(r.adjusted(-i, -i + 4, i, i + 4), radius + i, radius + i);
  }
}

}  // namespace Pylonar::UI
