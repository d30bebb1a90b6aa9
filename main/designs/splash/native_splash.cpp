/*
 * Shows the splash in an X window of its own, painted by a thread of its own over a separate xcb
 * connection. Start makes a State shared by the caller's handle, the list of running splashes and
 * the thread; the thread runs Loop, which draws, fades and pushes frames until `closing` is set
 * and the fade-out is over. Results come back through the State: the window id, `clicked` and
 * `ended`. The list is touched under RunningLock, and its threads are joined by Reap, CloseAll or
 * the list's destructor. LookFor and OptionsFor gather what the thread needs beforehand.
 */
#include "main/designs/splash/native_splash.h"

#include <pthread.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/splash/splash_draw.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {

constexpr const char* Subtitle = "원격 연결을 준비하는 중";
constexpr const char* SceneFamily = "DejaVu Sans";
constexpr int FrameSleepMs = 14;

struct Running {
  std::shared_ptr<NativeSplash::State> state;
  std::thread thread;
};
// Start and CloseAll take this lock before they first call RunningList, so the mutex is made
// before the list and destroyed after it.
std::mutex& RunningLock() {
  static std::mutex m;
  return m;
}
// At the process's normal end the splashes still running are closed and waited for, so no
// thread paints while the statics it uses go away.
struct RunningSplashes {
  std::vector<Running> list;
  ~RunningSplashes() {
    // Every flag is set before the first join, so the fade-outs run side by side and their times
    // don't add up.
    for (auto& r : list) r.state->closing = true;
    for (auto& r : list)
      if (r.thread.joinable()) r.thread.join();
  }
};
std::vector<Running>& RunningList() {
  // What the splash thread keeps in statics is made first, so it outlives the wait above.
  static RunningSplashes running = [] {
    SplashCard::LogoPath();
    SplashCard::SceneOf({});
    return RunningSplashes{};
  }();
  return running.list;
}

