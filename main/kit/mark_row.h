// A one-row layout that shows as many whole children as fit, left to right, and moves the
// rest far outside (never wrapping or clipping). Once one child does not fit, no later one
// shows, even a narrower one.
#pragma once

#include <vector>

#include <QLayout>

namespace Pylonar::UI {

class MarkRow : public QLayout {
 public:
  explicit MarkRow(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~MarkRow() override;
  // Which of children of these widths count in a row of width w.
  static std::vector<bool> Counting(const std::vector<int>& widths, double w);

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[size_t(i)] : nullptr; }
  QLayoutItem* takeAt(int i) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override { return {0, sizeHint().height()}; }
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& r) override;

 private:
  std::vector<QLayoutItem*> items_;
};

}  // namespace Pylonar::UI
