/*
 * Measures and places wrapped rows with one routine: heightForWidth runs Arrange without moving
 * anything, setGeometry runs it with, so the reported height matches the rows laid out.
 */
#include "main/kit/flow_layout.h"

#include <QWidget>

namespace Pylonar::UI {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

// Deleting an item leaves its widget alive, so the widget is hidden now and deleted later by the
// event loop.
void FlowLayout::Clear() {
  while (QLayoutItem* item = takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int FlowLayout::Arrange(const QRect& rect, bool apply) const {
  QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), line = 0;
  for (QLayoutItem* item : items_) {
    if (item->widget() && item->widget()->isHidden()) continue;
    QSize hint = item->sizeHint();
    // A row's first item never wraps, however wide. With width 100 and gap 6, items of 47 and 47
    // share a row (53 + 47 = 100); 47 and 48 do not.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += line + gap_;
      line = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + gap_;
    line = std::max(line, hint.height());
  }
  return y + line - rect.y() + contentsMargins().bottom();
}

}  // namespace Pylonar::UI