// Joins the threads that have ended (the caller holds the lock).
void Reap(std::vector<Running>& list) {
  for (auto it = list.begin(); it != list.end();) {
    if (it->state->ended) {
      // A joinable std::thread must be joined before it is erased, or its destructor ends the
      // process. `ended` is the last thing Run sets, so this wait is short.
      if (it->thread.joinable()) it->thread.join();
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// The splash's X window: a 32-bit visual when the server has one, the type and stacking
// hints of a splash, centred on the screen, clipped to the card when no compositing manager
// would show its see-through corners.
class XWindow {
 public:
  XWindow(const NativeSplash::Options& o, QSize size) : size_(size) {
    conn_ = xcb_connect(o.display.empty() ? nullptr : o.display.c_str(), &screenNumber_);
    // xcb reports a failed connection through an error state on the object, which still has to be
    // disconnected. Drop does that and clears conn_, which makes the other public methods do
    // nothing.
    if (!conn_ || xcb_connection_has_error(conn_)) {
      Drop();
      return;
    }
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto it = xcb_setup_roots_iterator(setup);
    // Steps to the screen the display name chose; running out of screens counts as a failure.
    for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      Drop();
      return;
    }
    screen_ = it.data;
    ChooseVisual();

    // An empty o.screen means the whole X screen. A window 420 wide on an area of 1920 starts at x
    // = 750.
    QRect area = o.screen.isEmpty() ? QRect(0, 0, screen_->width_in_pixels, screen_->height_in_pixels) : o.screen;
    const int x = area.x() + (area.width() - size.width()) / 2, y = area.y() + (area.height() - size.height()) / 2;

    colormap_ = xcb_generate_id(conn_);
    xcb_create_colormap(conn_, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual_);
    win_ = xcb_generate_id(conn_);
    const uint32_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_EXPOSURE;
    // The values must stand in the order of their mask bits: back pixel, border pixel, events,
    // colormap. A window whose depth or visual differs from its parent's needs its own border
    // pixel and colormap, or the server refuses it with BadMatch.
    const uint32_t values[] = {0, 0, events, colormap_};
    xcb_create_window(conn_, depth_, win_, screen_->root, int16_t(x), int16_t(y), uint16_t(size.width()),
                      uint16_t(size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    // The hints and the shape are set before the window is mapped, so the window manager finds
    // them when it first handles the window.
    SetHints(o, x, y);
    if (!Composited()) ShapeToCard(o.scale);
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, win_, 0, nullptr);
    xcb_map_window(conn_, win_);
    xcb_flush(conn_);
    // The limit is counted in units of four bytes: 65535 units are 262140 bytes.
    maxBytes_ = size_t(xcb_get_maximum_request_length(conn_)) * 4;
  }

  ~XWindow() {
    if (!conn_) return;
    if (gc_) xcb_free_gc(conn_, gc_);
    if (win_) xcb_destroy_window(conn_, win_);
    if (colormap_) xcb_free_colormap(conn_, colormap_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }

  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  uint32_t Id() const { return Usable() ? win_ : 0; }
  bool Usable() const { return conn_ && !xcb_connection_has_error(conn_) && win_; }

  // Handles every queued event; true when the left button was released over the window.
  bool Pump() {
    // The queue is emptied on each call, and the caller frees the events. The mask 0x7F removes
    // the bit that marks events sent by another client.
    bool released = false;
    if (!Usable()) return false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      if ((e->response_type & 0x7F) == XCB_BUTTON_RELEASE &&
          reinterpret_cast<xcb_button_release_event_t*>(e)->detail == 1)
        released = true;
      std::free(e);
    }
    return released;
  }

  // Sends the frame in bands of whole rows, because a request has a maximum length; 64 bytes are
  // kept for its header. With 262140 bytes and a stride of 1680 a band holds 155 rows, so 300 rows
  // go as 155 and 145. The frame must have 32-bit pixels, whose rows have no padding.
  void Push(const QImage& frame) {
    if (!Usable()) return;
    const int stride = int(frame.bytesPerLine());
    const int rowsPerRequest = std::max(1, int((maxBytes_ - 64) / size_t(stride)));
    for (int y = 0; y < frame.height(); y += rowsPerRequest) {
      const int rows = std::min(rowsPerRequest, frame.height() - y);
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, win_, gc_, uint16_t(frame.width()), uint16_t(rows), 0,
                    int16_t(y), 0, depth_, uint32_t(rows * stride), frame.constScanLine(y));
    }
    xcb_flush(conn_);
  }

  bool Composited() const { return composited_; }

 private:
  void Drop() {
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  // Starts from the root's visual and replaces it with the first 32-bit TrueColor one. The owner
  // of the _NET_WM_CM_S selection for this screen is the compositing manager; without an owner, or
  // without a 32-bit visual, the window counts as not composited.
  void ChooseVisual() {
    depth_ = screen_->root_depth;
    visual_ = screen_->root_visual;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
          depth_ = 32;
          visual_ = v.data->visual_id;
          break;
        }
      if (depth_ == 32) break;
    }
    const std::string cm = "_NET_WM_CM_S" + std::to_string(screenNumber_);
    xcb_atom_t selection = Atom(cm.c_str());
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection), nullptr);
    composited_ = depth_ == 32 && owner && owner->owner != XCB_NONE;
    std::free(owner);
  }

  // Waits for the server's answer, creating the atom if it doesn't exist; a failed request gives
  // XCB_ATOM_NONE.
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  void Property(const char* name, xcb_atom_t type, uint8_t format, uint32_t count, const void* data) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, Atom(name), type, format, count, data);
  }

  void SetHints(const NativeSplash::Options& o, int x, int y) {
    const std::string title = NativeSplash::WindowTitle;
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    Property("_NET_WM_NAME", Atom("UTF8_STRING"), 8, uint32_t(title.size()), title.data());
    // WM_CLASS holds two strings, instance and class, each with its closing zero; cls.size()
    // counts both zeros.
    const std::string cls = std::string(NativeSplash::WindowClass) + '\0' + "Pylonar" + '\0';
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(cls.size()), cls.data());
    const xcb_atom_t type = Atom("_NET_WM_WINDOW_TYPE_SPLASH");
    Property("_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, 1, &type);
    const xcb_atom_t above = Atom("_NET_WM_STATE_ABOVE");
    Property("_NET_WM_STATE", XCB_ATOM_ATOM, 32, 1, &above);
    const uint32_t pid = uint32_t(::getpid());
    Property("_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &pid);
    // No frame: flags (decorations), functions, decorations 0, input mode, status.
    const uint32_t motif[5] = {2, 0, 0, 0, 0};
    Property("_MOTIF_WM_HINTS", Atom("_MOTIF_WM_HINTS"), 32, 5, motif);
    // WM_HINTS: never given the keyboard focus, which stays with the program's windows.
    const uint32_t wmHints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wmHints);
    // WM_NORMAL_HINTS: the position is the program's, the size fixed.
    uint32_t hints[18] = {};
    hints[0] = 1 | 4 | 16 | 32;  // USPosition, PPosition, PMinSize, PMaxSize
    hints[1] = uint32_t(x), hints[2] = uint32_t(y);
    hints[3] = uint32_t(size_.width()), hints[4] = uint32_t(size_.height());
    // Equal minimum and maximum sizes are what keep the window from being resized.
    hints[5] = hints[7] = uint32_t(size_.width());
    hints[6] = hints[8] = uint32_t(size_.height());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    // The icon begins with its width and height, so two entries or fewer hold no pixels.
    if (o.icon.size() > 2) Property("_NET_WM_ICON", XCB_ATOM_CARDINAL, 32, uint32_t(o.icon.size()), o.icon.data());
  }

  // One rectangle per row of the rounded card, so the corners outside it are not shown.
  void ShapeToCard(double scale) {
    const QRectF card(SplashCard::CardRect.x() * scale, SplashCard::CardRect.y() * scale,
                      SplashCard::CardRect.width() * scale, SplashCard::CardRect.height() * scale);
    const double r = SplashCard::Radius * scale;
    std::vector<xcb_rectangle_t> rows;
    for (int y = int(card.top()); y < int(card.bottom()); ++y) {
      const double cy = y + 0.5;
      double inset = 0;
      // dy is how far the row's centre reaches into the band of the rounded corners, zero between
      // them. The circle then gives the inset: with r = 20 and dy = 12 it is 20 - sqrt(400 - 144)
      // = 4 on both sides.
      const double dy = cy < card.top() + r ? card.top() + r - cy : cy > card.bottom() - r ? cy - (card.bottom() - r) : 0;
      if (dy > 0) inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
      const int x0 = int(card.left() + inset), x1 = int(card.right() - inset);
      if (x1 > x0) rows.push_back({int16_t(x0), int16_t(y), uint16_t(x1 - x0), 1});
    }
    xcb_shape_rectangles(conn_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, win_, 0, 0,
                         uint32_t(rows.size()), rows.data());
  }

  xcb_connection_t* conn_ = nullptr;
  int screenNumber_ = 0;
  xcb_screen_t* screen_ = nullptr;
  uint8_t depth_ = 24;
  xcb_visualid_t visual_ = 0;
  xcb_colormap_t colormap_ = 0;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  size_t maxBytes_ = 262144;
  // Set once by ChooseVisual. Both the shaping of the corners and the fade in Loop follow it, so
  // the two agree for the window's whole life.
  bool composited_ = false;
  QSize size_;
};

