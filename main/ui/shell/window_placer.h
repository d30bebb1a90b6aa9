// The stored placement of a top-level window: its normal bounds follow its moves and resizes
// (not while maximised, minimised or full screen), are saved a moment after the last change,
// and are given back at start where they still show the title bar on a screen. UI thread only.
#pragma once

#include <functional>
#include <string>

#include <QPoint>
#include <QSize>

#include "main/kit/ui_timer.h"

class QWidget;

namespace Pylonar::UI {

class WindowPlacer {
 public:
  static constexpr int SaveDelayMs = 2000;

  // `key` names the setting; `fullScreen` tells the window's own full screen.
  WindowPlacer(QWidget& window, std::string key, std::function<bool()> fullScreen);

  // Moves the window to the stored placement (nothing when there is none or it lies off
  // every screen).
  void Restore();
  // From here on changes are saved (the window has its first placement).
  void Placed() { placed_ = true; }
  // The window moved or was resized.
  void Changed();
  void Save();

 private:
  void RememberNormalBounds();

  QWidget& window_;
  std::string key_;
  std::function<bool()> fullScreen_;
  QPoint normalPos_;
  QSize normalSize_;
  bool placed_ = false;
  UiTimer timer_;
};

}  // namespace Pylonar::UI
