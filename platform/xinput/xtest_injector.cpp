#include "platform/xinput/xtest_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "platform/xinput/virtual_keys.h"

namespace Pylonar::Sys {

namespace {

// X errors of a display (a key code the server refuses ...) must not end the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A lost connection must not end the process either: Xlib's own handler for a broken
// connection exits, so this one returns, and the display's exit handler marks it dead; it
// is opened again at the next event.
int ReturnFromIoError(Display*) { return 0; }
void MarkDead(Display*, void* dead) { *static_cast<bool*>(dead) = true; }

}  // namespace

Display* OpenXTestDisplay(const std::string& name, bool* dead) {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(ReturnFromIoError);
  });
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (d == nullptr) return nullptr;
  *dead = false;
  XSetIOErrorExitHandler(d, MarkDead, dead);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return d;
}

XTestInjector::XTestInjector(std::string display) : name_(std::move(display)) {}

XTestInjector::~XTestInjector() {
  std::lock_guard lock(mu_);
  CloseLocked();
}

bool XTestInjector::OpenLocked() {
  if (dpy_ != nullptr && dead_) CloseLocked();
  if (dpy_ != nullptr) return true;
  dpy_ = OpenXTestDisplay(name_, &dead_);
  return dpy_ != nullptr;
}

void XTestInjector::CloseLocked() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
  dpy_ = nullptr;
}

bool XTestInjector::Flush() {
  // XSync makes a broken connection show at once, so the next event opens a new one.
  XSync(dpy_, False);
  return !dead_;
}

bool XTestInjector::Available() {
  std::lock_guard lock(mu_);
  return OpenLocked();
}

bool XTestInjector::MoveAbsolute(int32_t x, int32_t y) {
  std::lock_guard lock(mu_);
  if (!OpenLocked()) return false;
  int screen = DefaultScreen(dpy_);
  int64_t w = DisplayWidth(dpy_, screen), h = DisplayHeight(dpy_, screen);
  int64_t cx = std::clamp<int64_t>(x, 0, 65535), cy = std::clamp<int64_t>(y, 0, 65535);
  int px = static_cast<int>(cx * (w - 1) / 65535);
  int py = static_cast<int>(cy * (h - 1) / 65535);
  if (!XTestFakeMotionEvent(dpy_, screen, px, py, CurrentTime)) return false;
  return Flush();
}

bool XTestInjector::MoveRelative(int32_t dx, int32_t dy) {
  std::lock_guard lock(mu_);
  if (!OpenLocked()) return false;
  if (!XTestFakeRelativeMotionEvent(dpy_, dx, dy, CurrentTime)) return false;
  return Flush();
}

bool XTestInjector::Button(int index, bool down) {
  std::lock_guard lock(mu_);
  if (!OpenLocked()) return false;
  unsigned button = index == 2 ? 3u : index == 1 ? 2u : 1u;
  if (!XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime)) return false;
  return Flush();
}

bool XTestInjector::Wheel(int32_t amount, bool horizontal) {
  std::lock_guard lock(mu_);
  if (amount == 0) return true;
  if (!OpenLocked()) return false;
  // X buttons 4/5 scroll up/down, 6/7 left/right.
  unsigned button = horizontal ? (amount > 0 ? 7u : 6u) : (amount > 0 ? 4u : 5u);
  int64_t notches = std::max<int64_t>(1, (amount < 0 ? -static_cast<int64_t>(amount) : amount) / 120);
  notches = std::min<int64_t>(notches, 100);
  for (int64_t i = 0; i < notches; ++i) {
    if (!XTestFakeButtonEvent(dpy_, button, True, CurrentTime) ||
        !XTestFakeButtonEvent(dpy_, button, False, CurrentTime)) {
      return false;
    }
  }
  return Flush();
}

bool XTestInjector::Key(uint16_t vk, bool down, bool extended) {
  std::lock_guard lock(mu_);
  uint32_t sym = KeysymForVirtualKey(vk, extended);
  if (sym == 0) return false;
  if (!OpenLocked()) return false;
  KeyCode code = XKeysymToKeycode(dpy_, sym);
  if (code == 0) return false;
  if (!XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime)) return false;
  return Flush();
}

}  // namespace Pylonar::Sys
