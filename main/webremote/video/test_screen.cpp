#include "main/webremote/video/test_screen.h"

#include <X11/Xlib.h>

namespace Pylonar::Web::ScreenTests {

bool PaintHalves(const std::string& display, uint32_t left, uint32_t right) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetSubwindowMode(d, gc, IncludeInferiors);
  XSetForeground(d, gc, left);
  XFillRectangle(d, root, gc, 0, 0, static_cast<unsigned>(w / 2), static_cast<unsigned>(h));
  XSetForeground(d, gc, right);
  XFillRectangle(d, root, gc, w / 2, 0, static_cast<unsigned>(w - w / 2), static_cast<unsigned>(h));
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::optional<std::pair<int, int>> PointerAt(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  Window rootBack, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  const Bool ok = XQueryPointer(d, DefaultRootWindow(d), &rootBack, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  if (!ok) return std::nullopt;
  return std::make_pair(rx, ry);
}

}  // namespace Pylonar::Web::ScreenTests
