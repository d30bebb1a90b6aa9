/*
 * Captures a monitor, the whole root or a single window of an X server as 32-bit pictures, and
 * reports the pointer in the same coordinates. A source is opened on its own connection and needs
 * Setup before its first Acquire. Acquire then waits for damage events and hands the picture to
 * the caller's callback by one of three paths: the window's pixmap, shared memory or a plain grab.
 * Flags for pending damage and for a picture already given link the wait, the grabs and Again. The
 * capture size is fixed in Setup, and a lost connection is replaced from within Acquire. Display
 * queries that belong to no source share one connection behind a mutex.
 */
#include "stream/x11_capture.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// X.h names a query class CursorShape, which this file does not use.
#undef CursorShape

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/text.h"
#include "stream/cursor_shape.h"
#include "stream/stream_flags.h"
#include "stream/stream_sys.h"
#include "stream/x11_display.h"

namespace Pylonar::Stream {

// Tries the full width first and falls back to the full height when the picture would be too tall.
// 320x120 into 640x480 gives t = 120 * 640 / 320 = 240, which fits, so the result is 640x240 at
// (0, 120). 1000x1000 into 1920x1080 gives t = 1920, more than 1080, so the height rules:
// 1080x1080 at (420, 0). Any size of zero or less gives an empty rectangle, which also keeps the
// divisions from a zero divisor.
Rect FitRect(int32_t w, int32_t h, int32_t D, int32_t E) {
  if (w <= 0 || h <= 0 || D <= 0 || E <= 0) return Rect{};
  int64_t t = static_cast<int64_t>(h) * D / w;
  int64_t fw, fh;
  if (E < t) {
    fw = static_cast<int64_t>(w) * E / h;
    fh = E;
  } else {
    fw = D;
    fh = t;
  }
  // Clearing the lowest bit rounds an offset down to even: 641x480 into 640x480 is 479 high, and
  // the spare row stays at the bottom.
  int32_t x0 = static_cast<int32_t>((D - fw) / 2) & ~1;
  int32_t y0 = static_cast<int32_t>((E - fh) / 2) & ~1;
  return Rect{x0, y0, x0 + static_cast<int32_t>(fw), y0 + static_cast<int32_t>(fh)};
}

// Extends the window's scale to the edges of the capture, letterbox included. With pic
// (0,120)-(640,360), bounds (100,200)-(420,320) and a 640x480 capture, the top is 200 - 120 * 120
// / 240 = 140 and the bottom 200 + 120 * 360 / 240 = 380, so the capture stands for
// (100,140)-(420,380). The result may reach past the desktop, even to negative coordinates. An
// empty pic or bounds gives an empty rectangle.
Rect ViewFromPicture(const Rect& pic, const Rect& bounds, int32_t capW, int32_t capH) {
  const int64_t pw = pic.Width(), ph = pic.Height(), W = bounds.Width(), H = bounds.Height();
  if (pw <= 0 || ph <= 0 || W <= 0 || H <= 0) return Rect{};
  const int64_t L = bounds.left, T = bounds.top, pl = pic.left, pt = pic.top;
  return Rect{static_cast<int32_t>(L - W * pl / pw), static_cast<int32_t>(T - H * pt / ph),
              static_cast<int32_t>(L + W * (capW - pl) / pw), static_cast<int32_t>(T + H * (capH - pt) / ph)};
}

namespace {

constexpr int32_t FallbackAfter = 20;
// Shared by two retries: reopening the shared-memory picture after a fallback, and connecting
// again to a lost server.
constexpr int64_t RetryMs = 2000;

// PYLONAR_CAPTURE: "gdi" means plain grabs only; "wgc" means no shared-memory grabs either
// (there is no separate monitor source here, so both end at the plain grab).
uint32_t CaptureEnvFlags() {
  // Lower-cased first, so "GDI" works as well as "gdi". Any other text, or none, adds no flags.
  const std::string v = Pylonar::Sys::AsciiLower(Sys::EnvText("PYLONAR_CAPTURE", 7));
  if (v == "gdi") return NoDuplication | GdiFallback;
  if (v == "wgc") return NoDuplication;
  return 0;
}

// 32-bit pixels in B, G, R, X byte order. Images of pixmaps carry no visual masks; they have
// the layout of the window's visual, which is checked when the window is taken.
bool PictureFormatOk(const XImage* img) {
  if (!img || img->bits_per_pixel != 32 || img->byte_order != LSBFirst) return false;
  // Without masks the depth is all there is to go by; the channel order was settled by VisualOk in
  // ChangeWindow.
  if (img->red_mask == 0 && img->green_mask == 0 && img->blue_mask == 0) return img->depth == 24 || img->depth == 32;
  return img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
}

bool VisualOk(const Visual* v) {
  return v && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

// One capture of one target. The shared-memory picture and the root's damage stay in place while a
// window is captured, so leaving the window brings the monitor back without a new setup. The X ids
// held here mean something only on the present conn_ and are dropped when it is replaced.
class X11Source final : public CaptureSource {
 public:
  X11Source(std::unique_ptr<X11::Connection> conn, int32_t target, uint32_t flags)
      : conn_(std::move(conn)), target_(target), flags_(flags) {}

  ~X11Source() override {
    // The X objects go first, while conn_ is still there: members are destroyed after this body.
    // On a dead connection no X request is made, and only the memory of this process is released.
    LeaveWindowObjects();
    CloseShm();
    if (conn_ && !conn_->Dead()) {
      if (damage_) XDamageDestroy(conn_->Dpy(), damage_);
      if (region_) XFixesDestroyRegion(conn_->Dpy(), region_);
    }
    if (sws_) sws_freeContext(sws_);
  }

  // A window takes precedence over shm_, which may well be open at the same time. The answer can
  // change from one Acquire to the next, as windows end and shared memory is lost or regained.
  CaptureKind Kind() const override {
    if (win_) return CaptureKind::Window;
    return shm_ ? CaptureKind::Duplication : CaptureKind::Gdi;
  }

  // Damage and XFixes are required; without Composite the monitor can still be captured, but
  // ChangeWindow refuses windows. Fails with NotFound for an index outside the monitor list or an
  // empty rectangle.
  Code Setup(bool wantHdr, CaptureInfo& info) override {
    Display* d = conn_->Dpy();
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(d, &damageEvent_, &er)) return NotImplemented;
    if (!XFixesQueryExtension(d, &ev, &er)) return NotImplemented;
    // XCompositeNameWindowPixmap, which the window grab relies on, came with Composite 0.2.
    haveComposite_ = XCompositeQueryExtension(d, &ev, &er) && XCompositeQueryVersion(d, &major, &minor) &&
                     (major > 0 || minor >= 2);
    std::vector<Rect> monitors = X11::Monitors(d);
    // Target -1 is the whole root, rounded down to even sizes (1367 becomes 1366). The flags set
    // here keep Attach and AcquirePlain from opening shared memory for it.
    if (target_ == -1) {
      Screen* s = DefaultScreenOfDisplay(d);
      monitor_ = Rect{0, 0, WidthOfScreen(s) & ~1, HeightOfScreen(s) & ~1};
      flags_ |= NoDuplication | GdiFallback;
      info.allMonitors = true;
    } else {
      if (target_ < 0 || target_ >= static_cast<int32_t>(monitors.size())) return NotFound;
      monitor_ = monitors[static_cast<size_t>(target_)];
    }
    if (monitor_.Width() <= 0 || monitor_.Height() <= 0) return NotFound;
    // Set before Attach, since OpenShm sizes its picture by them.
    capW_ = monitor_.Width();
    capH_ = monitor_.Height();
    Attach();
    info.width = capW_;
    info.height = capH_;
    info.monitor = monitor_;
    info.hdrCapable = false;
    if (wantHdr) info.hdrOffText = "no HDR pictures on X11";
    // Four bytes per pixel at the capture size. It is never resized later: Reconnect takes a new
    // server only at the same size.
    canvas_.assign(static_cast<size_t>(capW_) * capH_ * 4, 0);
    fps_ = 60;
    return Ok;
  }

  // Returns true only when `convert` was called and accepted a picture. False covers a time-out,
  // an unchanged screen, a failed grab and a lost server alike, so the caller just asks again.
  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    if (conn_->Dead() && !Reconnect()) {
      // Without this sleep a caller in a loop would spin while the server is away. It is kept
      // between 1 and 50 ms, so a long time-out does not delay the next attempt.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, std::min(timeoutMs, 50))));
      return false;
    }
    if (timeoutMs > 0) fps_ = std::max(1, 1000 / timeoutMs);
    if (win_) return AcquireWindow(timeoutMs, convert);
    // A plain grab goes ahead whatever the wait says, as it finds changes by comparing pictures.
    // The wait still reads the event queue and ends early on damage.
    bool damaged = Wait(timeoutMs, false);
    if (shm_) return AcquireShm(damaged, convert);
    return AcquirePlain(timeoutMs, convert);
  }

