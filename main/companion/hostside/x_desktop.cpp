// The pop-up tracker's window system on X11: top-level clients (inside their window manager's
// frames) in stacking order, transient-for owners, _NET_WM_PID, override-redirect windows
// and menu window types, RandR monitors and pixels of the root window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "main/companion/hostside/stream_popups.h"

namespace Pylonar::Companion {

namespace {

// An X error (a window that went away meanwhile) must not end the process: the call's own
// result says it failed.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Answers the tracker's questions over one X connection, with window ids as handles. Public
// methods take m_, which is not recursive; the private helpers expect it to be held and must not
// lock it. A window that vanished between two calls shows up as a failed call, answered with none,
// 0, false or an empty text.
class XDesktopImpl final : public StreamPopups::Desktop {
 public:
  // Takes over the connection, which the destructor closes. False makes the server create names it
  // does not know yet, so every atom here can be compared.
  explicit XDesktopImpl(Display* d) : d_(d) {
    wmState_ = XInternAtom(d_, "WM_STATE", False);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
    type_ = XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False);
    for (const char* name : {"_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                             "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                             "_NET_WM_WINDOW_TYPE_COMBO"})
      popupTypes_.push_back(XInternAtom(d_, name, False));
  }
  ~XDesktopImpl() override { XCloseDisplay(d_); }

  std::vector<StreamPopups::Handle> TopLevel() override {
    std::lock_guard hold(m_);
    std::vector<StreamPopups::Handle> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return out;
    // XQueryTree lists children from bottom to top, so walking backwards puts the top window
    // first, as the tracker's order needs. Unmapped windows are listed too; Visible sorts them
    // out.
    for (unsigned i = n; i-- > 0;) {
      const Window w = Client(children[i], 2);
      if (w != 0) out.push_back(w);
    }
    if (children) XFree(children);
    return out;
  }

  std::optional<StreamPopups::RECT> WindowRect(StreamPopups::Handle window) override {
    std::lock_guard hold(m_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, window, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a frame. A client at (5,
    // 25) in a frame at (200, 200) must come out as (205, 225), so its origin is translated to the
    // root.
    if (!XTranslateCoordinates(d_, window, DefaultRootWindow(d_), 0, 0, &x, &y, &child)) return std::nullopt;
    return StreamPopups::RECT{x, y, x + a.width, y + a.height};
  }

  bool Visible(StreamPopups::Handle window) override {
    std::lock_guard hold(m_);
    XWindowAttributes a;
    // IsViewable asks that all ancestors are mapped too, so a client in a hidden frame does not
    // count.
    return XGetWindowAttributes(d_, window, &a) && a.map_state == IsViewable;
  }

  uint32_t ProcessOf(StreamPopups::Handle window) override {
    std::lock_guard hold(m_);
    auto v = Cardinals(window, pid_, XA_CARDINAL);
    return v.empty() ? 0 : static_cast<uint32_t>(v[0]);
  }

  StreamPopups::Handle Owner(StreamPopups::Handle window) override {
    std::lock_guard hold(m_);
    Window owner = 0;
    if (!XGetTransientForHint(d_, window, &owner)) return 0;
    return owner;
  }

  bool PopupStyle(StreamPopups::Handle window) override {
    std::lock_guard hold(m_);
    XWindowAttributes a;
    if (XGetWindowAttributes(d_, window, &a) && a.override_redirect) return true;
    // A window may name several types; one match is enough.
    for (unsigned long t : Cardinals(window, type_, XA_ATOM))
      if (std::find(popupTypes_.begin(), popupTypes_.end(), t) != popupTypes_.end()) return true;
    return false;
  }

  std::string ClassOf(StreamPopups::Handle window) override {
    std::lock_guard hold(m_);
    XClassHint hint{};
    if (!XGetClassHint(d_, window, &hint)) return {};
    std::string c = hint.res_class ? hint.res_class : "";
    // Xlib allocates both strings separately, so each is freed, though only the class is used.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return c;
  }

  // The monitor the rectangle overlaps most, else the nearest one.
  std::optional<StreamPopups::RECT> MonitorOf(const StreamPopups::RECT& r) override {
    std::lock_guard hold(m_);
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d_, DefaultRootWindow(d_), True, &n);
    if (!m || n <= 0) {
      if (m) XRRFreeMonitors(m);
      return std::nullopt;
    }
    std::optional<StreamPopups::RECT> best;
    // Starting at -1 lets the first monitor be taken even when it does not overlap the rectangle.
    int64_t bestArea = -1, bestDistance = INT64_MAX;
    for (int i = 0; i < n; ++i) {
      const StreamPopups::RECT mr{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height};
      const int64_t w = std::max(0, std::min(r.right, mr.right) - std::max(r.left, mr.left));
      const int64_t h = std::max(0, std::min(r.bottom, mr.bottom) - std::max(r.top, mr.top));
      // The gap along an axis is 0 where the spans meet or overlap. The squares need 64 bits: a
      // gap of 50000 gives 2500000000.
      const int64_t dx = std::max({mr.left - r.right, r.left - mr.right, 0});
      const int64_t dy = std::max({mr.top - r.bottom, r.top - mr.bottom, 0});
      const int64_t area = w * h, distance = dx * dx + dy * dy;
      // Overlap decides first, and distance only while nothing overlaps; ties keep the earlier
      // monitor. With monitors meeting at x 1920, a rectangle from 1900 to 2000, 50 high, overlaps
      // them by 1000 and 4000 pixels, so the second wins.
      if (area > bestArea || (area == 0 && bestArea == 0 && distance < bestDistance)) {
        best = mr;
        bestArea = area;
        bestDistance = distance;
      }
    }
    XRRFreeMonitors(m);
    return best;
  }

  std::optional<std::vector<uint8_t>> Pixels(const StreamPopups::RECT& r) override {
    std::lock_guard hold(m_);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Reading the root gives what the screen shows there, including other windows lying on top. A
    // rectangle reaching outside the root makes the call fail, and the answer is none.
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), r.left, r.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    std::optional<std::vector<uint8_t>> out;
    // Only 32-bit pixels have the four-byte layout callers expect; other depths give none.
    if (img->bits_per_pixel == 32) {
      out.emplace(static_cast<size_t>(w) * h * 4);
      // Image rows may be padded to bytes_per_line, while the result is packed, so each row is
      // copied by itself.
      for (int row = 0; row < h; ++row)
        std::memcpy(out->data() + static_cast<size_t>(row) * w * 4, img->data + static_cast<size_t>(row) * img->bytes_per_line,
                    static_cast<size_t>(w) * 4);
    }
    XDestroyImage(img);
    return out;
  }

