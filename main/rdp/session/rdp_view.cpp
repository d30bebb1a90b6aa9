#include "main/rdp/session/rdp_view.h"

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
#include "main/rdp/view_helpers.h"
#include "main/ui/connecting/connect_card.h"
#include "main/ui/kit/code_prompt.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"

namespace Pylonar::Rdp {

using Base::Lang;
using Base::Prefs;

namespace {
Hosts::Vault* gVault = nullptr;
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The surface as the macro runner sees it: input goes straight to the library's queue; what
// reads the picture is done on the UI thread while the runner waits.
class RdpView::Target : public MacroTarget {
 public:
  explicit Target(RdpView* view) : view_(view), surface_(view->surface_) {}
  template <class T>
  T OnUi(std::function<T()> fn, T otherwise) {
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    std::weak_ptr<int> alive = view_->alive_;
    UI::UiTimer::Post([p, fn, alive] {
      if (alive.lock()) p->set_value(fn());
      else p->set_value(T{});
    });
    for (int i = 0; i < 500; ++i)
      if (f.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return f.get();
    return otherwise;
  }
  bool HasSession() override { return session_; }
  void Key(uint16_t vk, bool down) override {
    if (session_) surface_->SendVirtualKey(vk, down);
  }
  void Pointer(int32_t flags, int32_t x, int32_t y) override {
    if (session_) surface_->SendMouseClamped(flags, x, y);
  }
  std::pair<int32_t, int32_t> DesktopSize() override {
    return OnUi<std::pair<int32_t, int32_t>>([this] {
      QSize d = surface_->DesktopSize();
      return std::pair{d.width(), d.height()};
    }, {0, 0});
  }
  std::vector<int32_t> Grid(int32_t x, int32_t y, int32_t w, int32_t h) override {
    return OnUi<std::vector<int32_t>>([=, this] { return surface_->SampleGrid(x, y, w, h); }, {});
  }
  bool GridChanged(const std::vector<int32_t>& a, const std::vector<int32_t>& b) override {
    return FreeRdpSurface::GridChanged(a, b);
  }
  std::string DescribeChange(const std::vector<int32_t>& a, const std::vector<int32_t>& b) override {
    return OnUi<std::string>([&, this] { return surface_->DescribeChange(a, b); }, "");
  }
  std::optional<std::pair<int32_t, int32_t>> FindText(const std::string& text, int32_t x, int32_t y, int32_t w,
                                                       int32_t h) override {
    // The picture is copied on the UI thread; recognition runs here.
    auto frame = OnUi<std::optional<QImage>>([this] { return surface_->CopyFrame(); }, std::nullopt);
    if (!frame || !ocr_) return std::nullopt;
    FrameView v{frame->constBits(), frame->width(), frame->height(), static_cast<int32_t>(frame->bytesPerLine())};
    auto words = ScreenReading::OcrWords(*ocr_, v, x, y, w, h);
    if (!words) return std::nullopt;
    return ScreenReading::FindText(*words, text);
  }
  bool Type(const std::string& text, const std::atomic<bool>& cancel) override {
    for (const KeyAction& a : RdpKeys::TypingPlan(text)) {
      if (!session_) return true;
      switch (a.What) {
        case KeyAction::Kind::Key: surface_->SendScan(a.Scan, a.Extended, a.Down); break;
        case KeyAction::Kind::Unicode: surface_->SendUnicodeKey(a.Char, a.Down); break;
        case KeyAction::Kind::Wait:
          Sys::GetClock().SleepMs(a.WaitMs);
          if (cancel) return false;
          break;
      }
    }
    return true;
  }
  void SetRecorder(std::function<void(const Macros::MacroStep&)> recorder) override {
    UI::UiTimer::Post([s = QPointer<FreeRdpSurface>(surface_), recorder] {
      if (s) s->Recorder = recorder;
    });
  }
  std::atomic<bool> session_{false};
  inline static Ocr::IOcrEngine* ocr_ = nullptr;

 private:
  RdpView* view_;
  FreeRdpSurface* surface_;
};

void RdpView::SetVault(Hosts::Vault* vault) { gVault = vault; }

std::set<std::string>& RdpView::AvcOff() {
  static std::set<std::string> hosts;
  return hosts;
}

RdpView::RdpView(Hosts::Host host, std::optional<std::string> passwordOverride, std::optional<Link::Peer> peer,
                 QWidget* parent)
    : QWidget(parent), host_(std::move(host)), passwordOverride_(std::move(passwordOverride)), peer_(std::move(peer)) {
  sizing_ = std::make_unique<RdpSizing>(RdpSizing::Ways{
      .viewSize = [this] { return std::pair<double, double>(width(), height()); },
      .pixelRatio = [this] { return window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : 1.0; },
      .live = [this] { return live_; },
      .multiMonitor = [this] { return multiMonitor_; },
      .sinceStateMs = [this] { return Sys::TickMs() - stateChangeMs_; },
      .resize = [this](int32_t w, int32_t h, int32_t scale) { surface_->Resize(w, h, scale); },
      .watchFrames = [this](std::function<void(PixelRect)> dirty) { surface_->SetFrameWatch(std::move(dirty)); }});
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  surface_ = new FreeRdpSurface(this);
  surface_->Title = host_.Title();
  surface_->hide();
  target_ = std::make_unique<Target>(this);
  macros_ = std::make_unique<MacroRun>(target_.get(), host_.Id);
  surface_->Connected = [this] { OnConnected(); };
  surface_->Reconnecting = [this](bool on) { OnInterrupted(on); };
  surface_->Ended = [this](uint32_t code, const std::string& text) { OnDisconnected(code, text); };
  surface_->CertificateSeen = [this](const std::string& h, int32_t p, const std::string& f, const std::string& s,
                                     FreeRdpSurface::CertKind k) { OnCertificate(h, p, f, s, k); };
  surface_->ResizeReady = [this] {
    sizing_->Forget();
    sizing_->Resize(true);
  };
  surface_->PointerChanged = [this](const PointerShape& shape) {
    auto handlers = pointerHandlers_;  // a handler may remove itself
    for (const auto& [owner, handler] : handlers) handler(shape);
  };
  surface_->ShortcutPressed = [this](ShortcutHit hit) {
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
  capture_ = std::make_unique<RdpViewCapture>(*this, *surface_, [this] { KeyCaptureChanged(); });
  setAcceptDrops(true);
  surface_->installEventFilter(this);

  if (auto a = ReconnectSeries::Get(host_.Id))
    card_->Show(Lang::TrFormat("{0}에 다시 연결하는 중… ({1}번째)", host_.Title(), a->Count), true);
  else
    card_->Show(Lang::TrFormat("{0}에 연결하는 중…", host_.Title()), true);
  card_->AddButton(Lang::Tr("취소"), [this] { CancelConnect(); });
  startMs_ = Sys::TickMs();
}

RdpView::~RdpView() {
  Close();
  macros_->Join();
}

bool RdpView::Has(std::string_view feature) const {
  // "not-ready": connected but its first picture has not come yet; "reopened": opened again by
  // an automatic reconnection.
  return feature == "keys" || feature == "macros" || (feature == "not-ready" && waitingFirstPicture_) ||
         (feature == "reopened" && reopenedAutomatically_);
}

void RdpView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!started_) {
    started_ = true;
    Start();
  }
}

void RdpView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  surface_->setGeometry(rect());
  card_->Place(rect(), width());
  if (live_) resize_.Start(ResizeDebounceMs, 0, [this] { sizing_->Resize(false); });
}

CertTrust::Asker RdpView::DialogAsker() {
  QPointer<RdpView> self(this);
  CertTrust::Asker a;
  a.Changed = [self](const std::string& key, const std::string& subject, const std::string& stored,
                     const std::string& fresh) {
    if (!self) return false;
    std::vector<UI::CodePrompt::Code> codes(2);
    codes[0].label = Q(Lang::Tr("저장된 지문"));
    codes[0].text = Q(CertTrust::Whole(stored));
    codes[1].label = Q(Lang::Tr("새 지문"));
    codes[1].text = Q(CertTrust::Whole(fresh));
    return UI::CodePrompt::Ask(
        self, Q(Lang::Tr("서버 인증서가 바뀌었습니다")),
        Q(Lang::TrFormat("{0}의 인증서({1})가 저장된 것과 다릅니다. 중간에서 누군가 연결을 가로채고 있을 수도 있습니다.", key,
                         subject)),
        codes, Q(Lang::Tr("새 인증서 믿기")), true);
  };
  a.New = [self](const std::string& title, const std::string& subject, const std::string& fingerprint) {
    if (!self) return false;
    std::vector<UI::CodePrompt::Code> codes(1);
    codes[0].label = Q(Lang::Tr("지문 (SHA-256)"));
    codes[0].text = Q(fingerprint);
    return UI::CodePrompt::Ask(self, Q(Lang::Tr("처음 보는 서버 인증서")),
                                     Q(Lang::TrFormat("{0}의 인증서를 처음 봅니다.\n이름: {1}", title, subject)), codes,
                                     Q(Lang::Tr("믿고 연결")), false);
  };
  return a;
}

void RdpView::Start() {
  Base::App::Log("RDP start " + host_.Endpoint());
  // The certificate probe and the route probes block; they run off the UI thread.
  std::weak_ptr<int> alive = alive_;
  QPointer<RdpView> self(this);
  Hosts::Host host = host_;
  bool own = peer_.has_value();
  std::shared_ptr<std::atomic<bool>> ended = ended_;
  std::thread([alive, self, host, own, ended] {
    // A host woken a moment ago may still be starting: the view waits until it answers (or the
    // view ends) before it probes the certificate, which a sleeping host could not show.
    if (Network::WakeWait::Recent(host.Id) && Network::Reachability::CheckAwake(host) != true) {
      UI::UiTimer::Post([self] {
        if (self && !self->closing_) self->ShowWakeWait(true);
      });
      Network::WakeWait::AwaitUp(host, [alive, ended] { return !alive.lock() || *ended; }).wait();
      if (!alive.lock() || *ended) return;
      UI::UiTimer::Post([self] {
        if (self && !self->closing_) self->ShowWakeWait(false);
      });
    }
    std::optional<CertTrust::Seen> seen;
    std::optional<Routes::Route> route;
    try {
      if (!own) seen = CertTrust::ProbeHost(host);
      if (!own) route = Routes::Resolve(host);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("RDP pre-check failed: ") + e.what());
    }
    if (!alive.lock()) return;
    UI::UiTimer::Post([self, seen, route] {
      if (!self || self->closing_) return;
      std::optional<bool> trusted = true;
      if (!self->peer_) {
        CertTrust::Asker asker = self->Asker ? *self->Asker : self->DialogAsker();
        trusted = CertTrust::Decide(self->host_, seen, &asker);
      }
      Base::App::Log("RDP certificate pre-check: " + std::string(!trusted ? "refused" : *trusted ? "trusted" : "none"));
      if (!trusted) {
        self->CloseRequested();
        return;
      }
      self->preChecked_ = *trusted;
      self->route_ = route;
      try {
        self->Connect();
      } catch (const std::exception& e) {
        Base::App::Log(std::string("RDP connect failed: ") + e.what());
        self->EndBeforeStart(Lang::Tr("연결을 시작하지 못했습니다: ") + e.what());
      }
    });
  }).detach();
}

