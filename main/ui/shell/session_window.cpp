/*
 * Hosts one view widget in a top-level window, with an optional tool strip above it. The view is
 * only lent: Replace and Release hand it back without a parent, while a tool row belongs to the
 * window.
 */
#include "main/ui/shell/session_window.h"

#include <QCloseEvent>
#include <QPainter>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "main/kit/ui.h"
#include "main/ui/lock/lock_screen.h"

namespace Pylonar::UI {

SessionWindow::SessionWindow(const QString& title, QWidget* content, bool pictureInPicture, Placement placement)
    : content_(content), placement_(placement) {
  // Closing only hides the window; whoever holds it has to delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(title);
  if (pictureInPicture) setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (content) {
    content->setParent(this);
    box->addWidget(content);
    content->show();
  }
  if (placement.FullScreen) {
    // Over the whole rectangle, above everything: a window manager's full screen would keep
    // the window to one screen.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setGeometry(placement.Screen);
  } else if (pictureInPicture) {
    resize(480, 300);
  } else {
    Ui::FitWindow(this);
  }
  // While the app is locked the session stays covered (the frame is the system's, so no
  // window buttons of its own).
  LockScreen::Build(this, false);
}

// The old view is left without a parent, so the caller has to keep or delete it.
void SessionWindow::Replace(QWidget* content) {
  auto* box = static_cast<QVBoxLayout*>(layout());
  if (content_) {
    box->removeWidget(content_);
    content_->setParent(nullptr);
  }
  content_ = content;
  if (content) {
    content->setParent(this);
    box->addWidget(content, 1);
    content->show();
  }
}

void SessionWindow::SetTools(QWidget* row) {
  auto* box = static_cast<QVBoxLayout*>(layout());
  // Unlike the view, a replaced tool row is deleted, so callers must not reuse it.
  if (tools_) tools_->deleteLater();
  tools_ = row;
  if (!row) {
    if (strip_) strip_->hide();
    return;
  }
  if (!strip_) {
    strip_ = new QWidget(this);
    auto* h = new QHBoxLayout(strip_);
    h->setContentsMargins(8, 4, 8, 4);
    h->addStretch(1);
    box->insertWidget(0, strip_);
  }
  strip_->layout()->addWidget(row);
  strip_->show();
}

void SessionWindow::Release() {
  if (content_) {
    layout()->removeWidget(content_);
    content_->setParent(nullptr);
  }
  content_ = nullptr;
}

void SessionWindow::closeEvent(QCloseEvent* e) {
  e->accept();
  // After Release content_ is null, so a close that follows it reports nothing.
  if (content_ && closing) {
    // The local copy keeps the callable alive if the handler resets closing or deletes this
    // window.
    auto c = closing;
    c();
  }
}

void SessionWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Ui::BackgroundTone.Color());
}

}  // namespace Pylonar::UI
