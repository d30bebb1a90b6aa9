#include "main/ui/shell/main_window_panels.h"

#include <QGridLayout>
#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "main/kit/ui.h"
#include "main/ui/shell/layout_rules.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

MainWindowPanels::MainWindowPanels(QWidget* body) {
  column_ = new QWidget(body);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  sessionBar_ = new Surface(Ui::BandTone, column_);
  sessionBar_->setObjectName("SessionBar");
  sessionBar_->setFixedHeight(WindowRules::SessionBarHeight);
  sessionBar_->hide();
  column->addWidget(sessionBar_);
  topPanelHost_ = new Surface(Ui::BandTone, column_);
  topPanelHost_->setObjectName("TopPanelHost");
  new QVBoxLayout(topPanelHost_);
  topPanelHost_->layout()->setContentsMargins(0, 0, 0, 0);
  topPanelHost_->hide();
  column->addWidget(topPanelHost_);

  // The session area, with the two places where a session's own panel may go: at its right
  // and below it (hidden while empty).
  splitV_ = new QSplitter(Qt::Vertical, column_);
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
  grid_ = new QGridLayout(contentHost_);
  grid_->setContentsMargins(0, 0, 0, 0);
  homePane_ = new QWidget(contentHost_);
  homePane_->setObjectName("HomePane");
  grid_->addWidget(homePane_, 0, 0);
  column->addWidget(splitV_, 1);

  dropMarker_ = new DropMarkerFrame(contentHost_);
  dropMarker_->hide();
}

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

void MainWindowPanels::SetHomePane(QWidget* home, bool shown) {
  if (!home) return;
  grid_->removeWidget(homePane_);
  homePane_->deleteLater();
  homePane_ = home;
  home->setParent(contentHost_);
  grid_->addWidget(home, 0, 0);
  home->setVisible(shown);
  dropMarker_->raise();
}

void MainWindowPanels::ShowDropMarker(QWidget* content) {
  if (!content) {
    dropMarker_->hide();
    return;
  }
  QRect r(content->mapTo(contentHost_, QPoint(0, 0)), content->size());
  dropMarker_->setGeometry(r);
  dropMarker_->show();
  dropMarker_->raise();
  QPointer<QWidget> m = dropMarker_;
  dropMarkerTimer_.Start(DropMarkerMs, 0, [m] {
    if (m) m->hide();
  });
}

}  // namespace Pylonar::UI