void RdpView::Connect() {
  auto size = DesktopSize();
  if (peer_) route_ = Routes::ForPeer(*peer_, size.first, size.second, ZoomPercent());
  if (!route_) route_ = peer_ ? std::nullopt : std::optional(Routes::Resolve(host_));
  if (!route_) {
    EndBeforeStart(Lang::TrFormat("{0}에 닿을 수 없습니다.", peer_ ? peer_->Name : host_.Title()));
    return;
  }
  if (status_ == Status::Connecting) {
    card_->Show(route_->StepText(), true);
    card_->SetStep(1);
  }
  auto set = [this](const char* name, const std::string& value) { surface_->Set(name, value); };
  set("ServerHostname", route_->Address);
  set("ServerPort", std::to_string(route_->Port));
  set("Username", host_.User);
  bool qualified = host_.User.find('\\') != std::string::npos || host_.User.find('@') != std::string::npos;
  if (!host_.Domain.empty() && !qualified) set("Domain", host_.Domain);
  std::string password = passwordOverride_ ? *passwordOverride_ : host_.Password;
  if (!password.empty()) set("Password", password);
  set("DesktopWidth", std::to_string(size.first));
  set("DesktopHeight", std::to_string(size.second));
  set("DesktopScaleFactor", std::to_string(ZoomPercent()));
  securityFallbackUsed_ = !peer_ && SecurityFallback::Apply(host_.Id, [this](const std::string& n, const std::string& v) {
    return surface_->Set(n, v);
  });
  std::string graphics = Prefs::GetString(GraphicsKey, "auto");
  avcOn_ = (graphics == "always" || (graphics == "auto" && MeteredNet::IsMetered())) && !AvcOff().count(host_.Id);
  if (graphics == "auto") Base::App::Log(std::string("RDP H.264 ") + (avcOn_ ? "on (metered)" : "off"));
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  set("GfxH264", flag(avcOn_));
  set("GfxAVC444", flag(avcOn_));
  set("AutoReconnectionEnabled", flag(Prefs::GetBool(AutoReconnectKey, true)));
  bool clip = host_.GetBagBool(Hosts::Host::RdpOverrideAKey).value_or(Prefs::GetBool(ClipboardKey, true));
  set("RedirectClipboard", flag(clip));
  surface_->ClipboardOn = clip;
  if (!host_.Gateway.empty()) {
    set("GatewayEnabled", "true");
    set("GatewayHostname", host_.Gateway);
    set("GatewayPort", std::to_string(host_.GatewayPort));
    if (!host_.GatewayUser.empty()) {
      set("GatewayUsername", host_.GatewayUser);
      set("GatewayDomain", host_.GatewayDomain);
      set("GatewayPassword", host_.GatewayPassword);
    } else {
      set("GatewayUseSameCredentials", "true");
    }
  }
  std::vector<std::string> args = ConnectArgs();
  // RemoteApp hook: the host's program windows as local windows (none for other hosts).
  rail_ = RailViewHook::For(surface_, host_, args, [this](const std::string& m) { ShowEnd(m, ""); },
                            [self = QPointer<RdpView>(this)] { if (self) self->CloseRequested(); },
                            [this](const std::string& text, int32_t ms) { Notify(text, ms); });
  if (rail_) rail_->Card(this, [this] { CloseRequested(); });
  if (!args.empty() && !surface_->ApplyArgs(args))
    for (const auto& a : args)
      if (!surface_->ApplyArgs({a})) Base::App::Log("RDP argument refused: " + a);
  set("GfxH264", flag(avcOn_));
  set("GfxAVC444", flag(avcOn_));
  ShareFolder();
  if (!peer_) {
    std::string key = CertTrust::Key(route_->Address, route_->Port);
    if (auto pin = CertTrust::Get(key))
      if (!surface_->ExpectCertificate(route_->Address, route_->Port, *pin)) Base::App::Log("RDP pin refused " + key);
  }
  if (!host_.Gateway.empty())
    if (auto pin = CertTrust::Get(CertTrust::Key(host_.Gateway, host_.GatewayPort)))
      surface_->ExpectCertificate(host_.Gateway, host_.GatewayPort, *pin);
  Base::App::Log("RDP connecting to " + route_->Address + ":" + std::to_string(route_->Port));
  if (!Monitors.empty()) {
    auto list = FromPrimary(Monitors);
    multiMonitor_ = surface_->SetMonitors(list) == 1;
    Base::App::Log("RDP monitors " + std::to_string(list.size()) + (multiMonitor_ ? "" : " refused"));
  }
  if (surface_->Connect() != 1) {
    EndBeforeStart(Lang::Tr("연결을 시작하지 못했습니다."));
    return;
  }
  target_->session_ = true;
}

