// The take-over guard's part in the program's own windows (X11): every button and key event
// that reaches one of them passes SupportGuard::WindowMouse / WindowKey before Qt dispatches
// it, and is dropped when the guard says so. Whether an event was injected comes from the
// guard's raw-input watch (the same button or key at the same server time from a software
// device). It also tells the guard which top-level window lies under a screen point and
// whether one of the program's windows has the keyboard focus.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>

namespace Pylonar::Companion {

class GuardWindows final : public QAbstractNativeEventFilter {
 public:
  // Installs the filter on the running application once (after QApplication exists).
  static void Install();
  // For tests: takes the filter off again between cases.
  static void Remove();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  bool Judge(bool key, bool press, uint32_t detail, uint32_t time, int32_t x, int32_t y);
  struct Seen {
    bool key = false, press = false;
    uint32_t detail = 0, time = 0;
  };
  int xinputOpcode_ = -1;
  bool seen_ = false;
  Seen last_;
  bool lastDropped_ = false;
};

}  // namespace Pylonar::Companion
