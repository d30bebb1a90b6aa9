// Where the tabs of the account's PCs and of remote support open: the main window and its tab
// starter as the program wired them, and what such a tab asks of them. UI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/full_screen.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {

struct TabPlace {
  QPointer<UI::MainWindow> window;
  UI::WindowStart* start = nullptr;  // kept by the window

  // The window's tab that shows `widget`, none without one.
  UI::MainWindow::Tab* TabOf(const QWidget* widget) const {
    auto* w = window.data();
    return w ? w->TabOfWidget(widget) : nullptr;
  }
  // The tab of `widget` closes, after the click that asked.
  void CloseLater(QWidget* widget) const {
    UI::UiTimer::Post([this, alive = QPointer<QWidget>(widget)] {
      if (!alive || !start) return;
      if (auto* t = TabOf(alive)) start->CloseTabAnywhere(t);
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

// The program's one place for those tabs.
inline TabPlace& ProgramTabPlace() {
  static TabPlace place;
  return place;
}

}  // namespace Pylonar
