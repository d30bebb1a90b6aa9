/*
 * Runs one native RDP session inside a Qt widget. The library's callbacks carry a raw Link
 * pointer, and Link turns most of them into jobs posted to the widget, which event() runs on the
 * UI thread. Updated rectangles collect in the link's gate until Paint() copies their pixels into
 * frame_, which paintEvent() then draws scaled. Input goes the other way: Qt events become desktop
 * positions, scan codes or text and are handed to input_. Free() first cuts the link off from the
 * widget, then disconnects, and leaves the slow release to a thread that keeps the link alive.
 */
#include "main/rdp/ui/free_rdp_surface.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "main/base/app.h"
#include "main/rdp/key_map.h"
#include "main/rdp/keyboard_capture.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/remote_files.h"
#include "main/rdp/ui/clipboard_bridge.h"
#include "main/rdp/view_helpers.h"
#include "main/kit/ui_timer.h"
#include "platform/utf.h"

namespace Pylonar::Rdp {
using N = FreeRdpNative;

namespace {

// Qt hands out this number at start-up, so jobs cannot clash with other registered event types.
// event() relies on it before casting to JobEvent.
const QEvent::Type JobEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// The closure gets the surface as an argument when it runs. Qt discards events still queued for a
// destroyed object, but a job queued before Free() can still run on the freed widget, so jobs that
// need the session must check for it, as Paint() does.
struct JobEvent : QEvent {
  explicit JobEvent(std::function<void(FreeRdpSurface*)> f) : QEvent(JobEventType), fn(std::move(f)) {}
  std::function<void(FreeRdpSurface*)> fn;
};

// The surface with the keyboard focus, or null. The focus events set and clear it, and Free()
// clears it too.
FreeRdpSurface* gActive = nullptr;
bool gFullScreen = false;
// The sessions being freed, each on a thread of its own (freeing waits for the library's
// thread). Whatever is still freeing when the process ends normally is waited for here: a
// thread left joinable at exit would end the process with std::terminate.
struct Frees {
  std::mutex lock;
  std::vector<std::thread> threads;
  // Empties the list under the lock and lets the caller join without it. A surface freed meanwhile
  // can still add its thread, and no thread is joined twice.
  std::vector<std::thread> Take() {
    std::lock_guard l(lock);
    return std::exchange(threads, {});
  }
  ~Frees() {
    for (auto& t : Take()) t.join();
  }
};
Frees gFrees;

}  // namespace

// What the library's thread may reach: the owner while it lives, the frame path, the served
// batch and the session for server-file reads. It outlives the widget until qv_free returns.
struct FreeRdpSurface::Link : IClipTarget, IRemoteFileSource, std::enable_shared_from_this<Link> {
  // Guards owner and files. Post() holds it from the owner check until the event is queued, so
  // Free() cannot detach the widget in between.
  std::mutex lock;
  FreeRdpSurface* owner = nullptr;
  // The server's copied files go here (under lock).
  std::shared_ptr<RemoteClipboard> files;
  // Atomic because it is read on several threads without the main lock. Free() clears it under
  // copyLock, so a running CopyRegion() finishes first.
  std::atomic<N::Session> session{nullptr};
  // Copied from the surface's Title in Connect(), before the session starts, so that callbacks
  // need not read the widget's own string.
  std::string title;
  // Filled by OnFrame() and emptied by Paint(), which links the library's thread to the UI thread.
  PaintGate gate;
  ServedBatch served;
  // The frame watcher, read on the library's thread.
  mutable std::mutex regionLock;
  std::function<void(PixelRect)> frameWatch;
  // Held by copies of the picture off the UI thread and by the session's end.
  std::mutex copyLock;

  // Posts work to the owner (any thread); dropped once the owner is gone.
  void Post(std::function<void(FreeRdpSurface*)> fn, Qt::EventPriority priority) {
    std::lock_guard l(lock);
    // postEvent takes ownership of the event and deletes it after delivery.
    if (owner) QCoreApplication::postEvent(owner, new JobEvent(std::move(fn)), priority);
  }

