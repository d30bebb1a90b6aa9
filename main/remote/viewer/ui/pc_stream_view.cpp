#include "main/remote/viewer/ui/pc_stream_view.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/link/link.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
namespace P = StreamProtocol;
namespace PL = Link::PylonarLink;
using Base::Lang;
QString Q(const std::string& s) { return QString::fromStdString(s); }
void Log(const std::string& line) { Base::App::Log("Stream view: " + line); }

// Clients of ended attempts are let go off the UI thread: their end waits for the goodbye.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper r;
    return r;
  }
  void Put(std::shared_ptr<PcStreamClient> c) {
    if (!c) return;
    c->End();
    std::lock_guard<std::mutex> hold(m_);
    q_.push_back(std::move(c));
    if (!t_.joinable()) t_ = std::thread([this] { Run(); });
    cv_.notify_one();
  }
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
      if (q_.empty()) return;
      auto c = std::move(q_.front());
      q_.pop_front();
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

// The overlay host's nearly opaque near-black.
class OverlayPane : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x0B, 0x0E, 0x14, 0xF2)); }
};

class NoticePane : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double r = 10 * UI::Look::CornerScale();
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, QColor(0x10, 0x14, 0x1C, 0xE6));
  }
};

QPushButton* ToolbarButton(const QString& label, const QString& glyph, const QString& tip) {
  auto* b = UI::Ui::Button(label, false, glyph);
  b->setToolTip(tip);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}
}  // namespace

// What the client's threads reach through: cleared when the view closes, so that a client
// still ending in the background never touches a widget that is gone. The widgets are used
// under `m`; the current client has a lock of its own, because the presenter asks it for a key
// frame from inside a unit pushed under `m`.
struct PcStreamView::Bridge {
  std::mutex m;
  PcStreamPresenter* presenter = nullptr;
  PcStreamSurface* surface = nullptr;
  std::atomic<bool>* surfaceMode = nullptr;
  std::mutex clientLock;
  std::weak_ptr<PcStreamClient> current;
};

PcStreamView::PcStreamView(Link::Peer peer, std::string pcName, Neighbours neighbours, QWidget* parent)
    : QWidget(parent), peer_(std::move(peer)), pcName_(std::move(pcName)), n_(std::move(neighbours)) {
  host_.Id = std::string(HostPrefix) + peer_.Id;
  host_.Name = pcName_;
  bridge_ = std::make_shared<Bridge>();
  bridge_->surfaceMode = &surfaceMode_;

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName("pcStreamToolbar");
  rows->addWidget(toolbar_);
  video_ = new QWidget(this);
  video_->setAutoFillBackground(true);
  QPalette black = video_->palette();
  black.setColor(QPalette::Window, Qt::black);
  video_->setPalette(black);
  rows->addWidget(video_, 1);

  presenter_ = new PcStreamPresenter(n_.player ? *n_.player : PcStreamPresenter::LibraryCalls(), video_);
  surface_ = new PcStreamSurface(this);
  surface_->setParent(video_);
  overlay_ = new OverlayPane(video_);
  auto* overlayLayout = new QVBoxLayout(overlay_);
  overlayLayout->setAlignment(Qt::AlignCenter);
  notice_ = new NoticePane(video_);
  auto* nl = new QVBoxLayout(notice_);
  nl->setContentsMargins(12, 8, 12, 8);
  noticeText_ = UI::Ui::Text({}, 12.5, UI::Tone::Fixed(0xFFFFFFFF), 400, true);
  nl->addWidget(noticeText_);
  notice_->setAttribute(Qt::WA_TransparentForMouseEvents);
  notice_->hide();
  video_->installEventFilter(this);
  toolbar_->installEventFilter(this);

  // The presenter's neighbours run on its thread.
  std::weak_ptr<Bridge> weakBridge = bridge_;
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

  BuildToolbar();
  tick_.Start(1000, 1000, [this] { Tick(); });
  Refresh();
}

std::shared_ptr<PcStreamClient> PcStreamView::CurrentClient() const {
  std::lock_guard<std::mutex> hold(bridge_->clientLock);
  return bridge_->current.lock();
}

