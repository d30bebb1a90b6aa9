#include "testsupport/root_grab.h"

// Last: its macros (None, Bool, Status) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Tests {

QImage GrabRoot(const std::string& display, QRect area) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  area &= QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
  XImage* img = XGetImage(d, DefaultRootWindow(d), area.x(), area.y(), unsigned(area.width()),
                          unsigned(area.height()), AllPlanes, ZPixmap);
  QImage out;
  if (img) {
    out = QImage(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
      for (int x = 0; x < area.width(); ++x) out.setPixel(x, y, QRgb(XGetPixel(img, x, y)) | 0xFF000000u);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

QRect OnRoot(const std::string& display, unsigned long long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  QRect out;
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0;
  if (XGetWindowAttributes(d, Window(window), &a) &&
      XTranslateCoordinates(d, Window(window), DefaultRootWindow(d), 0, 0, &x, &y, &child))
    out = QRect(x, y, a.width, a.height);
  XCloseDisplay(d);
  return out;
}

}  // namespace Pylonar::Tests
