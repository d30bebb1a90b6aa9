// Read-back of X window pixels for the tests (Xlib kept away from the Qt headers).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

namespace Pylonar::Tests {

uint32_t WindowCentre(uint64_t window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  XWindowAttributes a;
  uint32_t out = 0;
  if (XGetWindowAttributes(d, window, &a) && a.width > 0 && a.height > 0) {
    if (XImage* img = XGetImage(d, window, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap)) {
      out = static_cast<uint32_t>(XGetPixel(img, 0, 0)) | 0xFF000000u;
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace Pylonar::Tests
