#include "platform/x11idle/idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace Pylonar::Sys {

uint32_t IdleMilliseconds() { return TryIdleMilliseconds().value_or(0); }

std::optional<uint32_t> TryIdleMilliseconds() {
  // One connection for the process, opened on first use; Xlib calls on it are serialised here.
  static std::mutex mu;
  static Display* display = nullptr;
  static bool tried = false;
  static bool usable = false;
  std::lock_guard lock(mu);
  if (!tried) {
    tried = true;
    display = XOpenDisplay(nullptr);
    int event = 0, error = 0;
    usable = display && XScreenSaverQueryExtension(display, &event, &error);
  }
  if (!usable) return std::nullopt;
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info)) return std::nullopt;
  return static_cast<uint32_t>(info.idle);
}

}  // namespace Pylonar::Sys
