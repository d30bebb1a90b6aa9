/*
 * Builds one remote session's widget and wires its parts together: the surface reports events, the
 * connection object decides what they mean, and sizing, card, capture and macros hang off both.
 * The constructor only prepares; connecting begins with the first show event. Macro input comes
 * through Target, which may be used off the UI thread and posts picture reads back to it. Close
 * takes the parts down in a fixed order, and the destructor then waits for the macro runner.
 * Callbacks that may outlast the view hold alive_ weakly.
 */
#include "main/rdp/session/rdp_view.h"
#include "main/kit/home_shots.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QDateTime>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/network/reachability.h"
#include "main/network/wake_wait.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/remoteapp/rail_card.h"
#include "main/rdp/remoteapp/rail_view_hook.h"
#include "main/rdp/session/macro_panel.h"
#include "main/rdp/ui/cursor_clip.h"
#include "main/rdp/ui/q_text.h"
#include "main/rdp/view_helpers.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/code_prompt.h"
#include "main/kit/modal.h"
#include "main/kit/window_notices.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Rdp {

using Base::Lang;
using Base::Prefs;

// The surface as the macro runner sees it: input goes straight to the library's queue; what
// reads the picture is done on the UI thread while the runner waits.
class RdpView::Target : public MacroTarget {
 public:
  explicit Target(RdpView* view) : view_(view), surface_(view->surface_) {}
  template <class T>
  T OnUi(std::function<T()> fn, T otherwise) {
    // The promise is shared because the wait below can give up while the posted function is still
    // queued; it then still has a promise to fill. A view that is gone by then answers with a
    // default value.
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    std::weak_ptr<int> alive = view_->alive_;
    UI::UiTimer::Post([p, fn, alive] {
      if (alive.lock()) p->set_value(fn());
      else p->set_value(T{});
    });
    // Waits at most 500 times 20 ms, about 10 s, and then returns `otherwise`. Calling this on the
    // UI thread would use up the whole wait, since the posted function needs that thread to run.
    for (int i = 0; i < 500; ++i)
      if (f.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return f.get();
    return otherwise;
  }
  bool HasSession() override { return session_; }
  void Key(uint16_t vk, bool down) override {
    if (session_) surface_->Input().SendVirtualKey(vk, down);
  }
  void Pointer(int32_t flags, int32_t x, int32_t y) override {
    if (session_) surface_->Input().SendMouseClamped(flags, x, y);
  }
  // {0, 0} means that no size could be had, because the view was gone or the UI thread did not
  // answer in time.
  std::pair<int32_t, int32_t> DesktopSize() override {
    return OnUi<std::pair<int32_t, int32_t>>([this] {
      QSize d = surface_->DesktopSize();
      return std::pair{d.width(), d.height()};
    }, {0, 0});
  }
  std::vector<int32_t> Grid(int32_t x, int32_t y, int32_t w, int32_t h) override {
    return OnUi<std::vector<int32_t>>([=, this] { return surface_->Reading().SampleGrid(x, y, w, h); }, {});
  }
  // Works on the two samples alone, so it needs no trip to the UI thread, unlike DescribeChange.
  bool GridChanged(const std::vector<int32_t>& a, const std::vector<int32_t>& b) override {
    return SurfaceReading::GridChanged(a, b);
  }
  std::string DescribeChange(const std::vector<int32_t>& a, const std::vector<int32_t>& b) override {
    return OnUi<std::string>([&, this] { return surface_->Reading().DescribeChange(a, b); }, "");
  }
  std::optional<std::pair<int32_t, int32_t>> FindText(const std::string& text, int32_t x, int32_t y, int32_t w,
                                                       int32_t h) override {
    // The picture is copied on the UI thread; recognition runs here.
    auto frame = OnUi<std::optional<QImage>>([this] { return surface_->Reading().CopyFrame(); }, std::nullopt);
    // A missing picture and a failed recognition both come back as none, the same as text that was
    // not found.
    if (!frame) return std::nullopt;
    auto words = SurfaceReading::OcrWords(surface_->Reading().OcrEngine(), *frame, x, y, w, h);
    if (!words) return std::nullopt;
    return ScreenReading::FindText(*words, text);
  }
  bool Type(const std::string& text, const std::atomic<bool>& cancel) override {
    for (const KeyAction& a : RdpKeys::TypingPlan(text)) {
      // The flag is read again before each action, so the rest of the plan is dropped once the
      // session goes away in the middle of a text.
      if (!session_) return true;
      switch (a.What) {
        case KeyAction::Kind::Key: surface_->Input().SendScan(a.Scan, a.Extended, a.Down); break;
        case KeyAction::Kind::Unicode: surface_->Input().SendUnicodeKey(a.Char, a.Down); break;
        case KeyAction::Kind::Wait:
          Sys::GetClock().SleepMs(a.WaitMs);
          if (cancel) return false;
          break;
      }
    }
    return true;
  }
  void SetRecorder(std::function<void(const Macros::MacroStep&)> recorder) override {
    // The surface may be destroyed before the posted function runs; the QPointer is null by then
    // and the recorder is not set.
    UI::UiTimer::Post([s = QPointer<FreeRdpSurface>(surface_), recorder] {
      if (s) s->Input().Recorder = recorder;
    });
  }
  // Written on the UI thread by SetMacroSession and Close, and read by the macro runner before it
  // sends input. While it is false, Key and Pointer do nothing.
  std::atomic<bool> session_{false};

 private:
  RdpView* view_;
  FreeRdpSurface* surface_;
};

RdpView::RdpView(Hosts::Host host, std::optional<std::string> passwordOverride, std::optional<Link::Peer> peer,
                 Neighbours neighbours, QWidget* parent)
    : QWidget(parent),
      host_(std::move(host)),
      neighbours_(std::move(neighbours)),
      passwordOverride_(std::move(passwordOverride)),
      peer_(std::move(peer)),
      info_(std::make_unique<RdpInfo>(neighbours_.relay)) {
  // These lambdas use conn_ and surface_, which are created further down. They must not be called
  // before the constructor has made both, so nothing up to there may trigger a resize.
  sizing_ = std::make_unique<RdpSizing>(RdpSizing::Ways{
      .viewSize = [this] { return std::pair<double, double>(width(), height()); },
      .pixelRatio = [this] { return window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : 1.0; },
      .live = [this] { return conn_->Live(); },
      .multiMonitor = [this] { return conn_->MultiMonitor(); },
      .sinceStateMs = [this] { return Sys::TickMs() - conn_->StateChangeMs(); },
      .resize = [this](int32_t w, int32_t h, int32_t scale) { surface_->Resize(w, h, scale); },
      .watchFrames = [this](std::function<void(PixelRect)> dirty) { surface_->SetFrameWatch(std::move(dirty)); }});
  // The surface starts hidden, so the view itself has to paint the black background; Qt fills it
  // from the palette only with this flag on.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  surface_ = new FreeRdpSurface(this);
  surface_->Title = host_.Title();
  surface_->SetServerFiles(neighbours_.serverFiles);
  surface_->SetMetered(neighbours_.metered);
  surface_->Reading().SetOcr(neighbours_.ocr.get());
  surface_->hide();
  keys_ = std::make_unique<RdpViewKeys>(*surface_);
  // Target copies the surface pointer when it is made, so it has to come after the surface. The
  // macro runner then gets a plain pointer to Target, which must outlive it.
  target_ = std::make_unique<Target>(this);
  macros_ = std::make_unique<MacroRun>(target_.get(), host_.Id, neighbours_.macros);
  conn_ = std::make_unique<RdpViewConnection>(
      *this, RdpViewConnection::Parts{.host = host_,
                                      .passwordOverride = passwordOverride_,
                                      .relay = neighbours_.relay,
                                      .countUse = neighbours_.countUse,
                                      .localAddresses = neighbours_.localAddresses,
                                      .reach = neighbours_.reach,
                                      .metered = neighbours_.metered,
                                      .macroSession = [this](bool on) { SetMacroSession(on); }});
  surface_->On.Connected = [this] { conn_->OnConnected(); };
  surface_->On.Reconnecting = [this](bool on) { conn_->OnInterrupted(on); };
  surface_->On.Ended = [this](uint32_t code, const std::string& text) { conn_->OnDisconnected(code, text); };
  surface_->On.CertificateSeen = [this](const std::string& h, int32_t p, const std::string& f, const std::string& s,
                                        FreeRdpSurface::CertKind k) { conn_->OnCertificate(h, p, f, s, k); };
  // The session can take sizes now. Forgetting the last one sent makes the request go out even
  // when the size is the same as before.
  surface_->On.ResizeReady = [this] {
    sizing_->Forget();
    sizing_->Resize(true);
  };
  surface_->On.PointerChanged = [this](const PointerShape& shape) {
    // The loop runs over a copy, so a handler that adds or removes entries does not invalidate the
    // iteration.
    auto handlers = pointerHandlers_;  // a handler may remove itself
    for (const auto& [owner, handler] : handlers) handler(shape);
  };
  surface_->On.ShortcutPressed = [this](ShortcutHit hit) {
    switch (hit.Kind) {
      case Shortcut::CtrlAltEnd: SendCtrlAltDel(); break;
      case Shortcut::CtrlAltBreak: FullScreenRequested(); break;
      case Shortcut::CtrlAltF4: CloseRequested(); break;
      case Shortcut::CtrlAltR: ShowMacroPanel(); break;
      default: break;
    }
  };

  card_ = std::make_unique<RdpViewCard>(this, Q(host_.Title()), Q(host_.Endpoint()),
                                        peer_ ? Q(Lang::Tr("내 PC")) : QStringLiteral("RDP"));
  // Behind the card while it connects: how the remote desktop looked last time.
  if (UI::HomeShots::Enabled() && host_.RemoteAppProgram.empty()) card_->SetBackdrop(UI::HomeShots::Load(host_.Id));
  // Capture asks IsLive through the lambda each time instead of keeping a state of its own.
  capture_ = std::make_unique<RdpViewCapture>(*this, *surface_, [this] { return IsLive(); });
  setAcceptDrops(true);
  surface_->installEventFilter(this);

  // The reconnect series is looked up by host id because each retry is a new view. With a third
  // attempt under way, the new card says so instead of showing a first connection.
  if (auto a = ReconnectSeries::Get(host_.Id))
    card_->Show(Lang::TrFormat("{0}에 다시 연결하는 중… ({1}번째)", host_.Title(), a->Count), true);
  else
    card_->Show(Lang::TrFormat("{0}에 연결하는 중…", host_.Title()), true);
  card_->AddButton(Lang::Tr("취소"), [this] { conn_->CancelConnect(); });
}

void RdpView::SetMacroSession(bool on) { target_->session_ = on; }

// Close tells the macros to stop, and Join follows while target_ and surface_ still exist, because
// a running macro uses both. If the view was closed earlier, Close returns at once and only the
// Join is left.
RdpView::~RdpView() {
  Close();
  macros_->Join();
}

bool RdpView::Has(std::string_view feature) const {
  // "not-ready": connected but its first picture has not come yet; "reopened": opened again by
  // an automatic reconnection.
  return feature == "keys" || feature == "macros" || (feature == "not-ready" && conn_->WaitingFirstPicture()) ||
         (feature == "reopened" && conn_->ReopenedAutomatically());
}

// Qt sends a show event each time the tab comes back, so this relies on StartOnce to ignore the
// later ones. Starting here and not in the constructor leaves the caller time to set Monitors.
void RdpView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  conn_->StartOnce();
}