  bool Polling() const override { return false; }

  // A still window or monitor gives no damage: the next acquire grabs it all the same.
  void Again() override {
    // Each path has its own reason to hold back a still picture, and each is lifted here:
    // havePicture_ for shared memory, havePrevious_ for the comparison of plain grabs, and the two
    // damage flags so that Wait returns at once.
    havePicture_ = false;
    havePrevious_ = false;
    rootDamaged_ = true;
    winDamaged_ = true;
  }

  // Returns 1 when the window was taken, 0 when a window was left for the monitor, -1 when nothing
  // had to change, and 2 when the window can't be captured. A refused window also ends the capture
  // of the one before it, so after a 2 the monitor is the source.
  int32_t ChangeWindow(uint64_t window) override {
    Display* d = conn_->Dpy();
    if (window == 0) {
      if (!win_) return -1;
      LeaveWindow();
      return 0;
    }
    if (win_ && window == win_) return -1;
    XWindowAttributes attrs{};
    bool usable = haveComposite_ && X11::WindowExists(d, window);
    if (usable) {
      X11::ErrorTrap trap(d);
      // The window can vanish between the check above and this call, hence the trap. InputOnly
      // windows have no pixels to grab, and the visual is checked now because images of the
      // window's pixmap carry no masks.
      usable = XGetWindowAttributes(d, static_cast<Window>(window), &attrs) != 0 && trap.End() == 0 &&
               attrs.c_class == InputOutput && VisualOk(attrs.visual);
    }
    if (!usable) {
      if (win_) LeaveWindow();
      return 2;
    }
    LeaveWindowObjects();
    X11::ErrorTrap trap(d);
    Window w = static_cast<Window>(window);
    // Automatic redirection gives the window a pixmap of its own while the server goes on showing
    // it on the screen, so covered parts can be grabbed too. Neither request returns a status; a
    // failure shows only in trap.End().
    XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
    winDamage_ = XDamageCreate(d, w, XDamageReportNonEmpty);
    if (trap.End() != 0) {
      winDamage_ = 0;
      return 2;
    }
    win_ = w;
    winHasPicture_ = false;
    // A still window sends no damage, so its first picture has to be asked for this way.
    winDamaged_ = true;
    tracker_.Reset();
    return 1;
  }

