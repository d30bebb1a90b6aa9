/*
 * Shows a short message as a card in the lower right corner of the primary screen's work area and
 * closes it by timer, click, button or the function that Show returns. Show picks the lifetime,
 * builds the window and passes it to ShowFor, which places it and starts the timer. The window
 * deletes itself on closing, so the timer and the returned function hold a QPointer and check it
 * first. A click closes the toast before it runs an action.
 */
#include "main/ui/tray/tray_toast.h"

#include <cmath>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "main/kit/motion.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

// Uses x plus width because QRect::right() is one less than the true edge.
QPoint TrayToast::Place(const QRect& area, QSize size) {
  return {area.x() + area.width() - size.width(), area.y() + area.height() - size.height()};
}

std::function<void()> TrayToast::Show(const QString& title, const QString& body, std::function<void()> onClick,
                                      std::vector<Button> buttons) {
  const int seconds = buttons.empty() ? ShortSeconds : LongSeconds;
  auto* toast = new TrayToast(title, body, std::move(onClick), std::move(buttons));
  toast->ShowFor(seconds);
  QPointer<TrayToast> held(toast);
  return [held] {
    if (held && held->isVisible()) held->close();
  };
}

TrayToast::TrayToast(const QString& title, const QString& body, std::function<void()> onClick,
                     std::vector<Button> buttons)
    : CardWindow(false), onClick_(std::move(onClick)) {
  setObjectName("TrayToast");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  // Width covers the whole window, so the shadow on both sides comes off the card.
  Card()->setFixedWidth(Width - 2 * ShadowMargin());
  Card()->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(0);
  auto* logo = new Logo(Card());
  logo->setFixedSize(30, 30);
  auto* logoBox = new QVBoxLayout;
  logoBox->setContentsMargins(0, 2, 12, 0);
  logoBox->addWidget(logo);
  logoBox->addStretch(1);
  row->addLayout(logoBox);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(0);
  auto* t = Ui::Text(Ui::KeepWords(title), 14, std::nullopt, 600, true);
  t->setObjectName("ToastTitle");
  stack->addWidget(t);
  auto* b = Ui::Text(body, 12.5, Ui::Tones()[6], std::nullopt, true);
  b->setObjectName("ToastBody");
  b->setContentsMargins(0, 4, 0, 0);
  stack->addWidget(b);
  if (!buttons.empty()) {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 10, 0, 0);
    bar->setSpacing(8);
    bar->addStretch(1);
    for (auto& button : buttons) {
      auto* w = Ui::Button(button.label, button.primary);
      w->setObjectName(button.primary ? "ToastPrimary" : "ToastButton");
      buttonWidgets_.push_back(w);
      // The action is copied into the lambda because the buttons vector ends with the constructor.
      connect(w, &QPushButton::clicked, this, [this, action = button.action] {
        // The button's click is the toast's last event: the card's own click does not follow.
        close();
        if (action) action();
      });
      bar->addWidget(w);
    }
    stack->addLayout(bar);
  }
  row->addLayout(stack, 1);
  Content()->addLayout(row);
  motion_ = new WindowMotion(this, [this] { return ShadowMargin() > 0 ? static_cast<QWidget*>(Card()) : nullptr; }, 10);
}

void TrayToast::ShowFor(int seconds) {
  // Shown before it is placed, so that size() below is that of the shown window.
  ShowOffScreen();
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : FallbackArea();
  move(Place(area, size()));
  QPointer<TrayToast> self(this);
  // Widened before the multiplication, so the milliseconds are computed in 64 bits.
  timer_.Start(int64_t(seconds) * 1000, 0, [self] {
    if (self && self->isVisible()) self->close();
  });
}

void TrayToast::mouseReleaseEvent(QMouseEvent* e) {
  // Extra mouse buttons, such as back and forward, leave the toast open.
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton && e->button() != Qt::MiddleButton) return;
  // Copied first, so the action does not depend on the toast once it is closed.
  auto action = onClick_;
  close();
  if (action) action();
}

void TrayToast::closeEvent(QCloseEvent* e) {
  // Only an open window gets a closing animation; in other states the close is accepted at once.
  if (motion_->GetState() != WindowMotion::Open) {
    e->accept();
    return;
  }
  // When this returns true the animation has taken over the event, so it must not be accepted
  // here.
  if (motion_->AnimateClose(e)) return;
  e->accept();
}

}  // namespace Pylonar::UI
