// Whether a program's window is where a test types or clicks, on an X display.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

namespace Pylonar::Tests {

// Whether a viewable top-level window of `pid` (its _NET_WM_PID) covers the point.
inline bool WindowOfAt(Display* d, pid_t pid, int x, int y) {
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  XSync(d, False);
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a{};
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && x >= a.x && x < a.x + a.width &&
        y >= a.y && y < a.y + a.height &&
        XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1)
      found = *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace Pylonar::Tests