  // Gives the news once: the first call after a window ended by itself returns 2, the next one -1.
  int32_t WindowEnded() override { return std::exchange(ended_, -1); }

  // The rectangle belongs to the last picture taken, so there is none until the window has given
  // one.
  bool View(Rect& view) override {
    if (!win_ || !winHasPicture_) return false;
    view = view_;
    return view.Width() > 0 && view.Height() > 0;
  }

  // Builds the report from the cursor image of XFixes, with the place given in capture pixels. The
  // tracker decides whether there is anything to report. The image must be freed on each way out.
  bool Pointer(PointerReport& report) override {
    if (conn_->Dead()) return false;
    Display* d = conn_->Dpy();
    XFixesCursorImage* img = XFixesGetCursorImage(d);
    if (!img) return false;
    const int32_t target = CursorShape::TargetSizeFor(CursorBase(d), Dpi(d));
    int32_t x, y;
    if (win_) {
      // A window's share shows the pointer only over the window: elsewhere on the screen it is
      // hidden, at no place and with no shape (the next shape goes out once it is back over
      // the window). Where the window is now is asked of the server, not taken from the last
      // picture, so a window moved since shows no pointer beside it.
      if (!OverWindow(d, img->x, img->y) || view_.Width() <= 0 || view_.Height() <= 0) {
        const bool r = tracker_.Update(0, 0, false, img->cursor_serial, target, {}, report);
        XFree(img);
        return r;
      }
      // Scales from the desktop rectangle the capture stands for to capture pixels. With a view of
      // (100,140)-(420,380) and a 640x480 capture, the pointer at (419, 319) lands at 640 * 319 /
      // 320 = 638 and 480 * 179 / 240 = 358.
      x = static_cast<int32_t>(static_cast<int64_t>(capW_) * (img->x - view_.left) / view_.Width());
      y = static_cast<int32_t>(static_cast<int64_t>(capH_) * (img->y - view_.top) / view_.Height());
    } else {
      // Negative or past the capture size when the pointer is on another monitor.
      x = img->x - monitor_.left;
      y = img->y - monitor_.top;
    }
    bool visible = false;
    const size_t n = static_cast<size_t>(img->width) * img->height;
    // XFixes stores each 32-bit ARGB pixel in an unsigned long, so it is cut to 32 bits before the
    // alpha is read. A cursor with no pixel of any opacity counts as hidden.
    for (size_t i = 0; i < n && !visible; ++i) visible = (static_cast<uint32_t>(img->pixels[i]) >> 24) != 0;
    bool r = tracker_.Update(x, y, visible, img->cursor_serial, target,
                             [&](CursorPicture& pic) {
                               pic.width = img->width;
                               pic.height = img->height;
                               pic.hotX = img->xhot;
                               pic.hotY = img->yhot;
                               // XFixes delivers premultiplied colours, which are turned back to
                               // straight alpha here. The callback reads `img`, so the image may
                               // be freed only after Update has returned.
                               pic.pixels.resize(n);
                               for (size_t i = 0; i < n; ++i)
                                 pic.pixels[i] = CursorShape::Unpremultiply(static_cast<uint32_t>(img->pixels[i]));
                               return n > 0;
                             },
                             report);
    XFree(img);
    return r;
  }

