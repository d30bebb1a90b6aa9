#include "main/serve/windows/x_windows.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace Pylonar::Companion::XWindows {

namespace {

struct Conn {
  std::recursive_mutex lock;
  std::string name;
  bool tried = false;
  Display* dpy = nullptr;
  int errors = 0;
};

Conn& C() {
  static Conn c;
  return c;
}

XErrorHandler previousHandler = nullptr;

int OnError(Display* d, XErrorEvent* e) {
  if (d == C().dpy) {
    ++C().errors;
    return 0;
  }
  return previousHandler ? previousHandler(d, e) : 0;
}

// The connection with its lock held, and the errors of the calls made under it.
class Use {
 public:
  Use() : hold_(C().lock) {
    auto& c = C();
    if (!c.tried) {
      c.tried = true;
      XInitThreads();
      const char* name = c.name.empty() ? nullptr : c.name.c_str();
      c.dpy = XOpenDisplay(name);
      if (c.dpy) previousHandler = XSetErrorHandler(&OnError);
    }
    d = c.dpy;
    if (d) {
      XSync(d, False);
      c.errors = 0;
    }
  }
  // No error since the start (requests are flushed and answered first).
  bool Clean() {
    if (!d) return false;
    XSync(d, False);
    return C().errors == 0;
  }
  Display* d = nullptr;

 private:
  std::lock_guard<std::recursive_mutex> hold_;
};

Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A property's 32-bit items (longs in Xlib).
std::vector<unsigned long> Longs(Display* d, Window w, const char* name, Atom type, long max = 1 << 16) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, A(d, name), 0, max, False, type, &actual, &format, &items, &after, &data) == Success &&
      data && format == 32) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    out.assign(v, v + items);
  }
  if (data) XFree(data);
  return out;
}

std::string Text(Display* d, Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, A(d, name), 0, 4096, False, type, &actual, &format, &items, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  return out;
}

bool HasState(Display* d, Window w, const char* state) {
  const Atom s = A(d, state);
  for (auto v : Longs(d, w, "_NET_WM_STATE", XA_ATOM))
    if (v == s) return true;
  return false;
}

// WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 without one.
long WmState(Display* d, Window w) {
  const Atom t = A(d, "WM_STATE");
  const auto v = Longs(d, w, "WM_STATE", t, 2);
  return v.empty() ? -1 : static_cast<long>(v[0]);
}

// The client window inside a manager's frame (the window with WM_STATE), or 0.
Window ClientOf(Display* d, Window w, int depth = 0) {
  if (WmState(d, w) >= 0) return w;
  if (depth > 3) return 0;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned int i = n; i-- > 0 && !found;) found = ClientOf(d, kids[i], depth + 1);
  if (kids) XFree(kids);
  return found;
}

void ToManager(Display* d, Window w, const char* type, long a0, long a1 = 0, long a2 = 0, long a3 = 0,
                   long a4 = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = A(d, type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  e.xclient.data.l[2] = a2;
  e.xclient.data.l[3] = a3;
  e.xclient.data.l[4] = a4;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Ids beyond 29 bits are no X resources.
bool Plausible(Handle w) { return w != 0 && w < (Handle{1} << 29); }

}  // namespace

void UseDisplay(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(C().lock);
  C().name = name;
}

bool Available() {
  Use u;
  return u.d != nullptr;
}

std::vector<Handle> TopLevel() {
  Use u;
  if (!u.d) return {};
  const Window root = DefaultRootWindow(u.d);
  auto list = Longs(u.d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (list.empty()) list = Longs(u.d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<Handle> out(list.rbegin(), list.rend());
  return out;
}

std::vector<Handle> RootStackTopFirst() {
  Use u;
  if (!u.d) return {};
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  std::vector<Handle> out;
  if (!XQueryTree(u.d, DefaultRootWindow(u.d), &root, &parent, &kids, &n)) return out;
  for (unsigned int i = n; i-- > 0;) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(u.d, kids[i], &a)) continue;
    if (a.override_redirect) {
      out.push_back(kids[i]);
    } else if (const Window c = ClientOf(u.d, kids[i])) {
      out.push_back(c);
    }
  }
  if (kids) XFree(kids);
  return out;
}

bool IsWindow(Handle w) {
  if (!Plausible(w)) return false;
  Use u;
  if (!u.d) return false;
  XWindowAttributes a;
  return XGetWindowAttributes(u.d, static_cast<Window>(w), &a) != 0 && u.Clean();
}

bool Visible(Handle w) {
  if (!Plausible(w)) return false;
  Use u;
  if (!u.d) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(u.d, static_cast<Window>(w), &a)) return false;
  if (a.override_redirect) return a.map_state == IsViewable;
  const long s = WmState(u.d, static_cast<Window>(w));
  return s == NormalState || s == IconicState;
}

