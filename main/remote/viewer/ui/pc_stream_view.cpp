/*
 * Runs a remote PC's stream inside a tab: it starts a client, routes the client's events to the
 * widgets, and tears both down in an order that suits the client's threads. Connect retires the
 * previous client, raises `generation_` and hooks up the new one; Refresh then derives what is
 * visible from the attempt's state. Events reach the UI either by a post that checks the
 * generation, or directly through the shared Bridge under its lock. Encoded units go to the
 * presenter until it fails, after which pictures are drawn on the surface. Tick handles what
 * depends on time: pausing, the frame count and the expiry of notices.
 */
#include "main/remote/viewer/ui/pc_stream_view.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
namespace P = StreamProtocol;
using Base::Lang;
using UI::Q;
void Log(const std::string& line) { Base::App::Log("Stream view: " + line); }

// Clients of ended attempts are let go off the UI thread: their end waits for the goodbye.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper r;
    return r;
  }
  // Asks the client to end on the caller's thread and leaves dropping the reference to the worker,
  // which starts with the first client put here.
  void Put(std::shared_ptr<PcStreamClient> c) {
    if (!c) return;
    c->End();
    std::lock_guard<std::mutex> hold(m_);
    q_.push_back(std::move(c));
    if (!t_.joinable()) t_ = std::thread([this] { Run(); });
    cv_.notify_one();
  }
  // The worker empties the queue before it stops, so the join lasts until the queued clients have
  // been let go.
  ~Reaper() {
    {
      std::lock_guard<std::mutex> hold(m_);
      done_ = true;
    }
    cv_.notify_one();
    if (t_.joinable()) t_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return done_ || !q_.empty(); });
      // Woken with nothing queued means `done_` is set. While clients remain, the loop goes on
      // even after `done_`.
      if (q_.empty()) return;
      auto c = std::move(q_.front());
      q_.pop_front();
      // The reference is dropped without the lock, because this can take long and Put would
      // otherwise block the UI thread.
      lock.unlock();
      c.reset();
      lock.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<PcStreamClient>> q_;
  bool done_ = false;
  std::thread t_;
};

QWidget* BlackPanel(QWidget* parent) {
  auto* video = new QWidget(parent);
  // The palette's window colour is painted only with this switched on.
  video->setAutoFillBackground(true);
  QPalette black = video->palette();
  black.setColor(QPalette::Window, Qt::black);
  video->setPalette(black);
  return video;
}
}  // namespace

// What the client's threads reach through: cleared when the view closes, so that a client
// still ending in the background never touches a widget that is gone. The widgets are used
// under `m`; the current client has a lock of its own, because the presenter asks it for a key
// frame from inside a unit pushed under `m`.
struct PcStreamView::Bridge {
  // Guards the two widget pointers. Close clears them under it, so it waits for a hook that is
  // using a widget and later hooks find null.
  std::mutex m;
  PcStreamPresenter* presenter = nullptr;
  PcStreamSurface* surface = nullptr;
  // Points into the view itself, so it may be read only under `m` after `presenter` was found
  // non-null.
  std::atomic<bool>* surfaceMode = nullptr;
  std::mutex clientLock;
  // Weak, so that the bridge does not prolong the life of a retired client.
  std::weak_ptr<PcStreamClient> current;
};