 private:
  // Read by the diagnostic line from other threads.
  struct Tally {
    std::atomic<bool> open{false};
    // `got`, `waited` and `failed` belong to the shared-memory path, and the two picture fallback
    // counters to plain grabs; window pictures are counted in none of them. `lost` is the present
    // run of failures rather than a total.
    std::atomic<uint32_t> got{0}, waited{0}, failed{0}, reopenFailed{0}, fallbacks{0}, fallbackPictures{0},
        fallbackNone{0}, lastFail{0}, lastReopen{0};
    std::atomic<int32_t> lost{0};
  };

 public:
  // Each counter is loaded by itself, so a line read during a grab may mix values from before and
  // after it.
  bool Counters(CaptureCounters& out) override {
    out.open = counters_.open.load();
    out.got = counters_.got.load();
    out.waited = counters_.waited.load();
    out.failed = counters_.failed.load();
    out.lastFail = counters_.lastFail.load();
    out.reopenFailed = counters_.reopenFailed.load();
    out.lastReopen = counters_.lastReopen.load();
    out.lost = counters_.lost.load();
    out.fallbacks = counters_.fallbacks.load();
    out.fallbackPictures = counters_.fallbackPictures.load();
    out.fallbackNone = counters_.fallbackNone.load();
    return true;
  }

 private:

  // Whether the root's point (`rootX`, `rootY`) lies on the shared window as it stands now
  // (its border not counted).
  bool OverWindow(Display* d, int rootX, int rootY) const {
    X11::ErrorTrap trap(d);
    Window root = 0, child = 0;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // The server translates the point into the window's own coordinates, which saves adding up
    // parent positions. The window may be gone by now; the trap turns that into "not over it".
    const bool known = XGetGeometry(d, win_, &root, &gx, &gy, &w, &h, &border, &depth) != 0 &&
                       XTranslateCoordinates(d, conn_->Root(), win_, rootX, rootY, &wx, &wy, &child) != 0;
    if (trap.End() != 0 || !known) return false;
    // The far edges are outside: in a window 320 wide, 319 is the last column that counts.
    return wx >= 0 && wy >= 0 && static_cast<unsigned>(wx) < w && static_cast<unsigned>(wy) < h;
  }

  // Takes Xcursor.size from the X resources, or 32 when it is not set.
  static int32_t CursorBase(Display* d) {
    const char* v = XGetDefault(d, "Xcursor", "size");
    return v ? std::atoi(v) : 32;
  }
  // 0 stands for no Xft.dpi resource.
  static int32_t Dpi(Display* d) {
    const char* v = XGetDefault(d, "Xft", "dpi");
    return v ? std::atoi(v) : 0;
  }

  // The per-connection objects: damage on the root, the region for its rectangles and the
  // shared-memory picture.
  void Attach() {
    Display* d = conn_->Dpy();
    // With the NonEmpty level the server sends one event when the damage stops being empty, then
    // no more until it is subtracted. Wait has to subtract after each event, or the next change
    // would go unnoticed.
    damage_ = XDamageCreate(d, conn_->Root(), XDamageReportNonEmpty);
    region_ = XFixesCreateRegion(d, nullptr, 0);
    if (!(flags_ & NoDuplication) && !OpenShm()) {
      // No shared-memory picture: plain grabs, with a retry every two seconds.
      ++counters_.fallbacks;
    }
    nextRetry_ = Sys::TickMs() + RetryMs;
    // Makes the first acquire on this connection take a picture even if nothing is drawn.
    rootDamaged_ = true;
    havePicture_ = false;
    havePrevious_ = false;
  }

  // After the server connection was lost: every two seconds, a new connection to the display;
  // capture goes on when the monitor is there again at the same size.
  bool Reconnect() {
    // nextReconnect_ starts at 0, so the first attempt is made at once and the later ones are
    // spaced by RetryMs.
    const int64_t now = Sys::TickMs();
    if (now < nextReconnect_) return false;
    nextReconnect_ = now + RetryMs;
    if (win_) {
      // With the connection dead, this and CloseShm send nothing to the server; they drop ids and
      // local memory. The ids of the old server must not reach the new one, where they could name
      // other objects.
      LeaveWindowObjects();
      winHasPicture_ = false;
      view_ = Rect{};
      ended_ = 2;
    }
    CloseShm();
    damage_ = 0;
    region_ = 0;
    auto conn = X11::Connection::Open();
    if (!conn) return false;
    std::vector<Rect> monitors = X11::Monitors(conn->Dpy());
    Rect m;
    if (target_ == -1) {
      Screen* sc = DefaultScreenOfDisplay(conn->Dpy());
      m = Rect{0, 0, WidthOfScreen(sc) & ~1, HeightOfScreen(sc) & ~1};
    } else if (target_ >= 0 && target_ < static_cast<int32_t>(monitors.size())) {
      m = monitors[static_cast<size_t>(target_)];
    }
    // The caller was told a size in Setup, and canvas_ was allocated for it. On a mismatch conn_
    // stays the dead one, so a later Acquire tries again.
    if (m.Width() != capW_ || m.Height() != capH_) return false;
    int er = 0;
    // Extension event numbers are handed out by each server, so the old base may not hold on the
    // new one.
    if (!XDamageQueryExtension(conn->Dpy(), &damageEvent_, &er)) return false;
    monitor_ = m;
    conn_ = std::move(conn);
    tracker_.Reset();
    Attach();
    return true;
  }

