#include "platform/x11clipboard/x11_clipboard_sequence.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <mutex>

namespace Pylonar::Sys {
namespace {

struct Watch {
  std::mutex mu;
  Display* display = nullptr;
  // The same display for the error handler, which runs inside Xlib on any thread.
  std::atomic<Display*> watched{nullptr};
  int eventBase = 0;
  uint32_t count = 0;
  // The server connection was lost (set inside Xlib).
  std::atomic<bool> lost{false};
};

// Runs inside the Xlib call that found the connection gone; returning keeps the process.
void MarkLost(Display*, void* watch) { static_cast<Watch*>(watch)->lost = true; }

Watch& TheWatch() {
  static auto* w = new Watch;
  return *w;
}

// Xlib's own handler of a lost connection ends the process before a display's exit handler
// runs. For the watch's display this one returns, so that MarkLost can keep it; other displays
// get the handler that was there before (or, returning, their own exit handler).
XIOErrorHandler g_previous = nullptr;
int QuietForTheWatch(Display* d) {
  if (d == TheWatch().watched.load()) return 0;
  return g_previous ? g_previous(d) : 0;
}

// Opens the watch's connection to the display of $DISPLAY (none when there is no server).
void Open(Watch& w) {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetIOErrorHandler(QuietForTheWatch); });
  Display* d = XOpenDisplay(nullptr);
  if (d != nullptr) XSetIOErrorExitHandler(d, MarkLost, &w);
  int errorBase = 0;
  if (d != nullptr && XFixesQueryExtension(d, &w.eventBase, &errorBase)) {
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(d);
    w.display = d;
    w.watched = d;
  } else if (d != nullptr) {
    XCloseDisplay(d);
  }
}

}  // namespace

uint32_t X11ClipboardSequence::Current() {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mu);
  // A watch without a server (none yet, or it went away) looks for the one $DISPLAY names
  // now at every call.
  if (w.display == nullptr) Open(w);
  if (w.display == nullptr) return w.count;
  while (!w.lost && XPending(w.display) > 0) {
    XEvent e;
    XNextEvent(w.display, &e);
    if (e.type == w.eventBase + XFixesSelectionNotify) ++w.count;
  }
  if (w.lost) {
    XCloseDisplay(w.display);
    w.watched = nullptr;
    w.display = nullptr;
    w.lost = false;
    Open(w);
  }
  return w.count;
}

}  // namespace Pylonar::Sys