// The surface and the card follow the widget at once, but the request to the server waits 450 ms
// so that dragging a window edge does not send a stream of sizes. It is not forced: a preset
// resolution or a slight change after a state change sends nothing.
void RdpView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  surface_->setGeometry(rect());
  card_->Place(rect(), width());
  if (conn_->Live()) resize_.Start(ResizeDebounceMs, 0, [this] { sizing_->Resize(false); });
}

void RdpView::SpanMonitors(const std::vector<UI::RdpControls::Monitor>& monitors) {
  Monitors.clear();
  for (const auto& m : monitors) Monitors.push_back({{m.X, m.Y, m.Width, m.Height}, m.Primary});
}

RailCard* RdpView::RailCardWidget() { return conn_->Rail() ? conn_->Rail()->Card(this, {}) : nullptr; }

// With no notices found near this widget, the text is dropped without a sign.
void RdpView::Notify(const std::string& text, int durationMs, bool warning) {
  if (auto* notices = UI::WindowNotices::Nearest(this)) notices->Notice(Q(text), QString(QChar(warning ? 0x26A0 : 0x2139)), durationMs);
}

void RdpView::EndWithMessage(const std::string& message) { conn_->EndWith(message); }

void RdpView::Close() {
  // False means the view was closed before, so the steps below run once however often Close is
  // called.
  if (!conn_->Close()) return;
  capture_->Release();
  // The broadcast list is shared by the views and holds plain pointers, so the surface must leave
  // it before it is freed.
  std::erase(SurfaceInput::Broadcast, surface_);
  resize_.Stop(), keys_->Stop();
  dropHide_.Stop(), dropPaste_.Stop();
  macros_->StopAll();
  // Cleared before Free, so that macro input arriving from here on is dropped and does not reach a
  // session being taken down.
  target_->session_ = false;
  surface_->Free();
}

