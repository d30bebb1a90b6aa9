// The saved-computers peek: while the side column is hidden behind a session, a pointer on the
// left edge of the session area slides in a borderless window with its own saved-computers
// panel; it goes away 350 ms after the pointer left it, when the program is no longer the
// active application, or when the watch stops. Never while the app lock is on. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class MainWindow;

class SavedPeek {
 public:
  static constexpr int WatchMs = 120;
  static constexpr int LeaveMs = 350;

  // What the watch reads of the desktop; the defaults ask Qt and the app lock.
  struct Probe {
    std::function<std::optional<QPoint>()> cursor;  // the pointer in screen coordinates
    std::function<bool()> leftDown;                 // the left button is held
    std::function<bool()> active;                   // the main window or the peek is active
    std::function<bool()> locked;                   // the app lock is on
  };

  // `makePanel` builds the saved-computers panel once, on the first peek.
  SavedPeek(MainWindow* window, std::function<QWidget*()> makePanel, Probe probe = {});
  ~SavedPeek();

  // Starts (true) or stops (false) the 120 ms watch; stopping closes the peek.
  void Watch(bool on);
  bool Watching() const { return timer_.Running(); }
  void PeekWatch();
  std::optional<QRect> PeekZone() const;
  void OpenPeek(QRect zone);
  void ClosePeek();
  QWidget* PeekWindow() const { return peekWindow_; }
  QWidget* PeekPanel() const { return peekPanel_; }

 private:
  QPointer<MainWindow> main_;
  std::function<QWidget*()> makePanel_;
  Probe probe_;
  QPointer<QWidget> peekWindow_;
  QPointer<QWidget> peekPanel_;
  int64_t peekLeftAt_ = 0;
  UiTimer timer_;
};

}  // namespace Pylonar::UI