// Premultiplied pixels times a constant alpha.
void Fade(QImage& frame, double alpha) {
  // a runs from 0 to 256, so full opacity leaves the frame untouched and the division is a shift.
  // Premultiplied colours scale with their alpha, so all four bytes are treated alike: at 0.5, a
  // is 128 and a byte of 200 becomes 100.
  const int a = std::clamp(Splash::SaturatingInt(alpha * 256), 0, 256);
  if (a >= 256) return;
  for (int y = 0; y < frame.height(); ++y) {
    uchar* p = frame.scanLine(y);
    for (int i = 0; i < frame.width() * 4; ++i) p[i] = uchar((p[i] * a) >> 8);
  }
}

// The body of the splash thread. The window is created, used and destroyed here, so its connection
// stays on this thread.
void Loop(NativeSplash::State& s) {
  const NativeSplash::Options& o = s.options;
  const QSize size = NativeSplash::WindowSize(o.scale);
  XWindow window(o, size);
  s.window = window.Id();
  const SplashFonts fonts = SplashFonts::For(o.look);
  QImage frame(size, QImage::Format_ARGB32_Premultiplied);
  // 3780 dots per metre are 96 per inch (3780 * 0.0254 ≈ 96); enlargement comes from o.scale
  // instead.
  frame.setDotsPerMeterX(3780);
  frame.setDotsPerMeterY(3780);
  const int64_t start = Sys::MeasureNs();
  double closeStart = -1;
  while (true) {
    if (window.Pump()) s.clicked = true;
    const double t = double(Sys::MeasureNs() - start) / 1e9;
    // The time limit starts the fade-out, so the window stays FadeOut longer than closeAfterMs.
    if (o.closeAfterMs && t * 1000 >= double(*o.closeAfterMs)) s.closing = true;
    // The start of closing is recorded once; later rounds must not move it, or the fade would not
    // finish.
    if (s.closing && closeStart < 0) closeStart = t;
    const double alpha = NativeSplash::FrameAlpha(t, closeStart);
    // Fade changes the frame in place, so the card has to be drawn again before each fade.
    SplashCard::Draw(frame, o.scale, t, o.look, fonts);
    // Without compositing the window shows its pixels as they are: no fade.
    if (window.Composited()) Fade(frame, alpha);
    window.Push(frame);
    if (o.onFrame) o.onFrame(t, alpha);
    // Tested after the push, so the last frame shown has an alpha of 0.
    if (closeStart >= 0 && t - closeStart >= NativeSplash::FadeOut) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(FrameSleepMs));
  }
}