 private:
  // Reads at most 32 values; a missing property or one of another type gives an empty list.
  std::vector<unsigned long> Cardinals(Window w, Atom property, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 32, False, type, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      // Xlib hands over 32-bit items as unsigned long, which is 8 bytes wide on 64-bit Linux;
      // reading them as uint32_t would mix up the values.
      const auto* v = reinterpret_cast<const unsigned long*>(data);
      out.assign(v, v + count);
    }
    if (data) XFree(data);
    return out;
  }

  // Asks for no data, only whether the property exists: its actual type is None when it does not.
  bool HasWmState(Window w) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(d_, w, wmState_, 0, 0, False, AnyPropertyType, &actual, &format, &count,
                                        &after, &data) == Success && actual != None;
    if (data) XFree(data);
    return has;
  }

  // The client of a top-level window: itself when it is a client or not framed, else the
  // client inside its frame.
  Window Client(Window w, int depth) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a)) return 0;
    // Window managers do not frame override-redirect windows, so menus are taken as they are,
    // without a search of their children.
    if (HasWmState(w) || a.override_redirect) return w;
    if (depth > 0) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      Window found = 0;
      if (XQueryTree(d_, w, &root, &parent, &children, &n)) {
        // Direct children are tried first, the top one first, because a client usually sits right
        // inside its frame.
        for (unsigned i = n; i-- > 0 && found == 0;)
          if (HasWmState(children[i])) found = children[i];
        for (unsigned i = n; i-- > 0 && found == 0 && depth > 1;) found = Client(children[i], depth - 1);
      }
      if (children) XFree(children);
      if (found != 0) return found;
    }
    // Without a window manager every mapped child of the root is a window of its own.
    return w;
  }

  std::mutex m_;
  Display* d_;
  Atom wmState_, pid_, type_;
  std::vector<unsigned long> popupTypes_;
};

}  // namespace

std::shared_ptr<StreamPopups::Desktop> StreamPopups::XDesktop(const std::string& display) {
  // Both settings hold for the whole process. XInitThreads has to come before other Xlib calls,
  // and the default error handler would exit when a window disappears between two requests.
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&IgnoreXError);
  });
  // Every call opens a connection of its own, closed when the last owner of the returned pointer
  // lets go.
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return nullptr;
  return std::make_shared<XDesktopImpl>(d);
}

}  // namespace Pylonar::Companion
