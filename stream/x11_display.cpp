/*
 * Keeps one record per open X connection, which Xlib's process-wide callbacks fill in and the rest
 * of the code reads back. Opening a connection installs the callbacks once and registers the
 * display; closing it removes the record. An error trap syncs, clears the recorded code, lets
 * requests run, then syncs again and reads what arrived. The mutex guards the records and is never
 * held across an Xlib call here, because the callbacks take it themselves.
 */
#include "stream/x11_display.h"

#include <X11/extensions/Xrandr.h>

#include <map>
#include <mutex>

namespace Pylonar::Stream::X11 {
namespace {

struct DisplayState {
  int lastError = 0;
  bool dead = false;
};

// Never destroyed: connections held by other statics close during exit, and their handlers
// still look here then.
std::mutex& g_mutex = *new std::mutex;
std::map<Display*, DisplayState>& g_displays = *new std::map<Display*, DisplayState>;
XErrorHandler g_previousError = nullptr;
XIOErrorHandler g_previousIo = nullptr;

int OnError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_displays.find(d);
    if (it != g_displays.end()) {
      // Later errors are often consequences of the first, so the first is kept: codes 3 then 8
      // leave 3.
      if (it->second.lastError == 0) it->second.lastError = e->error_code;
      return 0;
    }
  }
  // Another part of the process owns this connection: its handler decides.
  return g_previousError ? g_previousError(d, e) : 0;
}

int OnIoError(Display* d) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_displays.find(d);
    if (it != g_displays.end()) {
      it->second.dead = true;
      // Xlib does not stop here: it goes on to the connection's exit handler, OnIoExit for ours.
      return 0;
    }
  }
  return g_previousIo ? g_previousIo(d) : 0;
}

void OnIoExit(Display* d, void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_displays.find(d);
  if (it != g_displays.end()) it->second.dead = true;
  // Returning keeps the process alive; the connection is left unusable.
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Must come before other Xlib calls for its locking to cover them.
    XInitThreads();
    g_previousError = XSetErrorHandler(OnError);
    g_previousIo = XSetIOErrorHandler(OnIoError);
  });
}

}  // namespace

std::unique_ptr<Connection> Connection::Open() {
  InstallHandlers();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_displays[d] = DisplayState{};
  }
  XSetIOErrorExitHandler(d, OnIoExit, nullptr);
  return std::unique_ptr<Connection>(new Connection(d));
}

Connection::~Connection() {
  // The record outlives the close, so errors raised by its final sync are still ours.
  XCloseDisplay(dpy_);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_displays.erase(dpy_);
}

bool Connection::Dead() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_displays.find(dpy_);
  return it == g_displays.end() || it->second.dead;
}

ErrorTrap::ErrorTrap(Display* d) : dpy_(d) {
  // Flushes out errors of earlier requests before the code is reset. Traps on one display share
  // that code, so an inner trap wipes what an outer one has gathered.
  XSync(dpy_, False);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_displays.find(dpy_);
  if (it != g_displays.end()) it->second.lastError = 0;
}

ErrorTrap::~ErrorTrap() { End(); }

int ErrorTrap::End() {
  if (ended_) return code_;
  ended_ = true;
  XSync(dpy_, False);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_displays.find(dpy_);
  if (it != g_displays.end()) {
    // A lost connection reports a nonzero code even if no X error was recorded, so callers see
    // failure.
    code_ = it->second.dead ? BadImplementation : it->second.lastError;
    it->second.lastError = 0;
  }
  return code_;
}

bool WindowExists(Display* d, uint64_t id) {
  // Ids beyond the protocol's 29 bits are never windows.
  if (id == 0 || id > 0x1FFFFFFFu) return false;
  ErrorTrap trap(d);
  XWindowAttributes attrs;
  Status ok = XGetWindowAttributes(d, static_cast<Window>(id), &attrs);
  return trap.End() == 0 && ok != 0;
}

std::vector<Rect> Monitors(Display* d) {
  std::vector<Rect> out;
  int n = 0;
  ErrorTrap trap(d);
  XRRMonitorInfo* mons = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  if (mons) {
    for (int i = 0; i < n; ++i) {
      if (mons[i].width <= 0 || mons[i].height <= 0) continue;
      // Right and bottom are edges, not sizes: x 1920 with width 1280 gives 1920 and 3200.
      out.push_back(Rect{mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height});
    }
    XRRFreeMonitors(mons);
  }
  trap.End();
  if (out.empty()) {
    Screen* s = DefaultScreenOfDisplay(d);
    out.push_back(Rect{0, 0, WidthOfScreen(s), HeightOfScreen(s)});
  }
  return out;
}

}  // namespace Pylonar::Stream::X11