// The callbacks given to the parts use members that are built later, such as `choices_` and
// `retry_`; they must therefore not run during construction.
PcStreamView::PcStreamView(Link::Peer peer, std::string pcName, Neighbours neighbours, QWidget* parent)
    : QWidget(parent),
      peer_(std::move(peer)),
      pcName_(std::move(pcName)),
      n_(std::move(neighbours)),
      video_(BlackPanel(this)),
      presenter_(new PcStreamPresenter(n_.player ? *n_.player : PcStreamPresenter::LibraryCalls(), video_)),
      surface_(new PcStreamSurface(this)),
      toolbar_(this, pcName_, false,
               {.capture = [this] {
                  if (surface_->Captured()) surface_->ReleaseCapture();
                  else surface_->Capture();
                },
                .menu = [this] { choices_.ShowMenu(toolbar_.MenuButton()); },
                .fullScreen = [this] {
                  FullscreenRequested();
                  surface_->setFocus();
                },
                .reconnect = [this] {
                  retry_.Cancel(true);
                  Connect();
                },
                .end = [this] {
                  retry_.Cancel(true);
                  // The mouse is given back at once, without waiting for the client's end to come
                  // round through Refresh.
                  surface_->SetCaptured(false);
                  if (client_) client_->End();
                },
                .close = [this] {
                  retry_.Cancel(true);
                  CloseRequested();
                },
                .inFullScreen = [this] { return FullScreen(); }}),
      overlay_(video_, pcName_,
               {.cancel = [this] {
                  retry_.Cancel(true);
                  CloseRequested();
                },
                .reconnect = [this] {
                  retry_.Cancel(true);
                  Connect();
                },
                .close = [this] {
                  retry_.Cancel(true);
                  CloseRequested();
                },
                .held = [this] { Refresh(); }}),
      retry_(pcName_,
             [this](uint64_t generation) {
               // A planned reconnect is still wanted only if the same attempt is current and has
               // ended; a newer Connect makes the generation differ.
               return generation == generation_ && client_ && client_->Attempt().State() == 2;
             },
             [this] {
               Connect();
               return generation_;
             }),
      sizing_(this),
      choices_(this, n_.gamePicker, n_.openUsb),
      popups_(this),
      clipboard_(this) {
  host_.Id = std::string(HostPrefix) + peer_.Id;
  host_.Name = pcName_;
  bridge_ = std::make_shared<Bridge>();
  bridge_->surfaceMode = &surfaceMode_;

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addWidget(toolbar_.Widget());
  rows->addWidget(video_, 1);
  // Made with the view as its parent and then moved into the panel, whose coordinates eventFilter
  // uses for its geometry.
  surface_->setParent(video_);
  // The overlay and the notice lie over the picture.
  overlay_.Raise();
  // The presenter, the surface and the overlay are in no layout, so this filter is what makes them
  // follow the panel's size.
  video_->installEventFilter(this);
  toolbar_.Widget()->installEventFilter(this);

  // The presenter's neighbours run on its thread.
  std::weak_ptr<Bridge> weakBridge = bridge_;
  // Takes only `clientLock`: the call can come from inside Push, where `m` is already held, and
  // locking that mutex twice on one thread would deadlock. The lock is released before sending.
  presenter_->OnKeyFrameNeeded = [weakBridge] {
    auto b = weakBridge.lock();
    if (!b) return;
    std::shared_ptr<PcStreamClient> c;
    {
      std::lock_guard<std::mutex> hold(b->clientLock);
      c = b->current.lock();
    }
    if (c) c->Outbox().Send(nlohmann::json{{P::Type, P::KeyFrame}});
  };
  std::weak_ptr<int> alive = alive_;
  // The weak token expires with the view. It is tested on the UI thread, where the view is also
  // destroyed, so `this` is not used after its end.
  presenter_->OnFailed = [this, alive](const std::string& text) {
    UI::UiTimer::Post([this, alive, text] {
      if (alive.lock()) FallBackToSurface(text);
    });
  };

  // Gamepads count while the stream runs in the active window; their messages go to the
  // current client when the PC takes pads.
  pads_ = std::make_shared<PcStreamPads>();
  pads_->IsActive = [this] { return padsActive_.load(); };
  pads_->OnPadMessage = [weakBridge](const nlohmann::json& m) {
    auto b = weakBridge.lock();
    if (!b) return;
    std::shared_ptr<PcStreamClient> c;
    {
      std::lock_guard<std::mutex> hold(b->clientLock);
      c = b->current.lock();
    }
    if (c && c->Terms().PadsOk()) c->Outbox().Send(m);
  };
  pads_->OnFirstPad = [this, alive] {
    UI::UiTimer::Post([this, alive] {
      if (!alive.lock() || closed_ || !Running() || client_->Terms().PadsOk()) return;
      ShowNotice(Q(Lang::Tr("이 PC는 게임패드를 받지 않습니다.")));
    });
  };

  toolbar_.ShowState(false, false);
  tick_.Start(1000, 1000, [this] { Tick(); });
  Refresh();
}