  bool TakesPart() const override {
    return session.load() && owner && owner->ClipboardOn;
  }
  void OfferText(std::u16string_view text) override { N::qv_clip_set(session.load(), text); }
  void OfferFiles(std::u16string_view paths) override { N::qv_clip_set_files(session.load(), paths); }
  void OfferDib(const std::vector<uint8_t>& dib) override {
    N::qv_clip_set_dib(session.load(), dib.data(), static_cast<int32_t>(dib.size()));
  }
  ServedBatch& Served() override { return served; }
  int64_t FileSize(int32_t index) override {
    N::Session s = session.load();
    // Without a session the answer is -1, as in FileRead(), and the library is not called.
    return s ? N::qv_clip_file_size(s, index) : -1;
  }
  int32_t FileRead(int32_t index, uint64_t offset, int32_t count, uint8_t* buffer) override {
    N::Session s = session.load();
    return s ? N::qv_clip_file_read(s, index, offset, count, buffer) : -1;
  }
  std::string Title() const override { return title; }

  static Link* Of(void* user) { return static_cast<Link*>(user); }

  // Kind 3 is the end of the session, with an error code in a. Its text is looked up here, before
  // posting, so the job carries it along. The other kinds go to the surface's own OnEvent().
  static void OnEvent(void* user, int32_t kind, int32_t a, int32_t b) {
    std::string text;
    if (kind == 3) text = N::qv_error_text(static_cast<uint32_t>(a));
    Of(user)->Post([kind, a, b, text](FreeRdpSurface* s) {
      if (kind == 3) {
        if (s->On.Ended) s->On.Ended(static_cast<uint32_t>(a), text);
      } else {
        s->OnEvent(kind, a, b);
      }
    }, Qt::NormalEventPriority);
  }
  static void OnFrame(void* user, int32_t x, int32_t y, int32_t w, int32_t h) {
    Link* l = Of(user);
    {
      // The watcher runs with regionLock held. That is why it must not call SetFrameWatch(), which
      // takes the same non-recursive lock, and why clearing the watcher waits for a running call.
      std::lock_guard hold(l->regionLock);
      if (l->frameWatch) l->frameWatch({x, y, w, h});
    }
    // A job is posted only when Add() asks for one, so a burst of rectangles need not queue a
    // paint for each. High priority puts it ahead of normal jobs already waiting.
    if (l->gate.Add({x, y, w, h})) l->Post([](FreeRdpSurface* s) { s->Paint(); }, Qt::HighEventPriority);
  }
  static void OnPointer(void* user, const uint8_t* px, int32_t w, int32_t h, int32_t hx, int32_t hy) {
    PointerShape shape = PointerShape::FromLibrary(px, w, h, hx, hy);
    Of(user)->Post([shape](FreeRdpSurface* s) { s->ApplyPointer(shape); }, Qt::NormalEventPriority);
  }
  static void OnCert(void* user, const char* host, int32_t port, const char* fp, const char* name, int32_t kind) {
    // Null strings become empty ones. The copies are needed because the job runs after this
    // callback has returned.
    std::string h = host ? host : "", f = fp ? fp : "", n = name ? name : "";
    Of(user)->Post(
        [=](FreeRdpSurface* s) {
          if (s->On.CertificateSeen) s->On.CertificateSeen(h, port, f, n, static_cast<CertKind>(kind));
        },
        Qt::NormalEventPriority);
  }
  static void OnClip(void* user, const char16_t* text, int32_t length) {
    // Null or empty text is still passed on, as an empty string, whereas OnDib() drops an empty
    // picture.
    std::u16string copy = text && length > 0 ? std::u16string(text, static_cast<size_t>(length)) : std::u16string();
    Of(user)->Post([copy](FreeRdpSurface*) { FreeRdpSurface::Clipboard().ServerText(copy); }, Qt::NormalEventPriority);
  }
  static void OnDib(void* user, const uint8_t* data, int32_t length) {
    if (!data || length <= 0) return;
    std::vector<uint8_t> copy(data, data + length);
    Of(user)->Post([copy](FreeRdpSurface*) { FreeRdpSurface::Clipboard().ServerDib(copy); }, Qt::NormalEventPriority);
  }
  static void OnFiles(void* user, const uint8_t* data, int32_t length) {
    Link* l = Of(user);
    std::shared_ptr<RemoteClipboard> files;
    {
      std::lock_guard hold(l->lock);
      // The pointer is copied under the lock and used after it is released, so Free() can take the
      // files away meanwhile without destroying the object in use here.
      files = l->files;
    }
    if (data && length > 0) {
      if (files)
        files->ShowFiles(l->shared_from_this(), std::vector<uint8_t>(data, data + length));
      else
        Base::App::Log("rdp clipboard: server files " + std::to_string(length) + " bytes, not offered here");
    } else {
      Base::App::Log("rdp clipboard: the server's files are gone");
      if (files) files->Clear(l);
    }
  }
  static void OnServed(void* user, const char16_t* name, int64_t offset, int32_t count, int64_t size) {
    Link* l = Of(user);
    std::u16string n = name ? std::u16string(name) : std::u16string();
    FreeRdpSurface::Clipboard().Served(*l, l->title, n, offset, count, size);
  }
};

// Built on first use. The constructor adds each surface and Free() removes it, so freed widgets
// are not listed even if they still exist.
std::vector<FreeRdpSurface*>& FreeRdpSurface::All() {
  static std::vector<FreeRdpSurface*> all;
  return all;
}

FreeRdpSurface* FreeRdpSurface::Active() { return gActive; }

ClipboardSync& FreeRdpSurface::Clipboard() {
  // Neither object is ever deleted, so the sync outlasts surfaces that are freed late in shutdown.
  static QtLocalClipboard* local = new QtLocalClipboard;
  static ClipboardSync* sync = new ClipboardSync(*local);
  return *sync;
}

// Covers the frees started before the call. One that begins while this is joining stays in the
// list for the next call.
void FreeRdpSurface::WaitForFrees() {
  for (auto& t : gFrees.Take()) t.join();
}

FreeRdpSurface::FreeRdpSurface(QWidget* parent) : QWidget(parent), link_(std::make_shared<Link>()) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Input methods stay on: what they commit goes to the server as Unicode.
  setAttribute(Qt::WA_InputMethodEnabled, true);
  // Tells Qt not to clear the background first; paintEvent() must therefore fill the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  // Set before the session is created, because Post() drops work while there is no owner.
  link_->owner = this;
  try {
    session_ = N::qv_new(&Link::OnEvent, &Link::OnFrame, link_.get());
  } catch (const std::exception& e) {
    // The widget stays usable without a session: session_ remains null, Connect() returns 0 and
    // the desktop stays black.
    Base::App::Log(std::string("rdp surface: no session") + Base::App::LogSeparator + e.what());
  }
  if (session_) {
    link_->session = session_;
    N::qv_on_clip(session_, &Link::OnClip);
    N::qv_on_files(session_, &Link::OnFiles);
    N::qv_on_dib(session_, &Link::OnDib);
    N::qv_on_served(session_, &Link::OnServed);
    N::qv_on_pointer(session_, &Link::OnPointer);
    N::qv_on_cert(session_, &Link::OnCert);
  }
  All().push_back(this);
  Clipboard().Add(link_.get());
}

