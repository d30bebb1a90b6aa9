#include "service/test_screen.h"

#include <X11/Xlib.h>

namespace Pylonar::Tests {

bool ColourScreen::Start(std::string* why) {
  if (!xvfb_.Start(std::to_string(Width) + "x" + std::to_string(Height) + "x24", why)) return false;
  Display* dpy = XOpenDisplay(xvfb_.Name().c_str());
  if (dpy == nullptr) {
    *why = "the display does not answer";
    return false;
  }
  Window root = DefaultRootWindow(dpy);
  XSetWindowBackground(dpy, root, 0x336699);
  XClearWindow(dpy, root);
  XWarpPointer(dpy, None, root, 0, 0, 0, 0, 200, 120);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace Pylonar::Tests