std::shared_ptr<PcStreamClient> PcStreamView::CurrentClient() const {
  std::lock_guard<std::mutex> hold(bridge_->clientLock);
  return bridge_->current.lock();
}

void PcStreamView::CaptureChanged() {
  if (closed_) return;
  toolbar_.ShowCaptured(surface_->Captured());
}

void PcStreamView::UpdatePadsActive() {
  QWidget* top = window();
  const bool active = !closed_ && isVisible() && Running() && top && top->isActiveWindow();
  // exchange returns the former value, so Resync runs only on the change from inactive to active,
  // not on each call.
  if (padsActive_.exchange(active) != active && active && pads_) pads_->Resync();
}

void PcStreamView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  UpdatePadsActive();
}

void PcStreamView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange) UpdatePadsActive();
}

PcStreamView::~PcStreamView() {
  Close();
}

void PcStreamView::SetTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  StatusChanged();
}

std::string PcStreamView::DisplayName() const {
  // An empty title counts as none, and the name is then built from the PC's.
  if (title_ && !title_->empty()) return *title_;
  return Lang::TrFormat("{0} 화면", pcName_);
}

int PcStreamView::Kind() const {
  if (!client_) return 0;
  const int s = client_->Attempt().State();
  return s == 0 ? 0 : s == 1 ? 1 : 2;
}

void PcStreamView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Show events come again whenever the tab is shown, but only the first one may connect.
  if (loadedOnce_) return;
  loadedOnce_ = true;
  std::weak_ptr<int> alive = alive_;
  UI::UiTimer::Post([this, alive] {
    if (alive.lock() && !closed_) Connect();
  });
}

// The client's events arrive on its threads: the view is reached only on the UI thread, and
// only while it lives and still holds that client.
std::function<void(std::function<void()>)> PcStreamView::PosterFor(uint64_t generation) {
  // The checks happen when the posted call runs, not when it is posted: an event queued by attempt
  // 3 is dropped if Connect has made attempt 4 in the meantime.
  std::weak_ptr<int> alive = alive_;
  return [this, alive, generation](std::function<void()> fn) {
    UI::UiTimer::Post([this, alive, generation, fn = std::move(fn)] {
      if (!alive.lock() || closed_ || generation != generation_) return;
      fn();
    });
  };
}

// The bridge forgets the client first, so that other threads can no longer pick up one that is
// ending. The move leaves `client_` null, and a second call does nothing.
void PcStreamView::Retire() {
  {
    std::lock_guard<std::mutex> hold(bridge_->clientLock);
    bridge_->current.reset();
  }
  Reaper::Get().Put(std::move(client_));
}