FreeRdpSurface::~FreeRdpSurface() { Free(); }

void FreeRdpSurface::SetServerFiles(std::shared_ptr<RemoteClipboard> files) {
  std::lock_guard l(link_->lock);
  // Nothing is accepted after Free(), which has already done the one Clear() that would withdraw
  // the files.
  if (!freed_) link_->files = std::move(files);
}

bool FreeRdpSurface::Set(const std::string& name, const std::string& value) {
  return session_ && N::qv_set(session_, name, value);
}

bool FreeRdpSurface::ExpectCertificate(const std::string& host, int32_t port, const std::string& fingerprint) {
  // An empty fingerprint is passed to the library as null.
  return session_ && N::qv_cert_expect(session_, host, port, fingerprint.empty() ? nullptr : fingerprint.c_str());
}

int32_t FreeRdpSurface::ApplyArgs(const std::vector<std::string>& args) {
  if (!session_) return 0;
  // Builds a C-style argument list: a program name first and a null pointer last. One argument
  // gives a count of 2 and three pointers. The pointers lead into the strings of this vector, so
  // it must not change once they are taken.
  std::vector<std::string> all{"pylonar"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return N::qv_args(session_, static_cast<int32_t>(all.size()), argv.data()) ? 1 : 0;
}

static std::vector<N::MonitorRecord> Records(const std::vector<FreeRdpSurface::Monitor>& monitors) {
  std::vector<N::MonitorRecord> recs;
  for (const auto& m : monitors) recs.push_back({m.Rect.X, m.Rect.Y, m.Rect.Width, m.Rect.Height, m.Primary ? 1 : 0});
  return recs;
}

int32_t FreeRdpSurface::SetMonitors(const std::vector<Monitor>& monitors) {
  if (!session_ || monitors.empty()) return 0;
  auto recs = Records(monitors);
  return N::qv_monitors(session_, static_cast<int32_t>(recs.size()), recs.data()) ? 1 : 0;
}

void FreeRdpSurface::SetFrameCap(int32_t fps) {
  // An unchanged cap is skipped. frameCap_ starts at -1, so a first cap of 0 still reaches the
  // library.
  if (!session_ || freed_ || fps == frameCap_) return;
  frameCap_ = fps;
  N::qv_set_frame_cap(session_, fps);
  Base::App::Log(fps <= 0 ? std::string("rdp frame cap off") : "rdp frame cap " + std::to_string(fps));
}

int32_t FreeRdpSurface::Connect() {
  // One timer serves the clipboard of all surfaces. It starts with the first Connect(), whether or
  // not that surface has a session.
  static UI::UiTimer* clipTimer = nullptr;
  if (!clipTimer) {
    Clipboard().Start();
    clipTimer = new UI::UiTimer;
    clipTimer->Start(ClipboardSync::PollMs, ClipboardSync::PollMs, [] { Clipboard().Tick(); });
  }
  if (!session_) return 0;
  link_->title = Title;
  SetFrameCap(metered_ ? metered_->FrameCap() : 0);
  // One watch for the surface, whose link stays the same across its connects.
  if (metered_ && !meteredWatch_) {
    // The watch holds weak pointers, so it keeps neither the link nor the network object alive.
    // The new cap is posted, since SetFrameCap() belongs to the UI thread.
    std::weak_ptr<Link> weak = link_;
    std::weak_ptr<MeteredNet> net = metered_;
    meteredWatch_ = metered_->Watch([weak, net] {
      auto l = weak.lock();
      auto m = net.lock();
      if (!l || !m) return;
      int32_t cap = m->FrameCap();
      l->Post([cap](FreeRdpSurface* s) { s->SetFrameCap(cap); }, Qt::NormalEventPriority);
    });
  }
  // The result says only whether the connection was started. Success and failure arrive later
  // through the callbacks, as On.Connected and On.Ended.
  int32_t started = N::qv_connect(session_) ? 1 : 0;
  UpdateGrab();
  return started;
}

void FreeRdpSurface::Free() {
  // Makes a second call harmless, which the destructor needs when Free() was already called.
  if (freed_) return;
  freed_ = true;
  if (meteredWatch_ && metered_) metered_->Unwatch(meteredWatch_);
  std::erase(All(), this);
  std::erase(SurfaceInput::Broadcast, this);
  Clipboard().Remove(link_.get());
  std::shared_ptr<RemoteClipboard> files;
  {
    std::lock_guard l(link_->lock);
    // Moved out under the lock but cleared outside it, so Clear() does not run while callbacks
    // wait for the lock.
    files = std::move(link_->files);
  }
  if (files) files->Clear(link_.get());
  if (gActive == this) gActive = nullptr;
  if (grabbed_) releaseKeyboard();
  grabbed_ = false;
  {
    // Waits for a watcher that is running; after this block it is not called again.
    std::lock_guard hold(link_->regionLock);
    link_->frameWatch = nullptr;
  }
  {
    std::lock_guard l(link_->lock);
    // From here on Post() drops what the library's thread sends.
    link_->owner = nullptr;
  }
  N::Session s = session_;
  session_ = nullptr;
  {
    // Waits for a copy in progress, and later ones find no session. This must come before the
    // session is disconnected and released.
    std::lock_guard hold(link_->copyLock);
    link_->session = nullptr;
  }
  if (!s) return;
  N::qv_disconnect(s);
  std::lock_guard l(gFrees.lock);
  // The captured link must live until qv_free returns, because the library's callbacks still carry
  // its raw address.
  gFrees.threads.emplace_back([s, keep = link_] { N::qv_free(s); });
}

void FreeRdpSurface::Resize(int32_t width, int32_t height, int32_t scale) {
  if (session_) N::qv_resize(session_, width, height, scale);
}

std::optional<std::vector<int64_t>> FreeRdpSurface::ReadStats() {
  if (!session_) return std::nullopt;
  std::vector<int64_t> v(RdpStats::Count, 0);
  N::qv_stats(session_, v.data(), RdpStats::Count);
  RdpStats::FixRtt(v.data(), 2, 3, 4);
  return v;
}

// MainSize, when set, takes the place of the frame's size as the desktop that mouse positions map
// to.
QSize FreeRdpSurface::DesktopSize() const { return MainSize ? *MainSize : FrameSize(); }
int64_t FreeRdpSurface::FrameCount() const { return link_->gate.Frames(); }

// Handles 1 (connected), 2 (a new desktop of a by b pixels), 5 (resizing is possible) and 6
// (reconnecting). Kind 3 does not come here, since the link deals with it, and unknown kinds are
// ignored.
void FreeRdpSurface::OnEvent(int32_t kind, int32_t a, int32_t b) {
  switch (kind) {
    case 1:
      if (On.Connected) On.Connected();
      break;
    case 2: EnsureFrame(a, b); break;
    case 5:
      CanResize = true;
      if (On.ResizeReady) On.ResizeReady();
      break;
    case 6:
      if (On.Reconnecting) On.Reconnecting(a == 1);
      break;
    default: break;
  }
}

void FreeRdpSurface::EnsureFrame(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  // The picture is replaced only when its size changes. The black fill keeps uninitialised memory
  // from being shown before the first copy.
  if (frame_.width() != width || frame_.height() != height) {
    frame_ = QImage(width, height, QImage::Format_RGB32);
    frame_.fill(Qt::black);
  }
  // Marks the whole desktop, which also brings back updates that Paint() took from the gate while
  // there was no frame.
  link_->gate.MarkDirty({0, 0, width, height});
  Paint();
}

void FreeRdpSurface::Paint() {
  // Takes the gathered rectangle out of the gate even if nothing can be drawn yet. Only that part
  // is copied, to the same coordinates in frame_.
  auto dirty = link_->gate.Take();
  if (!dirty || frame_.isNull() || !session_) return;
  ++paintJobs_;
  N::qv_copy(session_, frame_.bits(), static_cast<int32_t>(frame_.bytesPerLine()), frame_.width(), frame_.height(),
             dirty->X, dirty->Y, dirty->Width, dirty->Height);
  update();
}

void FreeRdpSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0));
  if (frame_.isNull()) return;
  // A MainSize larger than the frame is cut down to it, so the source rectangle never reaches
  // outside the image.
  QSize shown = (MainSize ? *MainSize : frame_.size()).boundedTo(frame_.size());
  double r = devicePixelRatioF();
  Placement f = PointerMath::Fit(width(), height(), r, shown.width(), shown.height());
  // Smoothing is used only when shrinking; at a scale of 1 the pixels stay sharp.
  p.setRenderHint(QPainter::SmoothPixmapTransform, f.Scale < 1.0);
  // The scale counts device pixels, while the painter works in logical units, hence the division
  // by r. With 1920 desktop pixels, a scale of 0.5 and a ratio of 2, the drawn width is 1920 x 0.5
  // / 2 = 480 units.
  p.drawImage(QRectF(f.OffsetX, f.OffsetY, shown.width() * f.Scale / r, shown.height() * f.Scale / r), frame_,
              QRectF(0, 0, shown.width(), shown.height()));
}