std::vector<std::string> RdpView::ConnectArgs() {
  audioMode_ = host_.ResolveText(Prefs::GetString(AudioKey, "local"));
  if (audioMode_ == "local" && !LocalSound::HasOutput()) {
    Base::App::Log("RDP sound: no output device here; the server keeps the sound");
    audioMode_ = "remote";
  }
  std::vector<std::string> args;
  if (audioMode_ == "local") args.push_back("/sound:sys:pulse");
  else if (audioMode_ == "remote") args.push_back("/audio-mode:1");
  else args.push_back("/audio-mode:2");
  if (host_.GetBagBool(MicrophoneKey).value_or(Prefs::GetBool(MicrophoneKey, false))) {
    if (LocalSound::HasInput()) args.push_back("/microphone:sys:pulse");
    else Base::App::Log("RDP microphone: no input device here");
  }
  return args;
}

std::vector<std::string> RdpView::DriveArgs(const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
  std::string prefix = std::string("/drive:") + SharedFolderName + ",";
  std::vector<std::string> out;
  for (const std::string& form : {folder, bare + "/", bare + "/.", bare})
    if (std::find(out.begin(), out.end(), prefix + form) == out.end()) out.push_back(prefix + form);
  return out;
}

void RdpView::ShareFolder() {
  std::string folder = Prefs::GetString(SharedFolderKey, "");
  if (folder.empty() || host_.GetBagBool(Hosts::Host::RdpOverrideBKey) == false) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) Base::App::Log("RDP shared folder not created: " + folder + " (" + ec.message() + ")");
  for (const std::string& arg : DriveArgs(folder))
    if (surface_->ApplyArgs({arg})) {
      Base::App::Log("RDP shared folder " + arg.substr(arg.find(',') + 1));
      return;
    }
  Base::App::Log("RDP shared folder refused: " + folder);
}