// The order matters: the old client goes first, the generation rises before any hook is made, and
// all hooks and choices are in place before Start.
void PcStreamView::Connect() {
  if (closed_) return;
  Retire();
  popups_.CloseAll();
  ++connects_;
  const uint64_t gen = ++generation_;
  PcStreamClient::ChannelSource source;
  if (n_.channels) source = n_.channels(peer_);
  // With no channel source the attempt is still made, and the error is raised when the client asks
  // for a channel rather than here.
  if (!source)
    source = [](int64_t, bool) -> PcStreamClient::ChannelPtr {
      throw std::runtime_error(Lang::Tr("이 PC에 닿는 연결이 없습니다."));
    };
  auto c = std::make_shared<PcStreamClient>(pcName_, std::move(source));
  client_ = c;
  // The frame hook uses this plain pointer, since a shared one stored in the client's own hook
  // would keep the client alive forever.
  PcStreamClient* self = c.get();
  std::shared_ptr<Bridge> b = bridge_;
  {
    std::lock_guard<std::mutex> hold(b->m);
    b->presenter = presenter_;
    b->surface = surface_;
  }
  {
    std::lock_guard<std::mutex> hold(b->clientLock);
    b->current = c;
  }

  const auto post = PosterFor(gen);
  c->Hook.Changed = [this, post] { post([this] { Refresh(); }); };
  c->Hook.NoticeText = [this, post](const std::string& t) { post([this, t] { ShowNotice(Q(t)); }); };
  // Goes straight to the surface under the lock instead of through a post, unlike the pointer's
  // shape below.
  c->Hook.PointerMoved = [b](double x, double y, bool visible) {
    std::lock_guard<std::mutex> hold(b->m);
    if (b->surface) b->surface->SetPointer(x, y, visible);
  };
  c->Hook.PointerShape = [this, post](const std::vector<uint8_t>& png, int hx, int hy) {
    // The image is captured by value, because the posted call runs after the hook's reference may
    // have gone.
    post([this, png, hx, hy] { surface_->SetPointerImage(png, hx, hy); });
  };
  c->Hook.PopupMessage = [this, post](const nlohmann::json& m) { post([this, m] { popups_.OnMessage(m); }); };
  choices_.HookWindows(*c, post);
  clipboard_.Hook(*c, post);
  std::weak_ptr<PcStreamPads> pads = pads_;
  c->Hook.Rumble = [pads](int pad, double low, double high, int ms) {
    if (auto p = pads.lock()) p->Rumble(pad, low, high, ms);
  };
  std::weak_ptr<int> alive = alive_;
  c->Hook.AskConfirm = [this, gen, alive] {
    // The client's thread waits here while the UI thread asks. An outdated attempt counts as
    // declined, and so does a missing answer.
    auto answer = UI::UiTimer::AskAndWait<bool>([this, alive, gen]() -> std::optional<bool> {
      if (!alive.lock() || gen != generation_) return false;
      const bool yes = UI::Dialogs::Ask(window(), Q(Lang::Tr("PC 화면 보기")),
                                        Q(Lang::TrFormat("{0}의 화면을 보려면 그 PC에서 지금 열린 세션을 넘겨받아야 합니다. 계속할까요?", pcName_)),
                                        Q(Lang::Tr("계속")), true);
      Log(std::string("the person ") + (yes ? "confirmed" : "declined") + " the start");
      return yes;
    });
    return answer.value_or(false);
  };
  c->Hook.FrameSink = [b, self](const std::vector<uint8_t>& unit, bool key, int64_t stamp) {
    std::lock_guard<std::mutex> hold(b->m);
    // Returning false tells the client that the unit was not taken. The null test comes first
    // because `surfaceMode` points into the view.
    if (!b->presenter || b->surfaceMode->load()) return false;
    b->presenter->SetCodec(self->Terms().Codec());
    b->presenter->Push(unit, key, stamp);
    return true;
  };
  c->Hook.SizeChanged = [b](int, int) {
    std::lock_guard<std::mutex> hold(b->m);
    if (b->presenter && !b->surfaceMode->load()) b->presenter->RequestRestart();
  };
  c->Hook.PictureReady = [b](int32_t w, int32_t h, const StreamDecoder::Copier& copy) {
    std::lock_guard<std::mutex> hold(b->m);
    if (b->surface) b->surface->OnPicture(w, h, copy);
  };
  c->Hook.CanDecode = [](const std::string& codec) { return PcStreamPresenter::CanDecode(codec); };
  if (!surfaceMode_) presenter_->RequestRestart();
  // `hiddenSince_` is left alone: if the view is still hidden and PauseAfterMs has passed, the new
  // client is paused at the first tick in which it runs.
  paused_ = false;

  // The stored choices of the menu and the program asked for.
  if (const QString opening = choices_.Fill(*c); !opening.isEmpty()) ShowNotice(opening);
  const PcStreamSizing::Size want = sizing_.Wanted();
  PcStreamSizing::Mode mode = sizing_.Monitor();
  // A stored rate above zero replaces the monitor's: with 60 stored on a 144 Hz screen, 60 is
  // asked for. Zero keeps the monitor's rate.
  if (const int fps = Base::Prefs::GetInt(PcStreamChoices::FpsKey, 0); fps > 0) mode.fps = fps;
  sizing_.Started(want);
  Log(pcName_ + " " + std::to_string(want.w) + "x" + std::to_string(want.h) + " at " + std::to_string(mode.fps) +
      " fps, screen " + std::to_string(mode.w) + "x" + std::to_string(mode.h));
  c->Start(want.w, want.h, mode.w, mode.h, mode.fps);
  Refresh();
}

