#include "platform/x11clipboard/x11_clipboard_sequence.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>

namespace Pylonar::Sys {
namespace {

struct Watch {
  std::mutex mu;
  bool tried = false;
  Display* display = nullptr;
  int eventBase = 0;
  uint32_t count = 0;
};

Watch& TheWatch() {
  static auto* w = new Watch;
  return *w;
}

}  // namespace

uint32_t X11ClipboardSequence::Current() {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mu);
  if (!w.tried) {
    w.tried = true;
    Display* d = XOpenDisplay(nullptr);
    int errorBase = 0;
    if (d != nullptr && XFixesQueryExtension(d, &w.eventBase, &errorBase)) {
      XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
      XFlush(d);
      w.display = d;
    } else if (d != nullptr) {
      XCloseDisplay(d);
    }
  }
  if (w.display == nullptr) return 0;
  while (XPending(w.display) > 0) {
    XEvent e;
    XNextEvent(w.display, &e);
    if (e.type == w.eventBase + XFixesSelectionNotify) ++w.count;
  }
  return w.count;
}

}  // namespace Pylonar::Sys