QPoint FreeRdpSurface::ToRemote(QPointF point) const {
  QSize d = DesktopSize();
  int32_t x = 0, y = 0;
  // Takes the same widget size and pixel ratio as the placement in paintEvent(). The two must
  // agree, or clicks land beside what the person sees.
  PointerMath::ToRemote(point.x(), point.y(), width(), height(), devicePixelRatioF(), d.width(), d.height(), x, y);
  return {x, y};
}

void FreeRdpSurface::SetFrameWatch(std::function<void(PixelRect)> watcher) {
  std::lock_guard hold(link_->regionLock);
  link_->frameWatch = std::move(watcher);
}

std::optional<std::vector<uint8_t>> FreeRdpSurface::CopyRegion(PixelRect r) {
  // Held for the whole copy, so Free() cannot release the session under it.
  std::lock_guard hold(link_->copyLock);
  N::Session session = link_->session.load();
  if (!session || r.Empty() || r.X < 0 || r.Y < 0) return std::nullopt;
  const int64_t right = static_cast<int64_t>(r.X) + r.Width;
  // The sums are done in 64 bits because the library takes 32-bit values. At 4 bytes a pixel, the
  // right edge may be at most 536870911.
  if (right * 4 > INT32_MAX || static_cast<int64_t>(r.Y) + r.Height > INT32_MAX) return std::nullopt;
  // The library copies a rectangle to the same coordinates of the destination and refuses
  // rows shorter than the destination's width, so the copy goes into rows that reach the
  // rectangle's right edge, based so that the rectangle's top row is the buffer's first.
  const int64_t stride = right * 4;
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * static_cast<size_t>(r.Height));
  // For a rectangle at (100, 50) of 200 x 10, the right edge is 300, the stride 1200 and the
  // buffer 12000 bytes. The base lies 50 x 1200 = 60000 bytes before the buffer, so desktop row 50
  // lands on its first byte.
  const intptr_t base = reinterpret_cast<intptr_t>(rows.data()) - static_cast<intptr_t>(r.Y) * stride;
  if (!N::qv_copy(session, reinterpret_cast<void*>(base), static_cast<int32_t>(stride), static_cast<int32_t>(right),
                  r.Y + r.Height, r.X, r.Y, r.Width, r.Height))
    return std::nullopt;
  // Drops the unused left part of each row. In the example above, 400 bytes are skipped and 800
  // kept, for 8000 bytes in all.
  const size_t packed = static_cast<size_t>(r.Width) * 4;
  std::vector<uint8_t> out(packed * static_cast<size_t>(r.Height));
  for (int32_t row = 0; row < r.Height; ++row)
    std::memcpy(out.data() + packed * row, rows.data() + static_cast<size_t>(stride) * row + static_cast<size_t>(r.X) * 4,
                packed);
  return out;
}

