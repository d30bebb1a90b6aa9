/*
 * Draws the box from the stored tones and radius, and turns a left release inside it into the
 * stored action. The press is accepted so that Qt makes this widget the mouse grabber and sends it
 * the matching release.
 */
#include "main/ui/vault/vault_tiles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "main/kit/look.h"

namespace Pylonar::UI {

Pill::Pill(Tone fill, double radius, std::function<void()> click, std::optional<Tone> border)
    : fill_(fill), radius_(radius), click_(std::move(click)), border_(border) {
  if (click_) setCursor(Qt::PointingHandCursor);
}

void Pill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double r = radius_ * Look::CornerScale();
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  p.fillPath(path, fill_.Color());
  if (border_) {
    p.setPen(QPen(border_->Color(), 1));
    p.drawPath(path);
  }
}

void Pill::mousePressEvent(QMouseEvent* e) { e->accept(); }

void Pill::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()) || !click_) return;
  // Runs a copy, since the action may destroy this widget and click_ with it.
  auto fn = click_;
  fn();
}

}  // namespace Pylonar::UI
