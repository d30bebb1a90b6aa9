#include "main/rdp/ui/cursor_clip.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdlib>

namespace Pylonar::Rdp {

namespace {
Display* D(void* d) { return static_cast<Display*>(d); }
}  // namespace

CursorClip::CursorClip() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  int event = 0, error = 0, major = 5, minor = 0;
  // Pointer barriers came with version 5 of the extension.
  if (!XFixesQueryExtension(d, &event, &error) || !XFixesQueryVersion(d, &major, &minor) || major < 5) {
    XCloseDisplay(d);
    return;
  }
  display_ = d;
}

CursorClip::~CursorClip() {
  Free();
  if (display_) XCloseDisplay(D(display_));
}

bool CursorClip::Clip(const QRect& screen) {
  if (!display_ || screen.width() < 2 || screen.height() < 2) return false;
  if (Clipped() && screen == area_) return true;
  Free();
  Display* d = D(display_);
  Window root = DefaultRootWindow(d);
  // The barriers lie on the outer edges: x = left and x = right + 1 (and the same for y), so
  // that every pixel of the rectangle stays reachable.
  const int l = screen.left(), t = screen.top(), r = screen.right() + 1, b = screen.bottom() + 1;
  barriers_[0] = XFixesCreatePointerBarrier(d, root, l, t, l, b, BarrierPositiveX, 0, nullptr);
  barriers_[1] = XFixesCreatePointerBarrier(d, root, r, t, r, b, BarrierNegativeX, 0, nullptr);
  barriers_[2] = XFixesCreatePointerBarrier(d, root, l, t, r, t, BarrierPositiveY, 0, nullptr);
  barriers_[3] = XFixesCreatePointerBarrier(d, root, l, b, r, b, BarrierNegativeY, 0, nullptr);
  count_ = 4;
  area_ = screen;
  // A pointer outside is brought in, as the person would expect from a held pointer.
  Window rootBack = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (XQueryPointer(d, root, &rootBack, &child, &x, &y, &wx, &wy, &mask) && !screen.contains(x, y)) {
    int nx = std::clamp(x, screen.left(), screen.right()), ny = std::clamp(y, screen.top(), screen.bottom());
    XWarpPointer(d, None, root, 0, 0, 0, 0, nx, ny);
  }
  XSync(d, False);  // in place before the caller's next request on any connection
  return true;
}

void CursorClip::Free() {
  if (!display_ || !count_) return;
  for (unsigned long& b : barriers_)
    if (b) XFixesDestroyPointerBarrier(D(display_), b), b = 0;
  count_ = 0;
  area_ = {};
  XSync(D(display_), False);
}

}  // namespace Pylonar::Rdp
