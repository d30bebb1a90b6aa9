#include "main/kit/mark_row.h"

#include <QWidget>

namespace Pylonar::UI {

MarkRow::~MarkRow() {
  while (QLayoutItem* i = takeAt(0)) delete i;
}

QLayoutItem* MarkRow::takeAt(int i) {
  if (i < 0 || i >= count()) return nullptr;
  QLayoutItem* it = items_[size_t(i)];
  items_.erase(items_.begin() + i);
  return it;
}

std::vector<bool> MarkRow::Counting(const std::vector<int>& widths, double w) {
  std::vector<bool> out;
  double x = 0;
  bool full = false;
  for (size_t i = 0; i < widths.size(); ++i) {
    bool counts = i == 0 || (!full && x + widths[i] <= w + 0.5);
    if (counts) x += widths[i];
    else full = true;
    out.push_back(counts);
  }
  return out;
}

QSize MarkRow::sizeHint() const {
  // Unlimited width: every child counts.
  int x = 0, h = 0;
  for (auto* i : items_) {
    QSize s = i->sizeHint();
    x += s.width();
    h = std::max(h, s.height());
  }
  return {x, h};
}

void MarkRow::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  std::vector<int> widths;
  for (auto* i : items_) widths.push_back(i->sizeHint().width());
  auto counts = Counting(widths, r.width());
  int x = r.x();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (counts[i]) {
      items_[i]->setGeometry(QRect(x, r.y(), widths[i], r.height()));
      x += widths[i];
    } else if (QWidget* w = items_[i]->widget()) {
      // Out of sight, also for a mark that shows only after this pass (a new child is
      // shown later, and a hidden one is no item the layout places).
      w->move(-100000, r.y());
    } else {
      items_[i]->setGeometry(QRect(-100000, r.y(), widths[i], r.height()));
    }
  }
}

}  // namespace Pylonar::UI