  // Makes the picture in steps: an image header without data, a segment of the size the header
  // asks for, then the attachment on both sides. Each failure undoes the steps before it and
  // leaves shm_ null. The old picture is closed first, so a failed reopening leaves no
  // shared-memory picture.
  bool OpenShm() {
    CloseShm();
    Display* d = conn_->Dpy();
    if (!XShmQueryExtension(d)) return false;
    Screen* s = DefaultScreenOfDisplay(d);
    X11::ErrorTrap trap(d);
    XImage* img = XShmCreateImage(d, DefaultVisualOfScreen(s), static_cast<unsigned>(DefaultDepthOfScreen(s)),
                                  ZPixmap, nullptr, &shmInfo_, static_cast<unsigned>(capW_),
                                  static_cast<unsigned>(capH_));
    if (!img) return false;
    if (!PictureFormatOk(img)) {
      XDestroyImage(img);
      return false;
    }
    shmInfo_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    if (shmInfo_.shmid < 0) {
      XDestroyImage(img);
      return false;
    }
    shmInfo_.shmaddr = img->data = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
    shmInfo_.readOnly = False;
    if (shmInfo_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
      // XDestroyImage frees the data of an ordinary image. Segment memory goes back through shmdt
      // instead, so the pointer is cleared first.
      img->data = nullptr;
      XDestroyImage(img);
      return false;
    }
    Status attached = XShmAttach(d, &shmInfo_);
    int err = trap.End();
    // Marked for removal at once: the segment goes when both sides detached.
    shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
    if (!attached || err != 0) {
      shmdt(shmInfo_.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      return false;
    }
    shm_ = img;
    counters_.open = true;
    return true;
  }

  // Does nothing when no picture is open. On a live connection the server's detach is synced
  // before the memory is unmapped here.
  void CloseShm() {
    if (!shm_) return;
    if (conn_ && !conn_->Dead()) {
      XShmDetach(conn_->Dpy(), &shmInfo_);
      XSync(conn_->Dpy(), False);
    }
    shmdt(shmInfo_.shmaddr);
    shm_->data = nullptr;
    XDestroyImage(shm_);
    shm_ = nullptr;
    counters_.open = false;
  }

  // Waits up to `timeoutMs` for damage of the monitor (or of the captured window).
  bool Wait(int32_t timeoutMs, bool window) {
    Display* d = conn_->Dpy();
    const int64_t deadline = Sys::TickMs() + std::max(0, timeoutMs);
    for (;;) {
      bool rootHit = false, winHit = false;
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == damageEvent_ + XDamageNotify) {
          auto* de = reinterpret_cast<XDamageNotifyEvent*>(&ev);
          if (de->damage == damage_) rootHit = true;
          else if (winDamage_ && de->damage == winDamage_) winHit = true;
        }
      }
      if (rootHit) {
        // Moves the damage into region_ and empties it on the server, which arms the next event.
        // Subtracting before the grab matters: anything drawn later raises a new event instead of
        // being lost.
        XDamageSubtract(d, damage_, None, region_);
        int n = 0;
        XRectangle* rects = XFixesFetchRegion(d, region_, &n);
        for (int i = 0; i < n; ++i) {
          const XRectangle& r = rects[i];
          // Root damage covers all monitors, so only rectangles that overlap this one count. The
          // deadline is not moved by the others.
          if (r.x < monitor_.right && r.x + r.width > monitor_.left && r.y < monitor_.bottom &&
              r.y + r.height > monitor_.top)
            rootDamaged_ = true;
        }
        if (rects) XFree(rects);
      }
      if (winHit) {
        // Any change in the window means a new picture, so the rectangles are not fetched.
        XDamageSubtract(d, winDamage_, None, None);
        winDamaged_ = true;
      }
      if (conn_->Dead()) return false;
      if (window ? winDamaged_ : rootDamaged_) return true;
      const int64_t left = deadline - Sys::TickMs();
      if (left <= 0) return false;
      pollfd pfd{ConnectionNumber(d), POLLIN, 0};
      // poll watches only the socket, so requests still in Xlib's buffer, such as the subtraction
      // above, have to be sent before sleeping.
      XFlush(d);
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0 && XPending(d) == 0) return false;
    }
  }

  // `data` points at a buffer that the next grab overwrites, so it is good only for the length of
  // the callback. The stride can be larger than four bytes times the width.
  bool Convert(const uint8_t* data, int stride, const std::function<bool(const SourcePicture&)>& convert) {
    SourcePicture pic;
    pic.data = data;
    pic.stride = stride;
    pic.width = capW_;
    pic.height = capH_;
    pic.format = PixelFormat::Bgra8;
    return convert(pic);
  }

  bool AcquireShm(bool damaged, const std::function<bool(const SourcePicture&)>& convert) {
    // Nothing has changed and a picture was already given, so the grab is saved. Until the first
    // picture is accepted, the grab goes ahead without damage.
    if (!damaged && havePicture_) {
      ++counters_.waited;
      return false;
    }
    Display* d = conn_->Dpy();
    X11::ErrorTrap trap(d);
    Status ok = XShmGetImage(d, conn_->Root(), shm_, monitor_.left, monitor_.top, AllPlanes);
    int err = trap.End();
    if (!ok || err != 0) {
      ++counters_.failed;
      counters_.lastFail = err;
      // Lost picture: reopen, and after a run of failures fall back to plain grabs.
      if (OpenShm()) {
        counters_.lost = 0;
      } else {
        ++counters_.reopenFailed;
        counters_.lastReopen = err;
        if (++counters_.lost >= FallbackAfter) {
          CloseShm();
          ++counters_.fallbacks;
          nextRetry_ = Sys::TickMs() + RetryMs;
          havePrevious_ = false;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return false;
    }
    counters_.lost = 0;
    // Cleared only after a successful grab: after a failure the flag is still set and the next
    // Wait returns at once.
    rootDamaged_ = false;
    ++counters_.got;
    if (!Convert(reinterpret_cast<const uint8_t*>(shm_->data), shm_->bytes_per_line, convert)) return false;
    havePicture_ = true;
    return true;
  }

  // Grabs the monitor without shared memory and passes it on only if it differs from the last
  // grab. It also makes the periodic attempt to get back to shared memory.
  bool AcquirePlain(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) {
    Display* d = conn_->Dpy();
    // Grabs are paced at one per frame period.
    const int64_t period = std::max(1, timeoutMs);
    int64_t now = Sys::TickMs();
    if (now < nextGrab_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(nextGrab_ - now));
      now = Sys::TickMs();
    }
    // Counting from the later of the two times keeps a late grab from being followed by a burst.
    // With a period of 33, a grab due at 1000 and made on time sets 1033; one made at 1100 sets
    // 1133.
    nextGrab_ = std::max(now, nextGrab_) + period;
    rootDamaged_ = false;
    X11::ErrorTrap trap(d);
    XImage* img = XGetImage(d, conn_->Root(), monitor_.left, monitor_.top, static_cast<unsigned>(capW_),
                            static_cast<unsigned>(capH_), AllPlanes, ZPixmap);
    int err = trap.End();
    bool picture = false;
    if (img && err == 0 && PictureFormatOk(img)) {
      const size_t row = static_cast<size_t>(capW_) * 4;
      previous_.resize(row * capH_);
      bool same = havePrevious_;
      for (int32_t y = 0; y < capH_; ++y) {
        const char* src = img->data + static_cast<size_t>(y) * img->bytes_per_line;
        uint8_t* dst = previous_.data() + row * y;
        // Compares until the first row that differs, then copies the rest. If row 50 of 480 is the
        // first to differ, rows 0 to 49 are already equal in previous_ and rows 50 to 479 are
        // copied. Without a valid previous picture all rows are copied and the grab counts as new.
        if (same && std::memcmp(dst, src, row) != 0) same = false;
        if (!same) std::memcpy(dst, src, row);
      }
      picture = !same;
      havePrevious_ = true;
    }
    if (img) XDestroyImage(img);
    if (!(flags_ & NoDuplication) && Sys::TickMs() >= nextRetry_) {
      nextRetry_ = Sys::TickMs() + RetryMs;
      if (OpenShm()) {
        counters_.lost = 0;
        // The plain picture is dropped here. Clearing the flag makes the next acquire take a
        // shared-memory one without waiting for damage.
        havePicture_ = false;
        return false;
      }
    }
    if (picture) ++counters_.fallbackPictures;
    else ++counters_.fallbackNone;
    if (!picture) return false;
    if (!Convert(previous_.data(), capW_ * 4, convert)) return false;
    havePicture_ = true;
    return true;
  }

  // Checks that the window still exists and is shown, copies its pixmap, scales it into canvas_
  // and works out the desktop rectangle the result stands for. When the window is gone it switches
  // back to the monitor and leaves the news for WindowEnded.
  bool AcquireWindow(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) {
    Display* d = conn_->Dpy();
    bool damaged = Wait(timeoutMs, true);
    XWindowAttributes attrs;
    bool exists;
    {
      X11::ErrorTrap trap(d);
      exists = XGetWindowAttributes(d, win_, &attrs) != 0;
      // End() stands first so that it runs even when the attributes could not be read.
      exists = trap.End() == 0 && exists;
    }
    if (!exists) {
      LeaveWindow();
      ended_ = 2;
      return false;
    }
    if (attrs.map_state != IsViewable) {
      // Minimised or hidden: the damage that is waiting is taken when the window is back,
      // and the wait goes on here rather than coming straight back for it.
      if (damaged) std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeoutMs, 1, 50)));
      return false;
    }
    if (!damaged && winHasPicture_) return false;
    // Cleared before the grab, so damage read from the queue later asks for another picture.
    winDamaged_ = false;
    const int32_t w = attrs.width, h = attrs.height;
    if (w < 2 || h < 2) return false;
    XImage* img = nullptr;
    {
      X11::ErrorTrap trap(d);
      // The pixmap is named anew for each grab, because the server gives the window a new one when
      // it is resized. If the size changes between the attribute query and the grab, the request
      // can fail; the trap catches that and this picture is skipped.
      Pixmap pm = XCompositeNameWindowPixmap(d, win_);
      img = XGetImage(d, pm, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
      XFreePixmap(d, pm);
      if (trap.End() != 0 && img) {
        XDestroyImage(img);
        img = nullptr;
      }
    }
    if (!img || !PictureFormatOk(img)) {
      if (img) XDestroyImage(img);
      // Tells a window that closed during the grab from a grab that merely failed; in the second
      // case the window stays the source.
      if (!X11::WindowExists(d, win_)) {
        LeaveWindow();
        ended_ = 2;
      }
      return false;
    }
    Rect fit = FitRect(w, h, capW_, capH_);
    // The whole canvas is reset to opaque black, since the fitted rectangle moves when the
    // window's shape changes and would leave old pixels beside it.
    std::fill(canvas_.begin(), canvas_.end(), 0);
    for (size_t i = 3; i < canvas_.size(); i += 4) canvas_[i] = 0xFF;
    // Keeps the scaler while the sizes stay the same and replaces it when they change. It can
    // return null, in which case no picture is given.
    sws_ = sws_getCachedContext(sws_, w, h, AV_PIX_FMT_BGR0, fit.Width(), fit.Height(), AV_PIX_FMT_BGR0,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    bool scaled = false;
    if (sws_) {
      const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(img->data), nullptr, nullptr, nullptr};
      const int srcStride[4] = {img->bytes_per_line, 0, 0, 0};
      // Scales straight into the canvas: the pointer starts at the fitted rectangle's corner and
      // the stride is that of a full canvas row. For a fit at (0, 120) in a capture 640 wide, the
      // offset is 120 * 640 * 4 = 307200 bytes.
      uint8_t* dst[4] = {canvas_.data() + (static_cast<size_t>(fit.top) * capW_ + fit.left) * 4, nullptr, nullptr,
                         nullptr};
      const int dstStride[4] = {capW_ * 4, 0, 0, 0};
      scaled = sws_scale(sws_, src, srcStride, 0, h, dst, dstStride) > 0;
    }
    XDestroyImage(img);
    if (!scaled) return false;
    picRect_ = fit;
    winHasPicture_ = true;
    int rx = 0, ry = 0;
    Window child;
    {
      X11::ErrorTrap trap(d);
      // The window's own (0, 0) in root coordinates is its place on the desktop, even when a
      // window manager has put it inside a frame.
      XTranslateCoordinates(d, win_, conn_->Root(), 0, 0, &rx, &ry, &child);
      trap.End();
    }
    view_ = ViewFromPicture(picRect_, Rect{rx, ry, rx + w, ry + h}, capW_, capH_);
    return Convert(canvas_.data(), capW_ * 4, convert);
  }

  // Releases the server's side of the window capture and may be called with no window. The trap is
  // needed because the window is often destroyed already, which makes these ids invalid.
  void LeaveWindowObjects() {
    if (!win_) return;
    if (conn_ && !conn_->Dead()) {
      X11::ErrorTrap trap(conn_->Dpy());
      if (winDamage_) XDamageDestroy(conn_->Dpy(), winDamage_);
      XCompositeUnredirectWindow(conn_->Dpy(), win_, CompositeRedirectAutomatic);
      trap.End();
    }
    winDamage_ = 0;
    win_ = 0;
  }

  // Also resets the state, so that the monitor is grabbed afresh and the pointer told anew. It
  // does not set ended_: callers do that when the window went away by itself, and ChangeWindow(0)
  // does not.
  void LeaveWindow() {
    LeaveWindowObjects();
    winHasPicture_ = false;
    havePicture_ = false;
    rootDamaged_ = true;  // the monitor picture is taken again at once
    havePrevious_ = false;
    view_ = Rect{};
    tracker_.Reset();
  }

  std::unique_ptr<X11::Connection> conn_;
  int32_t target_;
  uint32_t flags_;
  Rect monitor_;
  int32_t capW_ = 0, capH_ = 0;
  int32_t fps_ = 60;
  int damageEvent_ = 0;
  bool haveComposite_ = false;
  Damage damage_ = 0;
  XserverRegion region_ = 0;
  bool rootDamaged_ = true;
  // XShmCreateImage keeps a pointer to this structure in the image, so it has to stay in place as
  // long as shm_ lives.
  XShmSegmentInfo shmInfo_{};
  XImage* shm_ = nullptr;
  bool havePicture_ = false;
  int64_t nextRetry_ = 0;
  int64_t nextReconnect_ = 0;
  int64_t nextGrab_ = 0;
  // The last plain grab, with rows packed at capW_ * 4 bytes; it is also the buffer handed to
  // `convert`.
  std::vector<uint8_t> previous_;
  bool havePrevious_ = false;
  Tally counters_;
  PointerTracker tracker_;
  // Window capture.
  Window win_ = 0;
  Damage winDamage_ = 0;
  bool winDamaged_ = false;
  bool winHasPicture_ = false;
  Rect picRect_;
  Rect view_;
  // News waiting for WindowEnded: -1 for none, 2 once the window or its server was lost.
  int32_t ended_ = -1;
  std::vector<uint8_t> canvas_;
  SwsContext* sws_ = nullptr;
};