void RdpView::SpanMonitors(const std::vector<UI::RdpControls::Monitor>& monitors) {
  Monitors.clear();
  for (const auto& m : monitors) Monitors.push_back({{m.X, m.Y, m.Width, m.Height}, m.Primary});
}

std::vector<FreeRdpSurface::Monitor> RdpView::FromPrimary(std::vector<FreeRdpSurface::Monitor> monitors) {
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.Primary; });
  if (primary == monitors.end()) throw std::runtime_error("no primary monitor");
  const int32_t dx = primary->Rect.X, dy = primary->Rect.Y;
  for (auto& m : monitors) m.Rect.X -= dx, m.Rect.Y -= dy;
  return monitors;
}

void RdpView::OnConnected() {
  if (givenUp_) return;
  Base::App::Log("RDP connected " + host_.Endpoint());
  Routes::RememberVia(gVault, host_, route_);
  ReconnectSeries::Remove(host_.Id);
  connectedSinceMs_ = Sys::UnixMs();
  if (securityFallbackUsed_) SecurityFallback::Keep(host_.Id);
  ReportUse(true, "");
  SetStatus(Status::Connected);
  live_ = true;
  if (rail_) {  // RemoteApp hook: the card of the program's windows instead of the desktop
    rail_->Connected();
    card_->Hide();
    rail_->Card(this, {})->show();
    rail_->Card(this, {})->raise();
    return;
  }
  card_->SetStep(2);
  waitingFirstPicture_ = true;
  sizing_->Resize(false);
  firstPictureStart_ = Sys::TickMs();
  firstPictureFrames_ = surface_->FrameCount();
  firstPicture_.Start(FirstPictureTickMs, FirstPictureTickMs, [this] { FirstPictureTick(); });
}