// ---- The split view's common size ----

std::pair<int32_t, int32_t> RdpView::WantedPaneSize() const { return sizing_->WantedSize(); }

void RdpView::SetPaneSize(std::optional<std::pair<int32_t, int32_t>> size) {
  auto& shared = SurfaceInput::Broadcast;
  // Removing the surface first keeps it in the list once when a pane gets a new size while already
  // sharing input. With no size, it stays out and the view follows its own pane again.
  std::erase(shared, surface_);
  if (size) {
    shared.push_back(surface_);
    sizing_->SetFixedSize(true, size->first, size->second);
  } else {
    sizing_->SetFixedSize(false, 0, 0);
  }
}

// ---- Sizing ----

int RdpView::ZoomPercent() const { return sizing_->ZoomPercent(); }

bool RdpView::FitToDevice(int32_t w, int32_t h, int32_t percent, bool native, std::function<void(PixelRect)> dirty) {
  // A size of 0x0 would be stored as 0, which RdpSizing takes to mean no fit at all, so sizes that
  // are not positive are refused here.
  if (!IsLive() || w <= 0 || h <= 0) return false;
  sizing_->FitToDevice(w, h, percent, native, std::move(dirty));
  return true;
}

void RdpView::EndDeviceFit() { sizing_->EndDeviceFit(); }