void PcStreamView::CaptureChanged() {
  if (closed_ || !captureButton_) return;
  const QString label = Q(surface_->Captured() ? Lang::Tr("마우스 놓기") : Lang::Tr("마우스 잡기"));
  for (auto& item : compactItems_)
    if (item.button == captureButton_) item.label = label;
  compact_.reset();
  ApplyCompact();
}

StreamMenuFacts PcStreamView::MenuFacts() const {
  StreamMenuFacts f;
  f.Running = Running();
  f.Bitrate = Base::Prefs::GetInt(PcStreamMenu::BitrateKey, 0);
  f.Height = Base::Prefs::GetInt(HeightKey, 0);
  f.Fps = Base::Prefs::GetInt(FpsKey, 0);
  f.Mode = std::clamp(Base::Prefs::GetInt(PcStreamMenu::ModeKey, 1), 0, 2);
  f.Codec = Base::Prefs::GetString(PcStreamMenu::CodecKey, PcStreamMenu::AutoCodec);
  f.Sound = Base::Prefs::GetString(PcStreamMenu::SoundKey, "");
  f.Clipboard = Base::Prefs::GetBool(PcStreamMenu::ClipboardKey, true);
  f.MonitorChoice = monitorChoice_;
  f.GamesOffered = static_cast<bool>(n_.gamePicker);
  f.UsbOffered = static_cast<bool>(n_.openUsb);
  f.HevcOk = PcStreamPresenter::CanDecode(P::Hevc);
  f.Av1Ok = PcStreamPresenter::CanDecode(P::Av1);
  if (f.Running) {
    f.MaxFps = client_->Terms().MaxFps();
    f.MonitorCount = client_->Terms().MonitorCount();
    f.AllMonitorsOffered = client_->Terms().AllMonitorsOffered();
    f.StreamWidth = client_->Terms().Width();
    f.StreamHeight = client_->Terms().Height();
    f.Kbps = client_->Terms().Bitrate();
    f.StartFps = client_->Terms().StartFps();
    f.StreamCodec = client_->Terms().Codec();
  }
  return f;
}

void PcStreamView::ShowMenu() {
  if (closed_) return;
  if (!menu_) {
    PcStreamMenu::Actions a;
    a.facts = [this] { return MenuFacts(); };
    a.pick = [this](const std::string& id, const nlohmann::json& v) { OnMenuPick(id, v); };
    a.keys = [this](const std::vector<int32_t>& codes) {
      if (Running()) client_->Input().SyncKeys(codes);
      menu_->hide();
      surface_->setFocus();
    };
    a.listWindows = [this] {
      if (Running()) client_->Controls().ListWindows();
    };
    a.pickGame = [this] { PickGame(); };
    a.openUsb = n_.openUsb;
    a.pickWindow = [this](uint64_t window) {
      if (Running()) client_->Controls().PickWindow(window);
      surface_->setFocus();
    };
    menu_ = new PcStreamMenu(this, std::move(a));
  }
  menu_->ShowAt(menuButton_);
}

void PcStreamView::OnMenuPick(const std::string& id, const nlohmann::json& value) {
  // Settings that the running stream cannot change take effect through a new connection.
  const auto reconnect = [this] {
    if (menu_) menu_->hide();
    CancelRetry(true);
    Connect();
  };
  const auto refill = [this] {
    if (menu_ && menu_->isVisible()) menu_->Fill();
  };
  Log("menu: " + id + " = " + value.dump());
  if (id == "bitrate" && value.is_number_integer()) {
    const int32_t kbps = value.get<int32_t>();
    Base::Prefs::SetInt(PcStreamMenu::BitrateKey, kbps);
    if (Running())
      client_->Controls().SetBitrate(kbps > 0 ? kbps : StreamChoices::DefaultBitrate(client_->Terms().Width(),
          client_->Terms().Height(), client_->Terms().StartFps(), client_->Terms().Route() == Link::PylonarLink::RouteLocalTcp));
    refill();
  } else if (id == "height" && value.is_number_integer()) {
    Base::Prefs::SetInt(HeightKey, value.get<int32_t>());
    reconnect();
  } else if (id == "fps" && value.is_number_integer()) {
    const int32_t fps = value.get<int32_t>();
    Base::Prefs::SetInt(FpsKey, fps);
    if (Running() && client_->Controls().SetFps(fps > 0 ? fps : MonitorMode().fps)) refill();
    else reconnect();
  } else if (id == "mode" && value.is_number_integer()) {
    Base::Prefs::SetInt(PcStreamMenu::ModeKey, value.get<int32_t>());
    if (Running()) client_->Controls().SetMode(value.get<int32_t>());
    refill();
  } else if ((id == "codec" || id == "sound") && value.is_string()) {
    Base::Prefs::SetString(id == "codec" ? PcStreamMenu::CodecKey : PcStreamMenu::SoundKey, value.get<std::string>());
    reconnect();
  } else if (id == "monitor" && value.is_number_integer()) {
    monitorChoice_ = value.get<int32_t>();
    reconnect();
  } else if (id == "clipboard" && value.is_boolean()) {
    Base::Prefs::SetBool(PcStreamMenu::ClipboardKey, value.get<bool>());
    reconnect();
  }
}