void FreeRdpSurface::mouseMoveEvent(QMouseEvent* e) {
  if (session_) input_.SendMouse(PointerFlags::Move, ToRemote(e->position()), false);
}

static MouseButton ButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    case Qt::BackButton: return MouseButton::X1;
    case Qt::ForwardButton: return MouseButton::X2;
    // Buttons without a name here become Other; when PointerMath::Button has no answer for one,
    // nothing is sent.
    default: return MouseButton::Other;
  }
}

void FreeRdpSurface::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (auto b = PointerMath::Button(ButtonOf(e->button()), true))
    input_.SendMouse(b->Flags, ToRemote(e->position()), b->Extended);
  e->accept();
}

void FreeRdpSurface::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (auto b = PointerMath::Button(ButtonOf(e->button()), false))
    input_.SendMouse(b->Flags, ToRemote(e->position()), b->Extended);
  // Must follow the base handler, which marks the event as ignored; otherwise the release would
  // travel on to the parent widget.
  e->accept();
}

void FreeRdpSurface::wheelEvent(QWheelEvent* e) {
  QPoint at = ToRemote(e->position());
  // One notch is 120 eighths of a degree in Qt, one UI wheel unit here.
  if (auto f = PointerMath::Wheel(e->angleDelta().y() / 120.0, PointerFlags::Wheel)) input_.SendMouse(*f, at, false);
  // The horizontal sign is turned round: an x of -120 gives 1.0, and 60 gives -0.5. A diagonal
  // movement can send both wheel messages.
  if (auto f = PointerMath::Wheel(-e->angleDelta().x() / 120.0, PointerFlags::HWheel)) input_.SendMouse(*f, at, false);
  e->accept();
}