// Brings all parts in line with the attempt's state and may be called at any time; what belongs to
// a change of state hangs on `lastState_`.
void PcStreamView::Refresh() {
  if (closed_) return;
  const int s = client_ ? client_->Attempt().State() : 0;
  // Needs the previous state, so it has to come before `lastState_` is updated below.
  if (client_) retry_.Check(generation_, s, client_->Attempt().Broken(), lastState_);
  const bool running = s == 1;
  // A held card stays up even though the stream already runs.
  overlay_.Host()->setVisible(!running || overlay_.CardHold());
  presenter_->setVisible(running && !surfaceMode_);
  // Inside a window whose widgets have windows of their own the surface's window would lie
  // over the player's: the player's goes on top, under the overlay and the notice.
  if (presenter_->isVisible()) presenter_->raise();
  overlay_.Raise();
  if (!running) {
    if (surface_->Captured()) surface_->SetCaptured(false);
    if (s == 0)
      overlay_.ShowConnecting(generation_, client_ && client_->Attempt().Connected());
    else
      overlay_.ShowEnded(client_ ? client_->Attempt().EndReason().value_or("") : "", retry_.Text(generation_));
  } else if (lastState_ != 1) {
    // Focus is taken only on the change to running; doing it on each refresh would pull the
    // keyboard away from other widgets.
    surface_->setFocus();
  }
  surface_->UpdatePointerOverlay();
  // Full screen may have come or gone: the keyboard follows the setting.
  surface_->UpdateKeyboardGrab();
  UpdatePadsActive();
  toolbar_.ShowState(running, client_ && s == 2);
  toolbar_.ShowStatus(running ? client_.get() : nullptr, presenterFps_, surfaceMode_);
  surface_->update();
  // `lastState_` starts at -1, which no first refresh can match, so the first one also announces
  // the state.
  if (s != lastState_) {
    lastState_ = s;
    StatusChanged();
  }
}

void PcStreamView::ShowNotice(const QString& text) {
  // The place not used is emptied in either case, so an older notice does not stay beside the new
  // one.
  if (!Running() || surfaceMode_) {
    overlay_.ShowNotice(text);
    toolbar_.ShowMessage({});
  } else {
    overlay_.HideNotice();
    toolbar_.ShowMessage(text);
  }
  noticeShownAt_ = Sys::TickMs();
  // The posted layout request comes back through eventFilter, which places the overlay again
  // without reporting a resize to `sizing_`.
  if (video_) QCoreApplication::postEvent(video_, new QEvent(QEvent::LayoutRequest));
}

// Needs a client, which Tick ensures by calling it only while running. Hidden at ticks 10000,
// 11000 and 12000, the stream is paused at the third, when 2000 ms have passed.
void PcStreamView::PauseWhileHidden(int64_t now) {
  QWidget* top = window();
  const bool hidden = !isVisible() || (top && top->isMinimized());
  if (hidden) {
    if (hiddenSince_ == 0) hiddenSince_ = now;
    if (now - hiddenSince_ >= PauseAfterMs && !paused_) {
      paused_ = true;
      client_->Controls().SetPaused(true);
      Log("paused while hidden");
    }
  } else {
    // Zero means visible, so a short return to view starts the waiting time afresh.
    hiddenSince_ = 0;
    if (paused_) {
      paused_ = false;
      client_->Controls().SetPaused(false);
      Log("resumed");
    }
  }
}