void PcStreamView::UpdatePadsActive() {
  QWidget* top = window();
  const bool active = !closed_ && isVisible() && Running() && top && top->isActiveWindow();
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
  std::weak_ptr<int> alive = alive_;
  return [this, alive, generation](std::function<void()> fn) {
    UI::UiTimer::Post([this, alive, generation, fn = std::move(fn)] {
      if (!alive.lock() || closed_ || generation != generation_) return;
      fn();
    });
  };
}

void PcStreamView::Retire() {
  {
    std::lock_guard<std::mutex> hold(bridge_->clientLock);
    bridge_->current.reset();
  }
  Reaper::Get().Put(std::move(client_));
}

void PcStreamView::Connect() {
  if (closed_) return;
  Retire();
  ClosePopWins();
  ++connects_;
  const uint64_t gen = ++generation_;
  PcStreamClient::ChannelSource source;
  if (n_.channels) source = n_.channels(peer_);
  if (!source)
    source = [](int64_t, bool) -> PcStreamClient::ChannelPtr {
      throw std::runtime_error(Lang::Tr("이 PC에 닿는 연결이 없습니다."));
    };
  auto c = std::make_shared<PcStreamClient>(pcName_, std::move(source));
  client_ = c;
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
  c->Hook.PointerMoved = [b](double x, double y, bool visible) {
    std::lock_guard<std::mutex> hold(b->m);
    if (b->surface) b->surface->SetPointer(x, y, visible);
  };
  c->Hook.PointerShape = [this, post](const std::vector<uint8_t>& png, int hx, int hy) {
    post([this, png, hx, hy] { surface_->SetPointerImage(png, hx, hy); });
  };
  c->Hook.PopupMessage = [this, post](const nlohmann::json& m) { post([this, m] { OnPopMessage(m); }); };
  HookWindowsAndClipboard(*c, post);
  std::weak_ptr<PcStreamPads> pads = pads_;
  c->Hook.Rumble = [pads](int pad, double low, double high, int ms) {
    if (auto p = pads.lock()) p->Rumble(pad, low, high, ms);
  };
  std::weak_ptr<int> alive = alive_;
  c->Hook.AskConfirm = [this, gen, alive] {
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
  paused_ = false;

  // The stored choices of the menu.
  c->Choice.BitrateKbps = Base::Prefs::GetInt(PcStreamMenu::BitrateKey, 0);
  c->Choice.Codec = Base::Prefs::GetString(PcStreamMenu::CodecKey, PcStreamMenu::AutoCodec);
  if (c->Choice.Codec == PcStreamMenu::AutoCodec) c->Choice.Codec = P::H264;
  c->Choice.Monitor = monitorChoice_;
  c->Choice.Sound = Base::Prefs::GetString(PcStreamMenu::SoundKey, "");
  c->Choice.Clipboard = Base::Prefs::GetBool(PcStreamMenu::ClipboardKey, true);
  c->Choice.Mode = std::clamp(Base::Prefs::GetInt(PcStreamMenu::ModeKey, 1), 0, 2);
  TakeAppRequest(*c);
  const Size want = WantedSize();
  Mode mode = MonitorMode();
  if (const int fps = Base::Prefs::GetInt(FpsKey, 0); fps > 0) mode.fps = fps;
  sentW_ = want.w;
  sentH_ = want.h;
  Log(pcName_ + " " + std::to_string(want.w) + "x" + std::to_string(want.h) + " at " + std::to_string(mode.fps) +
      " fps, screen " + std::to_string(mode.w) + "x" + std::to_string(mode.h));
  c->Start(want.w, want.h, mode.w, mode.h, mode.fps);
  Refresh();
}

void PcStreamView::Refresh() {
  if (closed_) return;
  const int s = client_ ? client_->Attempt().State() : 0;
  RetryCheck();
  const bool running = s == 1;
  overlay_->setVisible(!running || CardHold());
  presenter_->setVisible(running && !surfaceMode_);
  // Inside a window whose widgets have windows of their own the surface's window would lie
  // over the player's: the player's goes on top, under the overlay and the notice.
  if (presenter_->isVisible()) presenter_->raise();
  overlay_->raise();
  notice_->raise();
  if (!running) {
    if (surface_->Captured()) surface_->SetCaptured(false);
    BuildOverlay();
  } else if (lastState_ != 1) {
    surface_->setFocus();
  }
  surface_->UpdatePointerOverlay();
  // Full screen may have come or gone: the keyboard follows the setting.
  surface_->UpdateKeyboardGrab();
  UpdatePadsActive();
  UpdateButtons();
  UpdateStatus();
  surface_->update();
  if (s != lastState_) {
    lastState_ = s;
    StatusChanged();
  }
}

void PcStreamView::RetryCheck() {
  if (!client_) return;
  const int s = client_->Attempt().State();
  const int64_t now = Sys::TickMs();
  if (s == 1 && lastState_ != 1) streamStartAt_ = now;
  if (s != 2 || !client_->Attempt().Broken() || retryClient_ == generation_) return;
  if (lastState_ == 1) {
    if (now - streamStartAt_ > StreamUpResetMs) retryCount_ = 0;
  } else if (retryStartedClient_ != generation_) {
    return;
  }
  if (retryCount_ >= 3) {
    retryClient_ = generation_;
    Log("no more reconnects to " + pcName_);
    return;
  }
  const int delay = RetryDelays[retryCount_];
  ++retryCount_;
  retryClient_ = generation_;
  retryFor_ = generation_;
  Log("reconnecting to " + pcName_ + " in " + std::to_string(delay) + " s (" + std::to_string(retryCount_) + " of 3)");
  retryTimer_.Start(delay * 1000LL, 0, [this] {
    retryTimer_.Stop();
    if (retryFor_ != generation_ || !client_ || client_->Attempt().State() != 2) return;
    Connect();
    retryStartedClient_ = generation_;
  });
}

std::optional<QString> PcStreamView::RetryText() const {
  if (!retryTimer_.Running() || retryFor_ != generation_) return std::nullopt;
  return Q(Lang::TrFormat("다시 연결하는 중… ({0}/{1})", std::to_string(retryCount_), "3"));
}

void PcStreamView::CancelRetry(bool reset) {
  retryTimer_.Stop();
  retryFor_ = 0;
  if (reset) retryCount_ = 0;
}

void PcStreamView::SetOverlay(QWidget* content) {
  if (overlayContent_ == content) return;
  auto* layout = overlay_->layout();
  if (overlayContent_) {
    layout->removeWidget(overlayContent_);
    // Out of the overlay at once; freed once the event that led here (a button's) is done.
    overlayContent_->hide();
    overlayContent_->setParent(nullptr);
    overlayContent_->deleteLater();
  }
  overlayContent_ = content;
  if (content) layout->addWidget(content);
}

void PcStreamView::BuildOverlay() {
  const int s = client_ ? client_->Attempt().State() : 0;
  if (s == 0) {
    if (!card_ || cardClient_ != generation_) {
      cardClient_ = generation_;
      cardHoldUntil_ = 0;
      auto* card = new UI::ConnectCard(Q(pcName_), std::nullopt, Q(Lang::Tr("PC 화면")), UI::Ui::DesktopGlyph,
                                       UI::ConnectCard::StreamSteps());
      auto* line = UI::Ui::Text(Q(Lang::TrFormat("{0}에 연결하는 중입니다.", pcName_)), 14, UI::Tone::Fixed(0xFFFFFFFF),
                                600, true);
      line->setAlignment(Qt::AlignCenter);
      line->setMaximumWidth(360);
      card->Message()->SetContent(line);
      auto* cancel = UI::Ui::Button(Q(Lang::Tr("취소")), true);
      connect(cancel, &QPushButton::clicked, this, [this] {
        CancelRetry(true);
        CloseRequested();
      });
      auto* holder = new QWidget;
      auto* hl = new QVBoxLayout(holder);
      hl->setContentsMargins(0, 14, 0, 0);
      hl->addWidget(cancel, 0, Qt::AlignCenter);
      card->Action()->SetContent(holder);
      card_ = card;
      SetOverlay(card);
    }
    card_->SetStep(client_ && client_->Attempt().Connected() ? 1 : 0);
    return;
  }
  card_ = nullptr;
  auto* panel = new QWidget;
  panel->setMaximumWidth(520);
  auto* v = new QVBoxLayout(panel);
  v->setAlignment(Qt::AlignCenter);
  std::string reason = client_ ? client_->Attempt().EndReason().value_or("") : "";
  auto* main = UI::Ui::Text(Q(reason.empty() ? Lang::Tr("연결이 끊어졌습니다.") : reason), 15, UI::Tone::Fixed(0xFFFFFFFF),
                            400, true);
  main->setAlignment(Qt::AlignCenter);
  main->setObjectName("endText");
  v->addWidget(main);
  if (auto retry = RetryText()) {
    auto* line = UI::Ui::Text(*retry, 13, UI::Tone::Fixed(0xE0FFFFFF), 400, true);
    line->setAlignment(Qt::AlignCenter);
    line->setObjectName("retryText");
    line->setContentsMargins(0, 6, 0, 0);
    v->addWidget(line);
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 16, 0, 0);
  row->setAlignment(Qt::AlignCenter);
  auto* again = UI::Ui::Button(Q(Lang::Tr("다시 연결")), true);
  auto* close = UI::Ui::Button(Q(Lang::Tr("닫기")), false);
  for (auto* btn : {again, close}) {
    btn->setContentsMargins(5, 0, 5, 0);
    row->addWidget(btn);
  }
  connect(again, &QPushButton::clicked, this, [this] {
    CancelRetry(true);
    Connect();
  });
  connect(close, &QPushButton::clicked, this, [this] {
    CancelRetry(true);
    CloseRequested();
  });
  v->addLayout(row);
  SetOverlay(panel);
}

bool PcStreamView::CardHold() {
  if (!card_) return false;
  if (cardHoldUntil_ == 0) {
    if (card_->StepMs() <= 350 || overlayContent_ != card_) {
      card_ = nullptr;
      return false;
    }
    card_->SetStep(2);
    cardHoldUntil_ = Sys::TickMs() + card_->StepMs();
    cardTimer_.Start(card_->StepMs() + 30, 0, [this] { Refresh(); });
  }
  if (Sys::TickMs() < cardHoldUntil_) return true;
  card_ = nullptr;
  cardHoldUntil_ = 0;
  return false;
}

void PcStreamView::ShowNotice(const QString& text) {
  noticeText_->SetFullText(text);
  const bool box = !Running() || surfaceMode_;
  notice_->setVisible(box);
  if (box) {
    notice_->adjustSize();
    notice_->raise();
    message_->SetFullText({});
    message_->hide();
  } else {
    message_->SetFullText(text);
    message_->setVisible(!text.isEmpty());
  }
  noticeShownAt_ = Sys::TickMs();
  if (video_) QCoreApplication::postEvent(video_, new QEvent(QEvent::LayoutRequest));
}

void PcStreamView::UpdateStatus() {
  if (!Running()) {
    status_->SetFullText({});
    return;
  }
  const std::string route = client_->Terms().Route();
  QString label = route == PL::RouteLocalTcp       ? Q(Lang::Tr("같은 네트워크"))
                  : route == PL::RouteOutsideTcp ? Q(Lang::Tr("인터넷"))
                                                 : Q(Lang::Tr("중계"));
  if (!client_->Video().VideoPath().empty()) label += QStringLiteral(" ⚡");
  QString rtt = client_->Meter().RttMs() < 0 ? QStringLiteral("–") : QString::number(client_->Meter().RttMs()) + QStringLiteral(" ms");
  status_->SetFullText(label + QStringLiteral(" · ") + QString::number(client_->Terms().Width()) + QStringLiteral("×") +
                       QString::number(client_->Terms().Height()) + QStringLiteral(" · ") +
                       QString::number(surfaceMode_ ? client_->Meter().Fps() : presenterFps_) +
                       QStringLiteral(" fps ") + rtt + QStringLiteral(" · ") +
                       QString::number(client_->Meter().Kbps() / 1000.0, 'f', 1) + QStringLiteral(" Mbps"));
}

void PcStreamView::BuildToolbar() {
  delete toolbar_->layout();
  for (auto* child : toolbar_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  compactItems_.clear();
  compact_.reset();
  auto* grid = new QHBoxLayout(toolbar_);
  grid->setContentsMargins(10, 6, 10, 6);
  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(8);
  nameRow->addWidget(UI::Ui::IconText(UI::Ui::DesktopGlyph, 14));
  nameRow->addWidget(UI::Ui::Text(Q(Lang::TrFormat("{0} 화면", pcName_)), 13, std::nullopt, 600));
  nameRow->addWidget(UI::Ui::Text(Q(Lang::Tr("내 PC")), 12, UI::Ui::AccentTone));
  nameRow->addStretch(1);
  left->addLayout(nameRow);
  status_ = UI::Ui::Text({}, 12, UI::Ui::Secondary, 400, true);
  left->addWidget(status_);
  message_ = UI::Ui::Text({}, 12, UI::Tone::Fixed(0xFFFFFFFF));
  message_->setMaximumWidth(520);
  message_->hide();
  left->addWidget(message_);
  grid->addLayout(left, 1);

  auto* right = new QHBoxLayout;
  right->setSpacing(6);
  auto add = [&](const QString& label, const QString& glyph, const QString& tip) {
    auto* b = ToolbarButton(label, glyph, tip);
    right->addWidget(b);
    compactItems_.push_back({b, label, glyph, tip});
    return b;
  };
  captureButton_ = add(Q(surface_ && surface_->Captured() ? Lang::Tr("마우스 놓기") : Lang::Tr("마우스 잡기")),
                       QString(QChar(0x2295)), Q(Lang::Tr("마우스를 이 화면에 묶습니다")));
  connect(captureButton_, &QPushButton::clicked, this, [this] {
    if (surface_->Captured()) surface_->ReleaseCapture();
    else surface_->Capture();
  });
  menuButton_ = add(Q(Lang::Tr("메뉴")), QString(QChar(0x2630)), Q(Lang::Tr("화질, 화면, 소리")));
  connect(menuButton_, &QPushButton::clicked, this, [this] { ShowMenu(); });
  auto* full = add(Q(Lang::Tr("전체 화면")), QString(QChar(0x25A1)), QStringLiteral("F11"));
  connect(full, &QPushButton::clicked, this, [this] {
    FullscreenRequested();
    surface_->setFocus();
  });
  auto* again = add(Q(Lang::Tr("다시 연결")), QString(QChar(0x21BB)), {});
  connect(again, &QPushButton::clicked, this, [this] {
    CancelRetry(true);
    Connect();
  });
  endButton_ = add(Q(Lang::Tr("끝내기")), QString(QChar(0x25A0)), {});
  endButton_->setProperty("danger", true);
  connect(endButton_, &QPushButton::clicked, this, [this] {
    CancelRetry(true);
    surface_->SetCaptured(false);
    if (client_) client_->End();
  });
  closeButton_ = add(Q(Lang::Tr("닫기")), QString(QChar(0x2715)), {});
  connect(closeButton_, &QPushButton::clicked, this, [this] {
    CancelRetry(true);
    CloseRequested();
  });
  grid->addLayout(right, 0);
  ApplyCompact();
  UpdateButtons();
}

void PcStreamView::ApplyCompact() {
  const int w = toolbar_->width();
  const bool compact = w > 0 && w < CompactBelow;
  if (compact_ && *compact_ == compact) return;
  compact_ = compact;
  for (auto& item : compactItems_) {
    // Narrow: the glyph alone, the label in the tooltip.
    item.button->setText(compact ? item.glyph : item.glyph + QStringLiteral("  ") + item.label);
    QString tip = item.tooltip;
    if (compact) tip = tip.isEmpty() || tip == item.label ? item.label : item.label + QStringLiteral(" · ") + tip;
    item.button->setToolTip(tip);
  }
}

void PcStreamView::UpdateButtons() {
  const bool running = Running();
  const bool ended = client_ && client_->Attempt().State() == 2;
  captureButton_->setEnabled(running);
  endButton_->setVisible(!ended);
  closeButton_->setVisible(ended);
}

void PcStreamView::RevealToolbar(bool atTop) {
  if (!FullScreen() || !atTop) return;
  toolbarRevealAt_ = Sys::TickMs();
  toolbar_->show();
}

void PcStreamView::AutoHideToolbar() {
  bool want = true;
  if (FullScreen())
    want = Sys::TickMs() - toolbarRevealAt_ < ToolbarShownMs || toolbar_->underMouse();
  if (toolbar_->isVisible() != want) toolbar_->setVisible(want);
}

void PcStreamView::Tick() {
  if (closed_) return;
  const int64_t now = Sys::TickMs();
  if (Running()) {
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
      hiddenSince_ = 0;
      if (paused_) {
        paused_ = false;
        client_->Controls().SetPaused(false);
        Log("resumed");
      }
    }
    AutoHideToolbar();
    // The pictures the player showed in the last second (the client counts only its own
    // decoder's).
    const int32_t shown = presenter_->Presented();
    presenterFps_ = presentedAt_ > 0 && now > presentedAt_ && shown >= presentedCount_
                        ? static_cast<int32_t>((shown - presentedCount_) * 1000LL / (now - presentedAt_))
                        : 0;
    presentedCount_ = shown;
    presentedAt_ = now;
    UpdateStatus();
  } else {
    presentedAt_ = 0;
  }
  // Full screen may have come or gone: the keyboard follows the setting.
  surface_->UpdateKeyboardGrab();
  if (now - noticeShownAt_ >= NoticeMs && (notice_->isVisible() || message_->isVisible())) {
    notice_->hide();
    message_->SetFullText({});
    message_->hide();
  }
}

PcStreamView::Size PcStreamView::WantedSizeOf(double surfaceW, double surfaceH, double scaling,
                                              std::optional<Size> fullScreenClient, int heightLimit) {
  Size s{static_cast<int32_t>(surfaceW * scaling), static_cast<int32_t>(surfaceH * scaling)};
  if (s.w < 320 || s.h < 240)
    s = {1920, 1080};
  else
    s = {s.w & ~1, s.h & ~1};
  if (fullScreenClient && fullScreenClient->w > 318 && fullScreenClient->h > 238)
    s = {fullScreenClient->w & ~1, fullScreenClient->h & ~1};
  if (heightLimit > 0 && heightLimit < s.h) {
    const double x = static_cast<double>(heightLimit) / s.h * s.w;
    s.w = x >= 2147483648.0 ? 2147483646 : static_cast<int32_t>(x) & ~1;
    s.h = heightLimit & ~1;
  }
  return s;
}

PcStreamView::Size PcStreamView::WantedSize() const {
  const double scaling = devicePixelRatioF();
  std::optional<Size> full;
  if (FullScreen() && window()) {
    auto side = [&](int v) {
      const double d = v * scaling;
      return d >= 2147483648.0 ? 2147483646 : static_cast<int32_t>(d) & ~1;
    };
    full = Size{side(window()->width()), side(window()->height())};
  }
  return WantedSizeOf(surface_->width(), surface_->height(), scaling, full, Base::Prefs::GetInt(HeightKey, 0));
}

int32_t PcStreamView::FpsOfRefresh(double hz) {
  int d = static_cast<int>(std::lround(hz));
  if (d <= 49) return 60;
  if (d == 59 || d == 119 || d == 143 || d == 164 || d == 239) ++d;
  return std::min(d, 240);
}

PcStreamView::Mode PcStreamView::MonitorMode() const {
  Mode m;
  QScreen* screen = window() && window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return m;
  const double dpr = screen->devicePixelRatio();
  m.w = static_cast<int32_t>(screen->geometry().width() * dpr) & ~1;
  m.h = static_cast<int32_t>(screen->geometry().height() * dpr) & ~1;
  m.fps = FpsOfRefresh(screen->refreshRate());
  Log("monitor " + screen->name().toStdString() + " at " + std::to_string(screen->refreshRate()) + " Hz");
  return m;
}

void PcStreamView::OnResizeTimer() {
  resizeTimer_.Stop();
  if (!Running()) return;
  const Size s = WantedSize();
  if (std::abs(s.w - sentW_) < ResizeStep && std::abs(s.h - sentH_) < ResizeStep) return;
  const Mode m = MonitorMode();
  Log("stream size " + std::to_string(sentW_) + "x" + std::to_string(sentH_) + " -> " + std::to_string(s.w) + "x" +
      std::to_string(s.h));
  sentW_ = s.w;
  sentH_ = s.h;
  client_->Controls().Resize(s.w, s.h, m.w, m.h);
}

bool PcStreamView::eventFilter(QObject* o, QEvent* e) {
  if (o == video_ && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)) {
    const QRect r = video_->rect();
    presenter_->setGeometry(r);
    surface_->setGeometry(r);
    overlay_->setGeometry(r);
    if (notice_->isVisible()) {
      notice_->setMaximumWidth(420);
      notice_->adjustSize();
      notice_->move(r.right() - 14 - notice_->width(), r.bottom() - 14 - notice_->height());
      notice_->raise();
    }
    if (e->type() == QEvent::Resize && Running()) resizeTimer_.Start(ResizeQuietMs, 0, [this] { OnResizeTimer(); });
  } else if (o == toolbar_ && e->type() == QEvent::Resize) {
    ApplyCompact();
  }
  return QWidget::eventFilter(o, e);
}

