// The take-over guard's part in the program's own windows (X11): every button and key event
// that reaches one of them passes the guard's WindowMouse / WindowKey before Qt dispatches it,
// and is dropped when the guard says so. Whether an event was injected comes from the guard's
// raw-input watch (the same button or key at the same server time from a software device).
// `Windows` tells a guard which top-level window lies under a screen point and whether one of
// the program's windows has the keyboard focus.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>

#include "main/serve/support/support_guard.h"

namespace Pylonar::Companion {

class GuardWindows final : public QAbstractNativeEventFilter {
 public:
  // The program's windows as the guard's neighbours see them (through the Qt application).
  static SupportGuard::Windows Windows();

  // Puts the filter of `guard` on the running application (after QApplication exists) while
  // it lives; the guard outlives it.
  explicit GuardWindows(SupportGuard& guard);
  ~GuardWindows() override;
  GuardWindows(const GuardWindows&) = delete;
  GuardWindows& operator=(const GuardWindows&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  bool Judge(bool key, bool press, uint32_t detail, uint32_t time, int32_t x, int32_t y);
  struct Seen {
    bool key = false, press = false;
    uint32_t detail = 0, time = 0;
  };
  SupportGuard& guard_;
  bool installed_ = false;
  int xinputOpcode_ = -1;
  bool seen_ = false;
  Seen last_;
  bool lastDropped_ = false;
};

}  // namespace Pylonar::Companion