// The thread's entry. An exception leaving it would end the process, so failures are logged and
// the splash just stops. The window id is cleared once Loop has destroyed the window, and `ended`
// comes last because Reap joins on it. Linux limits thread names to 15 characters; both names have
// 14.
void Run(std::shared_ptr<NativeSplash::State> s, bool tryOut) {
  pthread_setname_np(pthread_self(), tryOut ? "pylonar-tryout" : "pylonar-splash");
  try {
    Loop(*s);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Splash ended: ") + e.what());
  } catch (...) {
    Base::App::Log("Splash ended: unknown error");
  }
  s->window = 0;
  s->ended = true;
}

// Schemes other than Light and Dark2 count as dark.
std::string ModeOfScheme(const std::string& scheme) {
  if (scheme == Look::Light) return Base::Prefs::LightMode;
  if (scheme == Look::Dark2) return Base::Prefs::ContrastMode;
  return Base::Prefs::DarkMode;
}

// The layout of _NET_WM_ICON: width, height, then rows of ARGB pixels, so 48 by 48 gives 2306
// entries. The size is read from the image, as a high-density pixmap can be larger than asked for.
// A null image gives an empty list.
std::vector<uint32_t> IconPixels() {
  QImage img = Logo::AppIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
  if (img.isNull()) return {};
  std::vector<uint32_t> out{uint32_t(img.width()), uint32_t(img.height())};
  for (int y = 0; y < img.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
    out.insert(out.end(), row, row + img.width());
  }
  return out;
}

}  // namespace

QSize NativeSplash::WindowSize(double scale) {
  return {Splash::SaturatingInt(scale * SplashCard::Width), Splash::SaturatingInt(scale * SplashCard::Height)};
}

// The opacity at t; a negative closeStart means not closing. Taking the smaller of the two ramps
// keeps a splash closed during its fade-in from jumping to full opacity first.
double NativeSplash::FrameAlpha(double t, double closeStart) {
  const double fadeIn = std::min(1.0, t / FadeIn);
  if (closeStart < 0) return fadeIn;
  return std::min(fadeIn, std::max(0.0, 1 - (t - closeStart) / FadeOut));
}

