/*
 * Waits until a window manager runs on a display, by showing it a 1x1 probe window and watching
 * for the WM_STATE property that a manager puts on windows it takes. Each round maps the probe
 * afresh and polls the property every 20 ms for up to a second. Rounds repeat until the property
 * shows or the scaled deadline has passed.
 */
#include "testsupport/helpers.h"

#include <chrono>
#include <thread>

// Last: its macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>

namespace Pylonar::Tests {

namespace {

bool HasWmState(Display* d, Window w, Atom wmState) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // For a missing property the call still returns Success, with type None, so the status alone
  // proves nothing.
  const bool ok = XGetWindowProperty(d, w, wmState, 0, 2, False, AnyPropertyType, &type, &format, &items, &after,
                                     &data) == Success &&
                  type != None && items > 0;
  if (data) XFree(data);
  return ok;
}

}  // namespace

bool WaitForWindowManager(const std::string& display, std::string* why, int64_t timeoutMs) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    if (why) *why = "cannot open display " + display;
    return false;
  }
  const Window root = DefaultRootWindow(d);
  // False creates the atom if needed, so this also works before any manager has named it.
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  XSetWindowAttributes attributes{};
  attributes.event_mask = StructureNotifyMask | PropertyChangeMask;
  const Window probe = XCreateWindow(d, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWEventMask, &attributes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
  bool managed = false;
  while (!managed && std::chrono::steady_clock::now() < deadline) {
    // Mapped again each round: a map that no manager took yet (it went straight through) or
    // that a starting manager dropped does not count.
    XUnmapWindow(d, probe);
    XMapWindow(d, probe);
    XSync(d, False);
    const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (!managed && std::chrono::steady_clock::now() < roundEnd) {
      // Events are only drained to keep the queue short; the property alone decides.
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
      }
      managed = HasWmState(d, probe, wmState);
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  XCloseDisplay(d);
  if (!managed && why) *why = "no window manager took windows on " + display;
  return managed;
}

}  // namespace Pylonar::Tests
