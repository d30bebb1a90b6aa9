/*
 * Takes and releases X keyboard and pointer grabs, and keeps an invisible window that can fence
 * the pointer in. The caller holds all state: the id from PlaceConfine goes to GrabPointer, then
 * to UngrabPointer, and at last to DestroyWindow. A null display makes each call a no-op or a
 * failure.
 */
#include "main/remote/viewer/x_grabs.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace Pylonar::Companion::XGrabs {
namespace {
Display* D(void* d) { return static_cast<Display*>(d); }
}  // namespace

bool GrabKeyboard(void* display, unsigned long window) {
  if (!display || !window) return false;
  // With owner events True, keys meant for this client's own windows still reach them normally;
  // others go to the grab window.
  const int r = XGrabKeyboard(D(display), window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  XFlush(D(display));
  return r == GrabSuccess;
}

void UngrabKeyboard(void* display) {
  if (!display) return;
  XUngrabKeyboard(D(display), CurrentTime);
  XFlush(D(display));
}

unsigned long PlaceConfine(void* display, unsigned long parent, unsigned long confine, int x, int y, unsigned w,
                           unsigned h) {
  if (!display || !parent) return 0;
  if (!confine) {
    XSetWindowAttributes attrs{};
    // An InputOnly window draws nothing and must have border and depth 0.
    confine = XCreateWindow(D(display), parent, x, y, w, h, 0, 0, InputOnly, CopyFromParent, 0, &attrs);
  } else {
    XMoveResizeWindow(D(display), confine, x, y, w, h);
  }
  // Needed for a reused window too, as UngrabPointer unmaps it; a pointer grab fails when its
  // confine window is not viewable.
  XMapWindow(D(display), confine);
  XFlush(D(display));
  return confine;
}

bool GrabPointer(void* display, unsigned long window, unsigned long confine) {
  if (!display || !window) return false;
  const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  // Owner events False reports the chosen events relative to this window. A confine of 0 leaves
  // the pointer free.
  const int r = XGrabPointer(D(display), window, False, mask, GrabModeAsync, GrabModeAsync, confine, None, CurrentTime);
  XFlush(D(display));
  return r == GrabSuccess;
}

void UngrabPointer(void* display, unsigned long confine) {
  if (!display) return;
  XUngrabPointer(D(display), CurrentTime);
  // Only hidden, so the id stays good for the next PlaceConfine.
  if (confine) XUnmapWindow(D(display), confine);
  XFlush(D(display));
}

void DestroyWindow(void* display, unsigned long window) {
  if (!display || !window) return;
  XDestroyWindow(D(display), window);
  XFlush(D(display));
}

bool DetectableAutoRepeat(void* display) {
  if (!display) return false;
  Bool supported = False;
  // Holding a key then gives press, press, release instead of press, release, press, release.
  return XkbSetDetectableAutoRepeat(static_cast<Display*>(display), True, &supported) && supported;
}

}  // namespace Pylonar::Companion::XGrabs