void RdpView::FirstPictureTick() {
  int64_t waited = Sys::TickMs() - firstPictureStart_;
  bool arrived = surface_->FrameCount() > firstPictureFrames_ && !surface_->Frame().isNull();
  if (arrived || status_ != Status::Connected) {
    firstPicture_.Stop();
    card_->HideNotice();
    if (arrived && waitingFirstPicture_) {
      if (waited >= 3000) Base::App::Log("RDP first picture after " + std::to_string(waited / 1000) + " s");
      ShowSurface();
    }
    return;
  }
  std::string text = waited >= 20000 ? Lang::Tr("화면이 오래 오지 않습니다. 다시 연결해 보세요.")
                     : waited >= 3000 ? Lang::Tr("원격 화면을 기다리는 중…") : "";
  if (waitingFirstPicture_ && waited < 60000) {
    if (!text.empty() && text != card_->Message()) card_->Retext(text);
    if (waited >= 20000 && !card_->HasButton(Lang::Tr("다시 연결"))) {
      card_->AddButton(Lang::Tr("다시 연결"), [this] { Reopen(false); }, true);
    }
    return;
  }
  if (waitingFirstPicture_) ShowSurface();
  if (!text.empty()) card_->ShowNotice(text);
}

void RdpView::ShowSurface() {
  waitingFirstPicture_ = false;
  card_->Hide();
  surface_->show();
  surface_->setFocus();
}

void RdpView::OnInterrupted(bool interrupted) {
  if (closing_ || givenUp_) return;
  Base::App::Log(std::string("RDP interrupted: ") + (interrupted ? "yes" : "resumed"));
  interruption_.Stop();
  if (interrupted) {
    card_->Reveal();
    card_->Show(Lang::Tr("연결이 끊겨 다시 잇는 중…"), true);
    card_->AddButton(Lang::Tr("닫기"), [this] { CloseRequested(); });
    interruption_.Start(InterruptionLimitMs, 0, [this] {
      ConnectionLost("RDP interruption limit", Lang::TrFormat("{0}초 동안 다시 잇지 못했습니다.", InterruptionLimitMs / 1000));
    });
  } else if (status_ == Status::Connected) {
    card_->Hide();
    surface_->show();
  }
}