void FreeRdpSurface::Key(QKeyEvent* e, bool down) {
  e->accept();
  if (!session_) return;
  if (!down && e->isAutoRepeat()) return;  // a held key repeats its press only
  // Qt's native scan code is read as an X11 keycode here, so the mapping depends on that platform.
  ScanKey k = KeyMap::FromX11Keycode(e->nativeScanCode());
  LocalShortcuts::Keys keys{(e->modifiers() & Qt::ControlModifier) != 0, (e->modifiers() & Qt::AltModifier) != 0,
                            (e->modifiers() & Qt::ShiftModifier) != 0};
  std::optional<ShortcutHit> hit;
  // The shortcuts see presses and releases alike. A key they take is not sent to the server, even
  // when it completes no shortcut and hit stays empty.
  if (k.VirtualKey && shortcuts_.Take(k.VirtualKey, down, keys, Bindings, hit)) {
    if (hit && On.ShortcutPressed) {
      ShortcutHit h = *hit;
      // Posted so that the handler runs after this key event is finished. It is checked again
      // then, because it may have been replaced meanwhile.
      link_->Post(
          [h](FreeRdpSurface* s) {
            if (s->On.ShortcutPressed) s->On.ShortcutPressed(h);
          },
          Qt::NormalEventPriority);
    }
    return;
  }
  if (!k.ScanCode) {
    // A key without a scan code (a symbol of another layout level) still types its text.
    if (down && !e->text().isEmpty() && e->text()[0].isPrint()) input_.SendUnicode(e->text());
    return;
  }
  input_.SendKey(k, down);
}

