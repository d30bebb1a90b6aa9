#include "main/ui/shell/main_window_panels.h"

#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace Pylonar::UI {

MainWindowPanels::MainWindowPanels(QWidget* column) {
  splitV_ = new QSplitter(Qt::Vertical, column);
  splitH_ = new QSplitter(Qt::Horizontal, splitV_);
  for (QSplitter* split : {splitV_, splitH_}) {
    split->setChildrenCollapsible(false);
    split->setHandleWidth(4);
  }
  contentHost_ = new QWidget(splitH_);
  contentHost_->setObjectName("ContentHost");
  right_ = new QWidget(splitH_);
  bottom_ = new QWidget(splitV_);
  for (QWidget* place : {right_, bottom_}) {
    auto* box = new QVBoxLayout(place);
    box->setContentsMargins(0, 0, 0, 0);
    place->hide();
  }
  right_->setObjectName("PanelPlaceRight");
  bottom_->setObjectName("PanelPlaceBottom");
  splitH_->setStretchFactor(0, 1);
  splitV_->setStretchFactor(0, 1);
}

QWidget* MainWindowPanels::Outer() const { return splitV_; }

void MainWindowPanels::Fit(int rightWidth, int bottomHeight) {
  auto holds = [](QWidget* place) {
    for (QWidget* child : place->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!child->isHidden()) return true;
    return false;
  };
  bool right = holds(right_), bottom = holds(bottom_);
  right_->setVisible(right);
  bottom_->setVisible(bottom);
  if (right) {
    int total = std::max(splitH_->width(), rightWidth + 1);
    splitH_->setSizes({total - rightWidth, rightWidth});
  }
  if (bottom) {
    int total = std::max(splitV_->height(), bottomHeight + 1);
    splitV_->setSizes({total - bottomHeight, bottomHeight});
  }
}

}  // namespace Pylonar::UI