void RdpView::OnCertificate(const std::string& host, int32_t port, const std::string& fingerprint,
                            const std::string& subject, FreeRdpSurface::CertKind kind) {
  Base::App::Log("RDP certificate " + host + ":" + std::to_string(port) + " kind " +
                 std::to_string(static_cast<int>(kind)));
  if (peer_) return;
  std::string key = CertTrust::Key(host, port);
  auto stored = CertTrust::Get(key);
  if (kind == FreeRdpSurface::CertKind::Changed) {
    pendingCert_ = PendingCert{key, subject, stored.value_or(""), fingerprint};
    return;
  }
  if (fingerprint.size() != 64 || (stored && *stored == fingerprint)) return;
  // A certificate the pre-check did not see (a gateway, a failed probe) is stored only when
  // the person accepts it; refusing ends the session.
  QPointer<RdpView> self(this);
  UI::UiTimer::Post([self, key, subject, fingerprint] {
    if (!self || self->closing_) return;
    CertTrust::Asker asker = self->Asker ? *self->Asker : self->DialogAsker();
    if (asker.New && asker.New(self->host_.Title() + " (" + key + ")", subject, CertTrust::Whole(fingerprint))) {
      CertTrust::Set(key, fingerprint);
    } else {
      self->EndWithMessage(Lang::Tr("인증서를 믿지 않아 연결을 끝냈습니다."));
    }
  });
}

void RdpView::OnDisconnected(uint32_t code, const std::string& text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  Base::App::Log(std::string("RDP ended ") + hex + " " + text);
  interruption_.Stop();
  target_->session_ = false;
  ReleaseKeyCapture();
  if (closing_ || givenUp_) return;
  if (rail_ && rail_->EndedByLogOff()) return;  // RemoteApp hook: the expected end after log-off
  bool wasConnected = status_ == Status::Connected;
  live_ = false;
  SetStatus(Status::Closed);
  firstPicture_.Stop();
  card_->HideNotice();
  if (pendingCert_) {
    PendingCert q = *pendingCert_;
    pendingCert_.reset();
    CertTrust::Asker asker = Asker ? *Asker : DialogAsker();
    if (asker.Changed && asker.Changed(q.Key, q.Subject, q.Stored, q.New)) {
      CertTrust::Set(q.Key, q.New);
      Reopen(false);
    } else {
      CloseRequested();
    }
    return;
  }
  if (code == 0x20003 && avcOn_) {
    Base::App::Log("RDP H.264 failed; again without it");
    AvcOff().insert(host_.Id);
    Reopen(true);
    return;
  }
  if (code == 0) {
    errorKind_ = ErrorKind::None;
    ShowEnd(Lang::Tr("원격 세션이 끝났습니다."), "");
    return;
  }
  Classified c = RdpErrors::ErrorText(code, wasConnected, !host_.Gateway.empty());
  errorKind_ = c.Kind;
  ReportUse(false, c.Known && c.Kind != ErrorKind::None ? RdpErrors::KindText(c.Kind) : "Unknown");
  std::string detail = RdpErrors::Detail(text, code);
  if (ScheduleReconnect(c, wasConnected, c.Message, detail)) return;
  ShowEnd(c.Message, detail);
  // A failed security negotiation may be retried with the older security settings, but only
  // when the person asks for it: a machine in between could otherwise force the downgrade.
  if (c.Kind == ErrorKind::Security && !wasConnected && !peer_ && !securityFallbackUsed_)
    card_->AddButton(Lang::Tr("이전 보안 방식으로 다시 연결"), [this] {
      if (SecurityFallback::Mark(host_.Id, securityFallbackUsed_)) Reopen(false);
    });
}

