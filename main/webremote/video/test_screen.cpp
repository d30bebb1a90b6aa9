/*
 * Paints and reads a test's X screen over short connections: each call opens the named display,
 * does its work and closes it, so nothing is kept between calls. The two painters share OnRoot,
 * which prepares the graphics context and runs their drawing step; the two readers open the
 * display themselves.
 */
#include "main/webremote/video/test_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "main/serve/input/window_at_test_support.h"

namespace Pylonar::Web::ScreenTests {

namespace {

// Draws on the root window with `paint` (display, root, a drawing context, width, height);
// false when the display does not open.
template <typename Paint>
bool OnRoot(const std::string& display, Paint paint) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  GC gc = XCreateGC(d, root, 0, nullptr);
  // By default, drawing on the root window is clipped by the windows above it; this mode paints
  // across them as well.
  XSetSubwindowMode(d, gc, IncludeInferiors);
  paint(d, root, gc, DisplayWidth(d, screen), DisplayHeight(d, screen));
  XFreeGC(d, gc);
  // Xlib buffers requests; waiting for the server here means the picture is on the screen when the
  // call returns.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace

bool PaintHalves(const std::string& display, uint32_t left, uint32_t right) {
  return OnRoot(display, [&](Display* d, Window root, GC gc, int w, int h) {
    XSetForeground(d, gc, left);
    XFillRectangle(d, root, gc, 0, 0, static_cast<unsigned>(w / 2), static_cast<unsigned>(h));
    XSetForeground(d, gc, right);
    // The right half takes the remainder, so an odd width leaves no bare column: 1025 splits into
    // 512 and 513.
    XFillRectangle(d, root, gc, w / 2, 0, static_cast<unsigned>(w - w / 2), static_cast<unsigned>(h));
  });
}

bool PaintSquares(const std::string& display, uint32_t seed, int count, int side) {
  return OnRoot(display, [&](Display* d, Window root, GC gc, int w, int h) {
    // The xorshift steps below would stay at zero forever from a zero state; the added one turns
    // seed 0 into state 1, whose first value is 270369.
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (int i = 0; i < count; ++i) {
      XSetForeground(d, gc, next() & 0xFFFFFF);
      // `side` must be smaller than both the screen's width and height, since the remainders are
      // taken by the differences; that also keeps each square wholly on the screen.
      XFillRectangle(d, root, gc, static_cast<int>(next() % static_cast<uint32_t>(w - side)),
                     static_cast<int>(next() % static_cast<uint32_t>(h - side)), static_cast<unsigned>(side),
                     static_cast<unsigned>(side));
    }
  });
}

std::optional<std::pair<int, int>> PointerAt(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  Window rootBack, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  const Bool ok = XQueryPointer(d, DefaultRootWindow(d), &rootBack, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  // XQueryPointer also answers False when the pointer is on another screen of the display, which
  // gives an empty result too.
  if (!ok) return std::nullopt;
  return std::make_pair(rx, ry);
}

bool ProgramWindowAt(const std::string& display, int pid, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const bool found = Pylonar::Tests::WindowOfAt(d, pid, x, y);
  XCloseDisplay(d);
  return found;
}

}  // namespace Pylonar::Web::ScreenTests