// ---- Pointer shapes ----

void RdpView::AddPointerShapeHandler(const void* owner, std::function<void(const PointerShape&)> handler) {
  // One handler for each owner: adding again with the same owner replaces the first. The handler
  // hears only of later changes and is not called with the current shape.
  pointerHandlers_[owner] = std::move(handler);
}

void RdpView::RemovePointerShapeHandler(const void* owner) { pointerHandlers_.erase(owner); }

// ---- Connection information ----

RdpInfo::Reading RdpView::Reading() const {
  // The reading refers to the host and the route instead of copying them, so it is for use within
  // one call and must not be stored.
  RdpInfo::Reading r{host_, conn_->Route()};
  r.stats = surface_->ReadStats();
  r.frames = surface_->FrameCount();
  r.frame = surface_->FrameSize();
  const Status status = conn_->CurrentStatus();
  // Any status other than connecting or connected is shown as closed, so a status added later
  // falls there too unless it gets a case.
  r.status = status == Status::Connecting  ? RdpInfo::Phase::Connecting
             : status == Status::Connected ? RdpInfo::Phase::Connected
                                           : RdpInfo::Phase::Closed;
  r.connectedSinceMs = conn_->ConnectedSinceMs();
  r.securityFallback = conn_->SecurityFallbackUsed();
  r.zoomPercent = ZoomPercent();
  r.audioMode = conn_->AudioMode();
  return r;
}

std::string RdpView::StatsText() const { return info_->StatsText(Reading()); }

std::vector<RdpView::InfoSection> RdpView::InfoSections() { return info_->Sections(Reading()); }

void RdpView::ShowInfo(QWidget* owner) {
  // The window may belong to another owner and outlast this view. The lambda uses `this`, so
  // alive_ goes along to stop the updates once the view is gone.
  RdpInfo::Show(owner ? owner : this, host_.Title(), [this] { return InfoSections(); }, alive_);
}

}  // namespace Pylonar::Rdp