bool RdpView::ScheduleReconnect(const Classified& error, bool wasConnected, const std::string& message,
                                const std::string& detail) {
  auto series = ReconnectSeries::Get(host_.Id);
  bool stop = !Prefs::GetBool(AutoReconnectKey, true) || closing_ || !RdpErrors::Retryable(error) ||
              (!wasConnected && !series);
  std::optional<ReconnectSeries::Attempt> next;
  if (!stop) next = ReconnectSeries::Next(host_.Id, Sys::TickMs());
  if (!next) {
    if (series) {
      Base::App::Log("RDP reconnect series ended after " + std::to_string(series->Count));
      ReconnectSeries::Remove(host_.Id);
    }
    return false;
  }
  int32_t delay = ReconnectSeries::DelaySeconds(next->Count);
  Base::App::Log("RDP reconnect in " + std::to_string(delay) + " s, attempt " + std::to_string(next->Count));
  int64_t deadline = Sys::TickMs() + delay * 1000LL;
  int32_t attempt = next->Count;
  auto tick = [this, deadline, attempt, message, detail] {
    if (closing_) {
      countdown_.Stop();
      return;
    }
    int64_t left = deadline - Sys::TickMs();
    if (left <= 0) {
      countdown_.Stop();
      Reopen(true);
      return;
    }
    int64_t secs = std::max<int64_t>(1, (left + 999) / 1000);
    card_->Line(message + "\n" + Lang::TrFormat("{0}초 뒤에 다시 연결합니다 ({1}번째 시도)", secs, attempt));
  };
  card_->Show(message, true);
  card_->AddButton(Lang::Tr("지금 다시 연결"), [this] {
    countdown_.Stop();
    Reopen(false);
  }, true);
  card_->AddButton(Lang::Tr("취소"), [this, message, detail] {
    countdown_.Stop();
    ReconnectSeries::Remove(host_.Id);
    ShowEnd(message, detail);
  });
  tick();
  countdown_.Start(CountdownTickMs, CountdownTickMs, tick);
  return true;
}

void RdpView::ConnectionLost(const std::string& log, const std::string& detail) {
  interruption_.Stop();
  if (closing_ || givenUp_) return;
  Base::App::Log(log);
  givenUp_ = true;
  live_ = false;
  ReleaseKeyCapture();
  SetStatus(Status::Closed);
  if (!ScheduleReconnect({}, true, RdpErrors::LostMessage(), detail)) ShowEnd(RdpErrors::LostMessage(), "");
}

// A connection that never started ends the view as well: the tab shows it ended, not connecting.
void RdpView::EndBeforeStart(const std::string& message) {
  target_->session_ = false;
  live_ = false;
  SetStatus(Status::Closed);
  ShowEnd(message, "");
}

