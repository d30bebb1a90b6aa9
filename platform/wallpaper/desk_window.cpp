#include "platform/wallpaper/desk_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace Pylonar::Sys::DeskWindow {

namespace {

struct Closer {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using Connection = std::unique_ptr<Display, Closer>;

Connection Open(const std::string& display) { return Connection(XOpenDisplay(display.empty() ? nullptr : display.c_str())); }

// Swallows errors about windows that went away between two calls.
int Ignore(Display*, XErrorEvent*) { return 0; }

Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<Atom> Atoms(Display* d, Window w, Atom property) {
  std::vector<Atom> out;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    out.assign(atoms, atoms + items);
  }
  if (data) XFree(data);
  return out;
}

std::vector<Window> Stacking(Display* d) {
  std::vector<Window> out;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), A(d, "_NET_CLIENT_LIST_STACKING"), 0, 4096, False, XA_WINDOW, &type,
                         &format, &items, &after, &data) == Success &&
      data && format == 32) {
    const auto* windows = reinterpret_cast<const Window*>(data);
    out.assign(windows, windows + items);
  }
  if (data) XFree(data);
  return out;
}

bool Has(const std::vector<Atom>& atoms, Atom a) {
  for (Atom x : atoms)
    if (x == a) return true;
  return false;
}

}  // namespace

bool MakeDesktop(unsigned long window, const std::string& display) {
  Connection c = Open(display);
  if (!c) return false;
  Display* d = c.get();
  auto* previous = XSetErrorHandler(Ignore);
  XWindowAttributes attributes{};
  const bool exists = XGetWindowAttributes(d, window, &attributes) != 0;
  if (exists) {
    const Atom type = A(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
    XChangeProperty(d, window, A(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    const Atom state[] = {A(d, "_NET_WM_STATE_BELOW"), A(d, "_NET_WM_STATE_SKIP_TASKBAR"),
                          A(d, "_NET_WM_STATE_SKIP_PAGER"), A(d, "_NET_WM_STATE_STICKY")};
    XChangeProperty(d, window, A(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 4);
    const long all = 0xFFFFFFFF;
    XChangeProperty(d, window, A(d, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XSync(d, False);
  }
  XSetErrorHandler(previous);
  return exists;
}

bool IsDesktop(unsigned long window, const std::string& display) {
  Connection c = Open(display);
  if (!c) return false;
  Display* d = c.get();
  auto* previous = XSetErrorHandler(Ignore);
  XWindowAttributes attributes{};
  const bool ok = XGetWindowAttributes(d, window, &attributes) != 0 &&
                  Has(Atoms(d, window, A(d, "_NET_WM_WINDOW_TYPE")), A(d, "_NET_WM_WINDOW_TYPE_DESKTOP"));
  XSetErrorHandler(previous);
  return ok;
}

bool Covers(const Rect& r, const Rect& m) {
  return r.x <= m.x + 8 && r.y <= m.y + 8 && r.x + r.width >= m.x + m.width - 8 && r.y + r.height >= m.y + m.height - 80;
}

Cover CoveringWindow(const Rect& monitor, unsigned long self, const std::string& display) {
  Connection c = Open(display);
  if (!c) return Cover::Uncovered;
  Display* d = c.get();
  auto* previous = XSetErrorHandler(Ignore);
  const Atom typeAtom = A(d, "_NET_WM_WINDOW_TYPE"), stateAtom = A(d, "_NET_WM_STATE");
  const Atom desktop = A(d, "_NET_WM_WINDOW_TYPE_DESKTOP"), dock = A(d, "_NET_WM_WINDOW_TYPE_DOCK");
  const Atom hidden = A(d, "_NET_WM_STATE_HIDDEN");
  const Atom maxV = A(d, "_NET_WM_STATE_MAXIMIZED_VERT"), maxH = A(d, "_NET_WM_STATE_MAXIMIZED_HORZ");
  Cover result = Cover::Uncovered;
  const std::vector<Window> stack = Stacking(d);
  for (auto it = stack.rbegin(); it != stack.rend() && result == Cover::Uncovered; ++it) {
    const Window w = *it;
    if (w == self) continue;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
    const auto types = Atoms(d, w, typeAtom);
    if (Has(types, desktop) || Has(types, dock)) continue;
    const auto state = Atoms(d, w, stateAtom);
    if (Has(state, hidden)) continue;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) continue;
    if (!Covers(Rect{x, y, a.width, a.height}, monitor)) continue;
    result = Has(state, maxV) && Has(state, maxH) ? Cover::Maximized : Cover::FullScreen;
  }
  XSetErrorHandler(previous);
  return result;
}

}  // namespace Pylonar::Sys::DeskWindow
