// Caps Lock's state from the X keyboard's indicators.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace Pylonar::Companion {

bool XCapsLockOn() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  unsigned int state = 0;
  const bool ok = XkbGetIndicatorState(d, XkbUseCoreKbd, &state) == Success;
  XCloseDisplay(d);
  return ok && (state & 1u) != 0;
}

}  // namespace Pylonar::Companion
