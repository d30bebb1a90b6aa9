// The XTest helper of the view's tests (kept apart from the toolkit's headers).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

#include "main/remote/viewer/ui/x_test_input.h"

namespace Pylonar::Tests {
namespace {
// The header holds the connection as void*, so its users need no Xlib types.
Display* D(void* d) { return static_cast<Display*>(d); }
}  // namespace

XTestInput::~XTestInput() {
  if (d_) XCloseDisplay(D(d_));
}

bool XTestInput::Open() {
  // A repeated call keeps the connection already open. Call Open and see it succeed first: the
  // other methods pass d_ on unchecked.
  if (!d_) d_ = XOpenDisplay(std::getenv("DISPLAY"));
  int ev = 0, err = 0, major = 0, minor = 0;
  return d_ && XTestQueryExtension(D(d_), &ev, &err, &major, &minor);
}

void XTestInput::Key(unsigned code, bool down) {
  XTestFakeKeyEvent(D(d_), code, down, CurrentTime);
  // XSync waits until the server has processed the request; the program that receives the key may
  // still have it queued.
  XSync(D(d_), False);
}

void XTestInput::Burst(const std::vector<std::pair<unsigned, bool>>& keys) {
  for (const auto& [code, down] : keys) XTestFakeKeyEvent(D(d_), code, down, CurrentTime);
  XSync(D(d_), False);
}

void XTestInput::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(D(d_), button, down, CurrentTime);
  XSync(D(d_), False);
}

void XTestInput::MoveTo(int x, int y) {
  // Screen -1 means the screen the pointer is on now.
  XTestFakeMotionEvent(D(d_), -1, x, y, CurrentTime);
  XSync(D(d_), False);
}

void XTestInput::MoveBy(int dx, int dy) {
  XTestFakeRelativeMotionEvent(D(d_), dx, dy, CurrentTime);
  XSync(D(d_), False);
}

std::pair<int, int> XTestInput::Pointer() {
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // rx and ry count from the root window's corner, as MoveTo's do, so the two can be compared
  // directly.
  XQueryPointer(D(d_), DefaultRootWindow(D(d_)), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

bool XTestInput::KeyboardFree() {
  // Finds out by trying: a grab held by another client makes this one fail. A grab that succeeds
  // is released at once, and the sync makes sure it is gone before the caller goes on.
  const int r = XGrabKeyboard(D(d_), DefaultRootWindow(D(d_)), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(D(d_), CurrentTime);
  XSync(D(d_), False);
  return r == GrabSuccess;
}

}  // namespace Pylonar::Tests