SplashLook NativeSplash::LookFor(const std::optional<std::string>& design, const std::optional<std::string>& mode,
                                 bool tryOut) {
  auto current = Look::Current();
  SplashLook l;
  l.design = design ? *design : current->Design();
  const std::string m = mode ? *mode : ModeOfScheme(current->Scheme());
  // `code-rain` has no light look, whatever the mode.
  l.light = m == Base::Prefs::LightMode && l.design != "code-rain";
  l.black = m == Base::Prefs::ContrastMode;
  const bool isDefault = l.design == Designs::DesignTable::Default;
  // The default design has no scene; for the others a try-out shows it even when the preference is
  // off.
  l.scene = !isDefault && (tryOut || Base::Prefs::GetBool(SceneKey, true));
  const auto& tones = Ui::Tones();
  l.tones = {current->Resolve(tones[0].argb), current->Resolve(tones[2].argb), current->Resolve(tones[4].argb),
             current->Resolve(tones[5].argb), current->Resolve(tones[8].argb)};
  l.title = QString::fromUtf8(Title);
  l.subtitle = QString::fromStdString(Base::Lang::Tr(Subtitle));
  l.titleFamily = Ui::Font();
  l.sceneFamily = QString::fromUtf8(SceneFamily);
  return l;
}

NativeSplash::Options NativeSplash::OptionsFor(SplashLook look) {
  Options o;
  o.look = std::move(look);
  if (QGuiApplication::instance()) {
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      // The scale is at least 1: 144 dots per inch give 1.5, and 72 still give 1.
      o.scale = std::max(1.0, s->logicalDotsPerInch() / 96.0);
      const double dpr = s->devicePixelRatio();
      const QRect g = s->geometry();
      // Qt's geometry is in logical pixels and XWindow places in device pixels: a width of 1920 at
      // a ratio of 2 becomes 3840.
      o.screen = QRect(int(g.x() * dpr), int(g.y() * dpr), int(g.width() * dpr), int(g.height() * dpr));
    }
    o.icon = IconPixels();
  }
  return o;
}

// Returns null, after logging, when the splash can't be started. A time limit in the options marks
// a try-out, which here affects the thread's name; it is read before the options are moved away.
// Ended threads are reaped first, so the list doesn't grow with each start.
std::shared_ptr<NativeSplash> NativeSplash::Start(Options options) {
  try {
    const bool tryOut = options.closeAfterMs.has_value();
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    std::lock_guard g(RunningLock());
    auto& list = RunningList();
    Reap(list);
    list.push_back({state, std::thread(Run, state, tryOut)});
    return std::shared_ptr<NativeSplash>(new NativeSplash(state));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Splash not shown: ") + e.what());
    return nullptr;
  }
}

std::shared_ptr<NativeSplash> NativeSplash::Show() {
  try {
    // LookFor and OptionsFor run outside Start's own try block, so their exceptions are caught
    // here.
    return Start(OptionsFor(LookFor(std::nullopt, std::nullopt, false)));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Splash not shown: ") + e.what());
    return nullptr;
  }
}

// Shows a design for a limited time. The handle from Start is dropped: the list keeps the thread,
// and closeAfterMs closes the window.
void NativeSplash::ShowDesign(const std::optional<std::string>& design,
                              const std::optional<std::array<uint32_t, 4>>& swatch,
                              const std::optional<std::string>& mode) {
  try {
    SplashLook look = LookFor(design, mode, true);
    look.swatch = swatch;
    Options o = OptionsFor(std::move(look));
    o.closeAfterMs = TryOutMs;
    Start(std::move(o));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Splash try-out not shown: ") + e.what());
  }
}

void NativeSplash::Preview() { ShowDesign(std::nullopt, std::nullopt, std::nullopt); }

// Closes the splashes listed at the time of the call and returns when their threads have ended,
// fade-outs included. The list is swapped out under the lock and joined without it, so a Start on
// another thread needn't wait for the fades.
void NativeSplash::CloseAll() {
  std::vector<Running> list;
  {
    std::lock_guard g(RunningLock());
    list.swap(RunningList());
  }
  for (auto& r : list) r.state->closing = true;
  for (auto& r : list)
    if (r.thread.joinable()) r.thread.join();
}

}  // namespace Pylonar::UI
