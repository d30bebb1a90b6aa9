// Where the tabs of the account's PCs and of remote support open: the main window and its tab
// starter as the program wired them, and what such a tab asks of them; with the USB sharing
// that follows those sessions. UI thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/full_screen.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {

struct TabPlace {
  QPointer<UI::MainWindow> window;
  QPointer<UI::WindowStart> start;  // kept by the window

  // The window's tab that shows `widget`, none without one.
  UI::MainWindow::Tab* TabOf(const QWidget* widget) const {
    auto* w = window.data();
    return w ? w->TabOfWidget(widget) : nullptr;
  }
  // The tab of `widget` closes, after the click that asked.
  void CloseLater(QWidget* widget) const {
    UI::UiTimer::Post([place = *this, alive = QPointer<QWidget>(widget)] {
      if (!alive || !place.start) return;
      if (auto* t = place.TabOf(alive)) place.start->CloseTabAnywhere(t);
    });
  }
  // The window's full-screen mode turns while the tab of `widget` is current; true when it did.
  bool ToggleFullScreen(const QWidget* widget) const {
    auto* win = window.data();
    auto* t = widget ? TabOf(widget) : nullptr;
    if (!win || !t || win->CurrentTab() != t || !start) return false;
    start->Full().Toggle();
    return true;
  }
};

class SessionUsb;

// The application's one place for those tabs, filled once its main window and tab starter
// exist, and the USB sharing of the session views; handed to the stream views, the RDP views
// and the support tabs.
struct SessionTabs {
  explicit SessionTabs(std::shared_ptr<SessionUsb> sharing) : usb(std::move(sharing)) {}
  TabPlace place;
  const std::shared_ptr<SessionUsb> usb;
};

// The place of `tabs`, which it keeps.
inline std::shared_ptr<const TabPlace> PlaceOf(const std::shared_ptr<const SessionTabs>& tabs) {
  return tabs ? std::shared_ptr<const TabPlace>(tabs, &tabs->place) : nullptr;
}

}  // namespace Pylonar
