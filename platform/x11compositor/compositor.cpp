#include "platform/x11compositor/compositor.h"

#include <X11/Xlib.h>

namespace Pylonar::Sys {

bool CompositingManagerRunning(const std::string& display) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return true;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  const Atom selection = XInternAtom(d, name.c_str(), False);
  const bool owned = XGetSelectionOwner(d, selection) != None;
  XCloseDisplay(d);
  return owned;
}

}  // namespace Pylonar::Sys
