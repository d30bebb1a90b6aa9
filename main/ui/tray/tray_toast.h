// A toast near the notification area: a card with the logo, a title, a body and optional
// buttons, at the bottom-right corner of the primary screen's work area, closing by itself
// after 5 s (30 s with buttons), on a click anywhere on it (then its action runs) or on one of
// its buttons (then only that button's action runs). It never takes the focus. Each toast is
// its own window; a newer one covers an older one at the same corner. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "main/kit/ui_timer.h"
#include "main/ui/tray/card_window.h"

namespace Pylonar::UI {

class WindowMotion;

class TrayToast : public CardWindow {
 public:
  static constexpr int Width = 380;
  static constexpr int ShortSeconds = 5;
  static constexpr int LongSeconds = 30;

  struct Button {
    QString label;
    std::function<void()> action;
    bool primary = false;
  };

  // Shows a new toast; the returned action closes it when it is still open.
  static std::function<void()> Show(const QString& title, const QString& body, std::function<void()> onClick,
                                    std::vector<Button> buttons);
  // Where a window of `size` goes in `area`: its bottom-right corner on the area's.
  static QPoint Place(const QRect& area, QSize size);

  TrayToast(const QString& title, const QString& body, std::function<void()> onClick, std::vector<Button> buttons);
  void ShowFor(int seconds);
  // The parts a test reads.
  std::vector<QWidget*> ButtonWidgets() const { return buttonWidgets_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  std::function<void()> onClick_;
  std::vector<QWidget*> buttonWidgets_;
  WindowMotion* motion_ = nullptr;
  UiTimer timer_;
};

}  // namespace Pylonar::UI