// The connection for display queries from the caller's threads (monitor rectangles, window
// checks), reopened when it was lost. Never destroyed: closing it during exit would wait on a
// server that may be gone by then, and Xlib would end the process with an error.
std::mutex g_queryMutex;
std::unique_ptr<X11::Connection>& g_query = *new std::unique_ptr<X11::Connection>;

// Runs `ask` on the query connection. A server lost since the last query shows only during
// the call that uses the connection next, whose answer then comes from the dead connection's
// leftovers (the old screen's size); that call is asked again on a fresh connection, so the
// answer is that of the server running now. `none` when there is no server.
template <class T, class Ask>
T Query(T none, const Ask& ask) {
  // Held while `ask` runs as well, so one thread at a time uses the shared connection. A slow
  // server therefore holds up all callers.
  std::lock_guard<std::mutex> lock(g_queryMutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (g_query && g_query->Dead()) g_query.reset();
    if (!g_query) g_query = X11::Connection::Open();
    if (!g_query) return none;
    T answer = ask(*g_query);
    if (!g_query->Dead()) return answer;
  }
  return none;
}

std::vector<Rect> QueryMonitors() {
  return Query(std::vector<Rect>{}, [](X11::Connection& c) { return X11::Monitors(c.Dpy()); });
}

}  // namespace