void FreeRdpSurface::keyPressEvent(QKeyEvent* e) { Key(e, true); }
void FreeRdpSurface::keyReleaseEvent(QKeyEvent* e) { Key(e, false); }

void FreeRdpSurface::inputMethodEvent(QInputMethodEvent* e) {
  // Only committed text is sent; text still being composed is not.
  if (!e->commitString().isEmpty()) input_.SendUnicode(e->commitString());
  e->accept();
}

QVariant FreeRdpSurface::inputMethodQuery(Qt::InputMethodQuery q) const {
  if (q == Qt::ImEnabled) return true;
  // The position of the server's text cursor is not tracked here, so input methods are given a
  // point in the middle of the widget.
  if (q == Qt::ImCursorRectangle) return QRect(width() / 2, height() / 2, 1, 1);
  return QWidget::inputMethodQuery(q);
}

bool FreeRdpSurface::event(QEvent* e) {
  if (e->type() == JobEventType) {
    static_cast<JobEvent*>(e)->fn(this);
    return true;
  }
  // Every key goes to the session while it has the focus, not to the window's shortcuts.
  if (e->type() == QEvent::ShortcutOverride && session_) {
    // Accepting makes Qt deliver the key as an ordinary press. Without a session the window's
    // shortcuts work as usual.
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

void FreeRdpSurface::focusInEvent(QFocusEvent* e) {
  // Set before UpdateGrab(), which compares against it.
  gActive = this;
  QWidget::focusInEvent(e);
  UpdateGrab();
}

void FreeRdpSurface::focusOutEvent(QFocusEvent* e) {
  // The check keeps this surface from clearing a claim that another one has made.
  if (gActive == this) gActive = nullptr;
  QWidget::focusOutEvent(e);
  UpdateGrab();
}

void FreeRdpSurface::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Activation can change while the focus widget stays the same, so the focus events alone would
  // not be enough.
  if (e->type() == QEvent::ActivationChange) UpdateGrab();
}

// The window grabs the keyboard while this surface has the focus in the active window and the
// capture setting asks for it, so that the window manager's own keys reach the server too. The
// person leaves with the mouse (a click elsewhere ends the window's activation) or with the
// local shortcuts.
void FreeRdpSurface::UpdateGrab() {
  // captured_ replaces both the focus and the setting, but not the need for an active window and a
  // session.
  bool want = !freed_ && session_ && isActiveWindow() &&
              (captured_ || (gActive == this && KeyboardCapture::Wanted(gFullScreen)));
  if (want == grabbed_) return;
  // Recorded before the call, so an UpdateGrab() nested inside it finds the new state and returns.
  grabbed_ = want;
  if (want)
    grabKeyboard();
  else
    releaseKeyboard();
}

void FreeRdpSurface::SetCaptured(bool on) {
  captured_ = on;
  // May already run UpdateGrab() through focusInEvent(); the call below then changes nothing.
  // Turning capture off does not always release the keyboard, as the setting may still want it.
  if (on) setFocus();
  UpdateGrab();
}

void FreeRdpSurface::SetFullScreen(bool on) {
  gFullScreen = on;
  // The flag is shared and feeds the capture setting, so each surface has to decide anew.
  for (FreeRdpSurface* s : All()) s->UpdateGrab();
}

bool FreeRdpSurface::FullScreen() { return gFullScreen; }

void FreeRdpSurface::ApplyPointer(const PointerShape& shape) {
  lastPointer_ = shape;
  if (shape.Hidden()) {
    setCursor(Qt::BlankCursor);
  } else if (shape.IsDefault()) {
    setCursor(Qt::ArrowCursor);
  } else {
    // This image only wraps the shape's pixels, at 4 bytes each; copy() gives the pixmap a source
    // of its own. If no pixmap results, the arrow is shown.
    QImage img(shape.Pixels->data(), shape.Width, shape.Height, shape.Width * 4, QImage::Format_ARGB32);
    QPixmap pm = QPixmap::fromImage(img.copy());
    if (pm.isNull())
      setCursor(Qt::ArrowCursor);
    else
      setCursor(QCursor(pm, shape.ClampedHotX(), shape.ClampedHotY()));
  }
  // Called for hidden and default pointers too, after the cursor and LastPointer() are up to date.
  if (On.PointerChanged) On.PointerChanged(shape);
}

}  // namespace Pylonar::Rdp
