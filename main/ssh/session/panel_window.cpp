#include "main/ssh/session/panel_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace Pylonar::Ssh {

PanelWindow::PanelWindow(const QString& title, QWidget* panel, std::function<void()> closedByPerson)
    : QWidget(nullptr, Qt::Window), panel_(panel), closed_(std::move(closedByPerson)) {
  setObjectName("SshPanelWindow");
  setWindowTitle(title);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  panel->setMaximumWidth(QWIDGETSIZE_MAX);
  box->addWidget(panel);
  panel->show();
  QSize size(DefaultWidth, DefaultHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  resize(size.expandedTo(panel->minimumSizeHint()));
}

PanelWindow::~PanelWindow() {
  // A panel still inside belongs to the view: it never goes with the window.
  Release();
}

QWidget* PanelWindow::Release() {
  released_ = true;
  QWidget* panel = panel_.data();
  if (panel && panel->parentWidget() == this) {
    panel->hide();
    panel->setParent(nullptr);
  }
  panel_.clear();
  return panel;
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (released_ || !closed_) return;
  // The view takes the panel back and deletes this window later.
  auto closed = closed_;
  closed();
}

}  // namespace Pylonar::Ssh