void RdpView::ShowEnd(const std::string& messageIn, const std::string& detail) {
  std::string message = messageIn;
  if (errorKind_ == ErrorKind::Network && RdpErrors::NamesThisPc(host_.Address))
    message = Lang::TrFormat("이 PC의 {0}:{1}에서 응답이 없습니다.", host_.Address, host_.Port);
  card_->Reveal();
  surface_->hide();
  if (rail_) rail_->Card(this, {})->hide();
  card_->Show(message, false);
  card_->AddButton(Lang::Tr("다시 연결"), [this] { Reopen(false); }, true);
  if ((errorKind_ == ErrorKind::Credentials || errorKind_ == ErrorKind::Logon) && NewCredentialsRequested.num_slots()) {
    card_->AddButton(Lang::Tr("암호 입력"), [this] {
      std::string label = host_.User.empty() ? host_.Address : host_.User + " @ " + host_.Address;
      auto typed = UI::Dialogs::Prompt(this, Q(Lang::TrFormat("{0}의 암호", host_.Title())), Q(label), {},
                                       Q(Lang::Tr("확인")), true);
      if (typed && !typed->isEmpty()) NewCredentialsRequested(typed->toStdString());
    });
  }
  card_->AddButton(Lang::Tr("닫기"), [this] { CloseRequested(); });
  if (auto hint = RdpErrors::Hint(errorKind_, host_))
    card_->AddButton(Lang::Tr("도움말"), [this, h = *hint] { card_->ToggleDetails(Q(h)); });
  if (!detail.empty())
    card_->AddButton(Lang::Tr("자세히"), [this, detail] {
      card_->ToggleDetails(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") + "\n" + Q(detail));
    });
}

RailCard* RdpView::RailCardWidget() { return rail_ ? rail_->Card(this, {}) : nullptr; }

bool RdpView::PressCardButton(const std::string& label) { return card_->Press(label); }

void RdpView::SetStatus(Status s) {
  status_ = s;
  StatusChanged();
}

void RdpView::ReportUse(bool success, const std::string& kind) {
  if (usageReported_) return;
  usageReported_ = true;
  std::string network;
  if (route_ && route_->Kind == Routes::Kind::Link) network = "relay";
  else if (Routes::IsPrivate(route_ ? route_->Address : host_.Address)) network = "Lan";
  else network = "internet";
  try {
    if (auto fn = CountUse.Get()) fn("RDP", success, (Sys::TickMs() - startMs_) / 1000, network, kind);
  } catch (...) {
  }
}

void RdpView::Reopen(bool automatic) {
  autoReopen_ = automatic;
  ReconnectRequested();
}

void RdpView::CancelConnect() {
  ReconnectSeries::Remove(host_.Id);
  countdown_.Stop();
  *ended_ = true;
  Base::App::Log("RDP connect cancelled " + host_.Title());
  Notify(Lang::TrFormat("{0} 연결을 취소했습니다", host_.Title()), 4500);
  CloseRequested();
}

void RdpView::ShowWakeWait(bool waiting) {
  if (waiting) {
    beforeWake_ = card_->Message();
    card_->Show(Lang::TrFormat("{0}이(가) 깨어나기를 기다리는 중…", host_.Title()), true);
  } else {
    card_->Show(beforeWake_, true);
  }
  card_->AddButton(Lang::Tr("취소"), [this] { CancelConnect(); });
}

void RdpView::Notify(const std::string& text, int durationMs, bool warning) {
  UI::MainWindow* main = dynamic_cast<UI::MainWindow*>(window());
  if (!main)
    for (QWidget* w : QApplication::topLevelWidgets())
      if ((main = dynamic_cast<UI::MainWindow*>(w))) break;
  if (main) main->Notify(Q(text), QString(QChar(warning ? 0x26A0 : 0x2139)), std::nullopt, durationMs);
}

void RdpView::EndWithMessage(const std::string& message) {
  if (closing_) return;
  closing_ = true;
  *ended_ = true;
  ReleaseKeyCapture();
  macros_->StopAll();
  target_->session_ = false;
  rail_.reset();  // RemoteApp hook
  surface_->Free();
  live_ = false;
  SetStatus(Status::Closed);
  card_->Show(message, false);
  card_->AddButton(Lang::Tr("다시 연결"), [this] { Reopen(false); }, true);
  card_->AddButton(Lang::Tr("닫기"), [this] { CloseRequested(); });
  card_->Reveal();
  surface_->hide();
}

void RdpView::Close() {
  if (closing_ && !surface_->HasSession()) return;
  closing_ = true;
  *ended_ = true;
  ReleaseKeyCapture();
  std::erase(FreeRdpSurface::Broadcast, surface_);
  resize_.Stop(), firstPicture_.Stop(), countdown_.Stop(), interruption_.Stop(), typing_.Stop();
  dropHide_.Stop(), dropPaste_.Stop();
  macros_->StopAll();
  target_->session_ = false;
  rail_.reset();  // RemoteApp hook: its windows close with the view
  surface_->Free();
}

// ---- The split view's common size ----

std::pair<int32_t, int32_t> RdpView::WantedPaneSize() const { return sizing_->WantedSize(); }

void RdpView::SetPaneSize(std::optional<std::pair<int32_t, int32_t>> size) {
  auto& shared = FreeRdpSurface::Broadcast;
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
  if (!IsLive() || w <= 0 || h <= 0) return false;
  sizing_->FitToDevice(w, h, percent, native, std::move(dirty));
  return true;
}

void RdpView::EndDeviceFit() { sizing_->EndDeviceFit(); }

// ---- Pointer shapes ----

void RdpView::AddPointerShapeHandler(const void* owner, std::function<void(const PointerShape&)> handler) {
  pointerHandlers_[owner] = std::move(handler);
}

void RdpView::RemovePointerShapeHandler(const void* owner) { pointerHandlers_.erase(owner); }

// ---- Connection information ----

RdpInfo::Reading RdpView::Reading() const {
  RdpInfo::Reading r{host_, route_};
  r.stats = surface_->ReadStats();
  r.frames = surface_->FrameCount();
  r.frame = surface_->FrameSize();
  r.status = status_ == Status::Connecting ? RdpInfo::Phase::Connecting
             : status_ == Status::Connected ? RdpInfo::Phase::Connected
                                            : RdpInfo::Phase::Closed;
  r.connectedSinceMs = connectedSinceMs_;
  r.securityFallback = securityFallbackUsed_;
  r.zoomPercent = ZoomPercent();
  r.audioMode = audioMode_;
  return r;
}

std::optional<std::string> RdpView::RouteBadge() const { return RdpInfo::RouteBadge(Reading()); }

std::string RdpView::StatsText() const { return info_->StatsText(Reading()); }

std::vector<RdpView::InfoSection> RdpView::InfoSections() { return info_->Sections(Reading()); }

void RdpView::ShowInfo(QWidget* owner) {
  RdpInfo::Show(owner ? owner : this, host_.Title(), [this] { return InfoSections(); }, alive_);
}

}  // namespace Pylonar::Rdp