bool Iconic(Handle w) {
  if (!Plausible(w)) return false;
  Use u;
  if (!u.d) return false;
  return WmState(u.d, static_cast<Window>(w)) == IconicState || HasState(u.d, static_cast<Window>(w), "_NET_WM_STATE_HIDDEN");
}

bool ToolWindow(Handle w) {
  if (!Plausible(w)) return false;
  Use u;
  if (!u.d) return false;
  const Window x = static_cast<Window>(w);
  if (HasState(u.d, x, "_NET_WM_STATE_SKIP_TASKBAR")) return true;
  const auto types = Longs(u.d, x, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (types.empty()) return false;
  const Atom normal = A(u.d, "_NET_WM_WINDOW_TYPE_NORMAL"), dialog = A(u.d, "_NET_WM_WINDOW_TYPE_DIALOG");
  return types.front() != normal && types.front() != dialog;
}

bool Cloaked(Handle w) {
  if (!Plausible(w)) return false;
  Use u;
  if (!u.d) return false;
  const auto mine = Longs(u.d, static_cast<Window>(w), "_NET_WM_DESKTOP", XA_CARDINAL);
  const auto current = Longs(u.d, DefaultRootWindow(u.d), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  if (mine.empty() || current.empty() || mine[0] == 0xFFFFFFFFul) return false;
  return mine[0] != current[0];
}

bool OverrideRedirect(Handle w) {
  if (!Plausible(w)) return false;
  Use u;
  if (!u.d) return false;
  XWindowAttributes a;
  return XGetWindowAttributes(u.d, static_cast<Window>(w), &a) && a.override_redirect;
}

Handle Owner(Handle w) {
  if (!Plausible(w)) return 0;
  Use u;
  if (!u.d) return 0;
  Window owner = 0;
  if (!XGetTransientForHint(u.d, static_cast<Window>(w), &owner)) return 0;
  return owner == DefaultRootWindow(u.d) ? 0 : owner;
}

std::optional<Rect> FrameRect(Handle w) {
  if (!Plausible(w)) return std::nullopt;
  Use u;
  if (!u.d) return std::nullopt;
  const Window x = static_cast<Window>(w);
  XWindowAttributes a;
  if (!XGetWindowAttributes(u.d, x, &a)) return std::nullopt;
  int rx = 0, ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(u.d, x, DefaultRootWindow(u.d), 0, 0, &rx, &ry, &child)) return std::nullopt;
  if (!u.Clean()) return std::nullopt;
  Rect r{rx, ry, rx + a.width, ry + a.height};
  const auto ext = Longs(u.d, x, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (ext.size() == 4 && !a.override_redirect) {
    r.left -= static_cast<int32_t>(ext[0]);
    r.right += static_cast<int32_t>(ext[1]);
    r.top -= static_cast<int32_t>(ext[2]);
    r.bottom += static_cast<int32_t>(ext[3]);
  }
  return r;
}

std::string ClassName(Handle w) {
  if (!Plausible(w)) return {};
  Use u;
  if (!u.d) return {};
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(u.d, static_cast<Window>(w), &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (out.size() > 63) out.resize(63);
  return out;
}

std::string Title(Handle w) {
  if (!Plausible(w)) return {};
  Use u;
  if (!u.d) return {};
  std::string t = Text(u.d, static_cast<Window>(w), "_NET_WM_NAME", A(u.d, "UTF8_STRING"));
  if (t.empty()) t = Text(u.d, static_cast<Window>(w), "WM_NAME", AnyPropertyType);
  return t;
}

uint32_t Pid(Handle w) {
  if (!Plausible(w)) return 0;
  Use u;
  if (!u.d) return 0;
  const auto v = Longs(u.d, static_cast<Window>(w), "_NET_WM_PID", XA_CARDINAL, 1);
  return v.empty() ? 0 : static_cast<uint32_t>(v[0]);
}

Handle Active() {
  Use u;
  if (!u.d) return 0;
  const auto v = Longs(u.d, DefaultRootWindow(u.d), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  return v.empty() ? 0 : v[0];
}

Handle WindowAt(int32_t x, int32_t y) {
  Use u;
  if (!u.d) return 0;
  const Window root = DefaultRootWindow(u.d);
  int cx = 0, cy = 0;
  Window child = 0;
  if (!XTranslateCoordinates(u.d, root, root, x, y, &cx, &cy, &child) || child == 0) return 0;
  XWindowAttributes a;
  if (XGetWindowAttributes(u.d, child, &a) && a.override_redirect) return child;
  return ClientOf(u.d, child);
}

std::optional<std::pair<int32_t, int32_t>> PointerPosition() {
  Use u;
  if (!u.d) return std::nullopt;
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(u.d, DefaultRootWindow(u.d), &root, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
  return std::make_pair(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

std::vector<Rect> Monitors() {
  Use u;
  if (!u.d) return {};
  std::vector<Rect> out;
  int n = 0;
  if (XRRMonitorInfo* m = XRRGetMonitors(u.d, DefaultRootWindow(u.d), True, &n)) {
    for (int i = 0; i < n; ++i) out.push_back({m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
    XRRFreeMonitors(m);
  }
  if (out.empty()) {
    const int s = DefaultScreen(u.d);
    out.push_back({0, 0, DisplayWidth(u.d, s), DisplayHeight(u.d, s)});
  }
  return out;
}

std::optional<Rect> NearestMonitor(const Rect& r) {
  const auto list = Monitors();
  std::optional<Rect> best;
  int64_t bestArea = -1, bestDistance = INT64_MAX;
  for (const auto& m : list) {
    const int64_t w = std::max(0, std::min(r.right, m.right) - std::max(r.left, m.left));
    const int64_t h = std::max(0, std::min(r.bottom, m.bottom) - std::max(r.top, m.top));
    const int64_t dx = (r.left + r.right) / 2 - (m.left + m.right) / 2, dy = (r.top + r.bottom) / 2 - (m.top + m.bottom) / 2;
    const int64_t distance = dx * dx + dy * dy;
    if (w * h > bestArea || (w * h == bestArea && distance < bestDistance)) {
      bestArea = w * h;
      bestDistance = distance;
      best = m;
    }
  }
  return best;
}

std::optional<std::vector<uint8_t>> Icon(Handle w, int size) {
  if (!Plausible(w) || size < 1) return std::nullopt;
  Use u;
  if (!u.d) return std::nullopt;
  const auto v = Longs(u.d, static_cast<Window>(w), "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
  // Several pictures: width, height, then ARGB items. The smallest not below the size wins,
  // else the largest.
  size_t best = SIZE_MAX;
  unsigned long bw = 0, bh = 0;
  for (size_t i = 0; i + 2 <= v.size();) {
    const unsigned long iw = v[i], ih = v[i + 1];
    if (iw == 0 || ih == 0 || iw > 1024 || ih > 1024 || i + 2 + iw * ih > v.size()) break;
    const bool fits = iw >= static_cast<unsigned long>(size) && ih >= static_cast<unsigned long>(size);
    const bool bestFits = best != SIZE_MAX && bw >= static_cast<unsigned long>(size) && bh >= static_cast<unsigned long>(size);
    if (best == SIZE_MAX || (fits && (!bestFits || iw * ih < bw * bh)) || (!fits && !bestFits && iw * ih > bw * bh)) {
      best = i;
      bw = iw;
      bh = ih;
    }
    i += 2 + iw * ih;
  }
  if (best == SIZE_MAX) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const unsigned long sx = static_cast<unsigned long>(x) * bw / size, sy = static_cast<unsigned long>(y) * bh / size;
      const uint32_t argb = static_cast<uint32_t>(v[best + 2 + sy * bw + sx]);
      uint8_t* p = &out[(static_cast<size_t>(y) * size + x) * 4];
      p[0] = static_cast<uint8_t>(argb);
      p[1] = static_cast<uint8_t>(argb >> 8);
      p[2] = static_cast<uint8_t>(argb >> 16);
      p[3] = static_cast<uint8_t>(argb >> 24);
    }
  return out;
}

std::optional<std::vector<uint8_t>> Grab(const Rect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return std::nullopt;
  Use u;
  if (!u.d) return std::nullopt;
  XImage* img = XGetImage(u.d, DefaultRootWindow(u.d), r.left, r.top, static_cast<unsigned>(r.Width()),
                          static_cast<unsigned>(r.Height()), AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(r.Width()) * r.Height() * 4);
  for (int y = 0; y < r.Height(); ++y)
    for (int x = 0; x < r.Width(); ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      uint8_t* o = &out[(static_cast<size_t>(y) * r.Width() + x) * 4];
      o[0] = static_cast<uint8_t>(p);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p >> 16);
      o[3] = 255;
    }
  XDestroyImage(img);
  return out;
}

std::optional<Placement> GetPlacement(Handle w) {
  const auto r = FrameRect(w);
  if (!r) return std::nullopt;
  Use u;
  if (!u.d) return std::nullopt;
  Placement p;
  p.frame = *r;
  XWindowAttributes a;
  if (!XGetWindowAttributes(u.d, static_cast<Window>(w), &a)) return std::nullopt;
  p.width = a.width;
  p.height = a.height;
  p.maximized = HasState(u.d, static_cast<Window>(w), "_NET_WM_STATE_MAXIMIZED_VERT") &&
                HasState(u.d, static_cast<Window>(w), "_NET_WM_STATE_MAXIMIZED_HORZ");
  p.minimized = Iconic(w);
  return p;
}

bool SetPlacement(Handle w, const Placement& p) {
  if (!IsWindow(w)) return false;
  Maximize(w, false);
  Use u;
  // The frame where it was, the window inside at its own size.
  MoveResize(w, p.frame.left, p.frame.top, p.width, p.height);
  if (p.maximized) Maximize(w, true);
  if (p.minimized) XIconifyWindow(u.d, static_cast<Window>(w), DefaultScreen(u.d));
  return u.Clean();
}

void Restore(Handle w) {
  if (!Plausible(w)) return;
  Use u;
  if (!u.d) return;
  XMapRaised(u.d, static_cast<Window>(w));
  ToManager(u.d, static_cast<Window>(w), "_NET_WM_STATE", 0, A(u.d, "_NET_WM_STATE_HIDDEN"));
  XFlush(u.d);
}

void Maximize(Handle w, bool on) {
  if (!Plausible(w)) return;
  Use u;
  if (!u.d) return;
  ToManager(u.d, static_cast<Window>(w), "_NET_WM_STATE", on ? 1 : 0, A(u.d, "_NET_WM_STATE_MAXIMIZED_VERT"),
                A(u.d, "_NET_WM_STATE_MAXIMIZED_HORZ"), 1);
  XFlush(u.d);
}

void MoveResize(Handle w, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!Plausible(w) || width < 1 || height < 1) return;
  Use u;
  if (!u.d) return;
  // Gravity static-north-west with x, y, width and height given, from a pager (source 2):
  // the position is the frame's.
  ToManager(u.d, static_cast<Window>(w), "_NET_MOVERESIZE_WINDOW", NorthWestGravity | (0xF << 8) | (2 << 12), x, y,
                width, height);
  XFlush(u.d);
}

bool Activate(Handle w) {
  if (!Plausible(w)) return false;
  Use u;
  if (!u.d) return false;
  ToManager(u.d, static_cast<Window>(w), "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
  XFlush(u.d);
  return true;
}

void Redraw(Handle w) {
  if (!Plausible(w)) return;
  Use u;
  if (!u.d) return;
  XClearArea(u.d, static_cast<Window>(w), 0, 0, 0, 0, True);
  XFlush(u.d);
}

void Sync() {
  Use u;
  if (u.d) XSync(u.d, False);
}

}  // namespace Pylonar::Companion::XWindows