// Installs the functions the rest of the program uses to reach the screen. They may be called with
// no server running and then answer with a failure, zero or false.
void RegisterX11Backend() {
  ScreenBackend b;
  b.open = [](int32_t target, uint32_t& flags, Code& code) -> std::unique_ptr<CaptureSource> {
    auto conn = X11::Connection::Open();
    if (!conn) {
      code = NotFound;
      return nullptr;
    }
    // `flags` goes both ways: the caller sees what the environment added, and the source gets the
    // combined set.
    flags |= CaptureEnvFlags();
    return std::make_unique<X11Source>(std::move(conn), target, flags);
  };
  b.monitorRect = [](int32_t index, int32_t* x, int32_t* y, int32_t* w, int32_t* h) -> int32_t {
    const std::vector<Rect> m = QueryMonitors();
    if (index < 0 || index >= static_cast<int32_t>(m.size())) return 0;
    const Rect& r = m[static_cast<size_t>(index)];
    // Each output may be null when the caller does not need it. For an index out of range none of
    // them is written.
    if (x) *x = r.left;
    if (y) *y = r.top;
    if (w) *w = r.Width();
    if (h) *h = r.Height();
    return 1;
  };
  b.monitorCount = []() -> int32_t {
    return static_cast<int32_t>(QueryMonitors().size());
  };
  b.screenDrawn = []() -> int32_t {
    return Query(0, [](X11::Connection& c) {
      X11::ErrorTrap trap(c.Dpy());
      // Reads a single pixel of the root: the answer is whether the server delivers it, and its
      // colour does not matter.
      XImage* img = XGetImage(c.Dpy(), c.Root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
      bool ok = img != nullptr;
      if (img) XDestroyImage(img);
      return trap.End() == 0 && ok ? 1 : 0;
    });
  };
  b.primarySize = [](int32_t& w, int32_t& h) -> bool {
    const std::vector<Rect> m = QueryMonitors();
    if (m.empty()) return false;
    // The first monitor in the list is taken as the primary one.
    w = m.front().Width();
    h = m.front().Height();
    return w > 0 && h > 0;
  };
  b.isWindow = [](uint64_t window) -> bool {
    return Query(false, [&](X11::Connection& c) { return X11::WindowExists(c.Dpy(), window); });
  };
  SetScreenBackend(std::move(b));
}

}  // namespace Pylonar::Stream
