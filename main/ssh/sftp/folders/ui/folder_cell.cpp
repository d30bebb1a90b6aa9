/*
 * Paints a rounded cell with optional fill and outline and makes it act like a button: a left
 * press arms it, a release inside runs the click, and a context menu request opens a freshly made
 * menu.
 */
#include "main/ssh/sftp/folders/ui/folder_cell.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "main/kit/look.h"

namespace Pylonar::Sftp {

FolderCell::FolderCell(std::optional<UI::Tone> fill, std::optional<UI::Tone> outline, std::function<void()> click,
                       std::function<QMenu*()> menu)
    : fill_(fill), outline_(outline), click_(std::move(click)), menu_(std::move(menu)) {
  setCursor(Qt::PointingHandCursor);
}

void FolderCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(outline_ ? QPen(outline_->Color(), 1) : QPen(Qt::NoPen));
  p.setBrush(fill_ ? QBrush(fill_->Color()) : QBrush(Qt::NoBrush));
  const double r = 8 * UI::Look::CornerScale();
  // The half-pixel inset centres the one-pixel outline on whole pixels, keeping it sharp and
  // inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

void FolderCell::mousePressEvent(QMouseEvent* e) { pressed_ = e->button() == Qt::LeftButton; }

void FolderCell::mouseReleaseEvent(QMouseEvent* e) {
  // Dragging out before releasing cancels the click.
  const bool run = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->pos());
  pressed_ = false;
  if (run) Click();
}

void FolderCell::contextMenuEvent(QContextMenuEvent* e) {
  if (QMenu* m = MakeMenu()) {
    // The menu deletes itself on closing, so MakeMenu must return a new one each time.
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->popup(e->globalPos());
  }
}

}  // namespace Pylonar::Sftp