void PcStreamView::CountPresented(int64_t now) {
  // The pictures the player showed in the last second (the client counts only its own
  // decoder's).
  const int32_t shown = presenter_->Presented();
  // From 300 to 361 pictures in 1016 ms gives 61 * 1000 / 1016 = 60. The first tick of a run, or a
  // counter that went back, gives 0.
  presenterFps_ = presentedAt_ > 0 && now > presentedAt_ && shown >= presentedCount_
                      ? static_cast<int32_t>((shown - presentedCount_) * 1000LL / (now - presentedAt_))
                      : 0;
  presentedCount_ = shown;
  presentedAt_ = now;
}

void PcStreamView::Tick() {
  if (closed_) return;
  const int64_t now = Sys::TickMs();
  if (Running()) {
    PauseWhileHidden(now);
    toolbar_.AutoHide();
    CountPresented(now);
    toolbar_.ShowStatus(client_.get(), presenterFps_, surfaceMode_);
  } else {
    // Makes the next run start counting anew instead of averaging over the time without a stream.
    presentedAt_ = 0;
  }
  // Full screen may have come or gone: the keyboard follows the setting.
  surface_->UpdateKeyboardGrab();
  // Looked at once per tick, so a notice can stay up to about a second longer than NoticeMs.
  if (now - noticeShownAt_ >= NoticeMs && (overlay_.NoticeShown() || toolbar_.MessageText()->isVisible())) {
    overlay_.HideNotice();
    toolbar_.ShowMessage({});
  }
}

bool PcStreamView::eventFilter(QObject* o, QEvent* e) {
  if (o == video_ && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)) {
    const QRect r = video_->rect();
    presenter_->setGeometry(r);
    surface_->setGeometry(r);
    overlay_.Place(r);
    // Only a real resize counts for the stream's size; a layout request merely places the widgets
    // again.
    if (e->type() == QEvent::Resize) sizing_.Resized();
  } else if (o == toolbar_.Widget() && e->type() == QEvent::Resize) {
    toolbar_.ApplyCompact();
  }
  return QWidget::eventFilter(o, e);
}

void PcStreamView::FallBackToSurface(const std::string& text) {
  if (surfaceMode_) return;
  // Nothing sets this back, so the view draws the picture itself from now on, later attempts
  // included. It is set before Connect, which then leaves the presenter alone.
  surfaceMode_ = true;
  Log("the presenter failed, drawing the picture here: " + text);
  if (Running() && client_->Terms().Codec() != P::H264) {
    Log("the stream is " + client_->Terms().Codec() + "; asking again for H.264");
    Connect();
    return;
  }
  if (client_ && client_->Decoder()) client_->Decoder()->Finish();
  Refresh();
}

// Safe to call twice, as the destructor calls it again. `closed_` is set first so that posted
// events and refreshes stop, and the bridge is cleared before the surface and the presenter are
// disposed of, because client threads reach them through it.
void PcStreamView::Close() {
  if (closed_) return;
  closed_ = true;
  video_->removeEventFilter(this);
  toolbar_.Widget()->removeEventFilter(this);
  tick_.Stop();
  retry_.Cancel(true);
  overlay_.Stop();
  sizing_.Stop();
  {
    std::lock_guard<std::mutex> hold(bridge_->m);
    bridge_->presenter = nullptr;
    bridge_->surface = nullptr;
  }
  choices_.Close();
  surface_->Dispose();
  padsActive_ = false;
  pads_->Dispose();
  popups_.CloseAll();
  // The bridge no longer leads to any widget here, so the client may go on ending in the
  // background after the view is gone.
  Retire();
  presenter_->Dispose();
}

}  // namespace Pylonar::Companion