void PcStreamView::FallBackToSurface(const std::string& text) {
  if (surfaceMode_) return;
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

void PcStreamView::OnPopMessage(const nlohmann::json& m) {
  if (!m.is_object()) return;
  const auto num = [&](const char* k, double keep) {
    auto it = m.find(k);
    return it != m.end() && it->is_number() ? it->get<double>() : keep;
  };
  const int id = static_cast<int>(num(P::Id, 0));
  const std::string type = m.value(P::Type, "");
  auto it = popWins_.find(id);
  if (type == P::PopupClosed) {
    if (it != popWins_.end()) {
      delete it->second;
      popWins_.erase(it);
    }
    return;
  }
  PcStreamPopWin* w = nullptr;
  if (it != popWins_.end()) {
    w = it->second;
  } else {
    if (window() == this) return;  // not in a window yet
    w = new PcStreamPopWin(this, id);
    popWins_[id] = w;
    if (!placeTimer_.Running()) placeTimer_.Start(PlaceEveryMs, PlaceEveryMs, [this] { PlacePopWins(); });
  }
  w->RectX = num(P::X, w->RectX);
  w->RectY = num(P::Y, w->RectY);
  w->RectW = num(P::PopupW, w->RectW);
  w->RectH = num(P::PopupH, w->RectH);
  if (auto pic = m.find(P::Picture); pic != m.end() && pic->is_string() && !pic->get<std::string>().empty())
    w->SetImage(pic->get<std::string>());
  w->Place();
}

void PcStreamView::PlacePopWins() {
  if (popWins_.empty()) {
    placeTimer_.Stop();
    return;
  }
  if (!Running()) {
    ClosePopWins();
    return;
  }
  for (auto& [id, w] : popWins_) w->Place();
}

void PcStreamView::ClosePopWins() {
  for (auto& [id, w] : popWins_) delete w;
  popWins_.clear();
  placeTimer_.Stop();
}

void PcStreamView::Close() {
  if (closed_) return;
  closed_ = true;
  video_->removeEventFilter(this);
  toolbar_->removeEventFilter(this);
  tick_.Stop();
  CancelRetry(true);
  cardTimer_.Stop();
  resizeTimer_.Stop();
  {
    std::lock_guard<std::mutex> hold(bridge_->m);
    bridge_->presenter = nullptr;
    bridge_->surface = nullptr;
  }
  if (menu_) menu_->hide();
  surface_->Dispose();
  padsActive_ = false;
  pads_->Dispose();
  ClosePopWins();
  Retire();
  presenter_->Dispose();
}

}  // namespace Pylonar::Companion
