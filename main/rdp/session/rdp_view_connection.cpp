/*
 * Takes a session view from its pre-checks through connecting, interruptions and reconnects to the
 * card that ends it. Start probes on a worker thread and posts back to the UI thread, where
 * Connect fills in the surface's settings; the On handlers then take the session's events.
 * closing_ marks a view that is ending and givenUp_ a session freed here on purpose, and both make
 * late events stop early. A retry does not happen in place: Reopen raises ReconnectRequested,
 * while the count of attempts is kept in ReconnectSeries under the host's id.
 */
#include "main/rdp/session/rdp_view_connection.h"

#include "main/base/platform_hooks.h"

#include <QDateTime>
#include <QPointer>

#include <filesystem>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/network/reachability.h"
#include "main/network/wake_wait.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/remoteapp/rail_card.h"
#include "main/rdp/remoteapp/rail_view_hook.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/ui/q_text.h"
#include "main/rdp/view_helpers.h"
#include "main/kit/code_prompt.h"
#include "main/kit/modal.h"
#include "platform/clock.h"

namespace Pylonar::Rdp {

using Base::Lang;
using Base::Prefs;

// Shifts the layout so the primary monitor starts at 0,0. With the primary at 1920,0 and another
// at 0,0, the result is 0,0 and -1920,0. Throws when no monitor is primary, which Start catches
// around Connect.
std::vector<FreeRdpSurface::Monitor> RdpViewConnection::FromPrimary(std::vector<FreeRdpSurface::Monitor> monitors) {
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.Primary; });
  if (primary == monitors.end()) throw std::runtime_error("no primary monitor");
  // Copied before the loop, which also moves the primary's own rectangle; reading through the
  // iterator would give zero for the monitors after it.
  const int32_t dx = primary->Rect.X, dy = primary->Rect.Y;
  for (auto& m : monitors) m.Rect.X -= dx, m.Rect.Y -= dy;
  return monitors;
}

// Lists spellings of one folder in the order to try them, without repeats. "/srv/x/" gives
// "/srv/x/", "/srv/x/." and "/srv/x", because the second form equals the first. A lone "/" is not
// stripped to nothing.
std::vector<std::string> RdpViewConnection::DriveArgs(const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
  std::string prefix = std::string("/drive:") + RdpView::SharedFolderName + ",";
  std::vector<std::string> out;
  for (const std::string& form : {folder, bare + "/", bare + "/.", bare})
    if (std::find(out.begin(), out.end(), prefix + form) == out.end()) out.push_back(prefix + form);
  return out;
}

// Ids of hosts whose H.264 failed. The set is static, so it outlives the connection that filled it
// and the reopened one sees it.
std::set<std::string>& RdpViewConnection::AvcOff() {
  static std::set<std::string> hosts;
  return hosts;
}

RdpViewConnection::RdpViewConnection(RdpView& view, Parts parts)
    : v_(view), p_(std::move(parts)), host_(p_.host), startMs_(Sys::TickMs()) {}

RdpViewConnection::~RdpViewConnection() = default;

void RdpViewConnection::StartOnce() {
  if (started_) return;
  started_ = true;
  Start();
}

// Returns false when the end has already begun, here or in EndWith, and the surface holds no
// session any more; otherwise it cleans up and returns true.
bool RdpViewConnection::Close() {
  if (closing_ && !v_.Surface()->HasSession()) return false;
  // closing_ is for the handlers on the UI thread. ended_, set next, is the atomic that Start's
  // worker reads while it waits for a host to wake.
  closing_ = true;
  *ended_ = true;
  firstPicture_.Stop(), countdown_.Stop(), interruption_.Stop(), routeWatch_.Stop();
  rail_.reset();  // RemoteApp hook: its windows close with the view
  return true;
}

// Ends the session but leaves the view open with a card that says why. closing_ is set before the
// surface is freed, so an OnDisconnected that follows stops at its own check and leaves this card
// alone.
void RdpViewConnection::EndWith(const std::string& message) {
  if (closing_) return;
  closing_ = true;
  *ended_ = true;
  v_.KeyCapture().Release();
  v_.Macros().StopAll();
  p_.macroSession(false);
  rail_.reset();  // RemoteApp hook
  v_.Surface()->Free();
  live_ = false;
  SetStatus(Status::Closed);
  v_.Card().Show(message, false);
  v_.Card().AddButton(Lang::Tr("다시 연결"), [this] { Reopen(false); }, true);
  v_.Card().AddButton(Lang::Tr("닫기"), [this] { v_.CloseRequested(); });
  v_.Card().Reveal();
  v_.Surface()->hide();
}

// Builds the questions shown when the view has no Asker of its own. Both return true only when the
// person accepts the certificate.
CertTrust::Asker RdpViewConnection::DialogAsker() {
  QPointer<RdpView> self(&v_);
  CertTrust::Asker a;
  a.Changed = [self](const std::string& key, const std::string& subject, const std::string& stored,
                     const std::string& fresh) {
    // The view may be gone by the time the question comes; that counts as a refusal.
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

// Works in two halves: a detached thread probes the certificate and the route, then a posted call
// decides on trust and connects. Views of a device skip both probes and the trust decision.
void RdpViewConnection::Start() {
  Base::App::Log("RDP start " + host_.Endpoint());
  // The certificate probe and the route probes block; they run off the UI thread.
  std::weak_ptr<int> alive = alive_;
  QPointer<RdpView> self(&v_);
  Hosts::Host host = host_;
  bool own = v_.Device().has_value();
  std::shared_ptr<std::atomic<bool>> ended = ended_;
  // The thread works on copies and shared pointers, because the view can end while it runs. conn
  // is a bare pointer, used only in the posted calls and only after self shows that the view still
  // exists.
  std::thread([alive, self, conn = this, host, own, ended, relay = p_.relay, reach = p_.reach] {
    // A host woken a moment ago may still be starting: the view waits until it answers (or the
    // view ends) before it probes the certificate, which a sleeping host could not show.
    if (Network::WakeWait::Recent(host.Id) && Network::Reachability::CheckAwake(host, reach) != true) {
      UI::UiTimer::Post([self, conn] {
        if (self && !conn->closing_) conn->ShowWakeWait(true);
      });
      // Blocks this thread until the host answers or the view ends; the lambda is how Close and
      // CancelConnect cut the wait short.
      Network::WakeWait::AwaitUp(host, [alive, ended] { return !alive.lock() || *ended; }, reach).wait();
      if (!alive.lock() || *ended) return;
      UI::UiTimer::Post([self, conn] {
        if (self && !conn->closing_) conn->ShowWakeWait(false);
      });
    }
    std::optional<CertTrust::Seen> seen;
    std::optional<Routes::Route> route;
    // A failed probe does not end the attempt. seen and route stay empty, Decide is told that
    // nothing was seen, and Connect resolves the route itself.
    try {
      if (!own) seen = CertTrust::ProbeHost(host, relay);
      if (!own) route = Routes::Resolve(host, relay);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("RDP pre-check failed: ") + e.what());
    }
    if (!alive.lock()) return;
    UI::UiTimer::Post([self, conn, seen, route] {
      if (!self || conn->closing_) return;
      // Three outcomes: empty means refused and closes the view, true means trusted, and false
      // goes on connecting with preChecked_ left false.
      std::optional<bool> trusted = true;
      if (!self->Device()) {
        CertTrust::Asker asker = self->Asker ? *self->Asker : conn->DialogAsker();
        trusted = CertTrust::Decide(conn->host_, seen, &asker);
      }
      Base::App::Log("RDP certificate pre-check: " + std::string(!trusted ? "refused" : *trusted ? "trusted" : "none"));
      if (!trusted) {
        self->CloseRequested();
        return;
      }
      conn->preChecked_ = *trusted;
      conn->route_ = route;
      // The worker's own try block does not cover this posted call, so failures such as a missing
      // primary monitor are turned into an end card here.
      try {
        conn->Connect();
      } catch (const std::exception& e) {
        Base::App::Log(std::string("RDP connect failed: ") + e.what());
        conn->EndBeforeStart(Lang::Tr("연결을 시작하지 못했습니다: ") + e.what());
      }
    });
  }).detach();
}

// Puts settings, arguments, shared folder, certificate pins and monitors on the surface before its
// Connect is called. The steps that can fail without ending the attempt only write to the log.
void RdpViewConnection::Connect() {
  auto size = v_.Sizing().DesktopSize();
  const PhoneRelay& relay = p_.relay;
  // A device's route depends on the desktop size and zoom, so it is built here and not in Start.
  if (v_.Device()) route_ = Routes::ForPeer(relay, *v_.Device(), size.first, size.second, v_.ZoomPercent());
  // For a saved host this is the second try, after a pre-check that found no route.
  if (!route_) route_ = v_.Device() ? std::nullopt : std::optional(Routes::Resolve(host_, relay));
  if (!route_) {
    EndBeforeStart(Lang::TrFormat("{0}에 닿을 수 없습니다.", v_.Device() ? v_.Device()->Name : host_.Title()));
    return;
  }
  if (status_ == Status::Connecting) {
    v_.Card().Show(route_->StepText(), true);
    v_.Card().SetStep(1);
  }
  auto set = [this](const char* name, const std::string& value) { v_.Surface()->Set(name, value); };
  set("ServerHostname", route_->Address);
  set("ServerPort", std::to_string(route_->Port));
  set("Username", host_.User);
  bool qualified = host_.User.find('\\') != std::string::npos || host_.User.find('@') != std::string::npos;
  if (!host_.Domain.empty() && !qualified) set("Domain", host_.Domain);
  // An override wins even when it is empty, and then no password is set at all.
  std::string password = p_.passwordOverride ? *p_.passwordOverride : host_.Password;
  if (!password.empty()) set("Password", password);
  set("DesktopWidth", std::to_string(size.first));
  set("DesktopHeight", std::to_string(size.second));
  set("DesktopScaleFactor", std::to_string(v_.ZoomPercent()));
  // Remembers whether the older security settings are in use: OnConnected then keeps them for the
  // host, and OnDisconnected does not offer them again.
  securityFallbackUsed_ = !v_.Device() && SecurityFallback::Apply(host_.Id, [this](const std::string& n, const std::string& v) {
    return v_.Surface()->Set(n, v);
  });
  // The network's cost is asked at most once for this connect: the source may ask over the bus.
  std::optional<bool> meteredNow;
  auto metered = [&] {
    if (!meteredNow) meteredNow = Metered();
    return *meteredNow;
  };
  std::string graphics = Prefs::GetString(RdpView::GraphicsKey, "auto");
  // "always" turns H.264 on and "auto" does so only on a metered network, but a host listed in
  // AvcOff gets it in neither case.
  avcOn_ = (graphics == "always" || (graphics == "auto" && metered())) && !AvcOff().count(host_.Id);
  if (graphics == "auto") Base::App::Log(std::string("RDP H.264 ") + (avcOn_ ? "on (metered)" : "off"));
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  set("GfxH264", flag(avcOn_));
  set("GfxAVC444", flag(avcOn_));
  // A lean session: what only dresses the remote desktop stays off a slow or metered network.
  const std::string lean = Prefs::RdpTextOption();
  const bool leanOn = lean == RdpView::LeanAlways || (lean == RdpView::LeanMetered && metered());
  Base::App::Log("RDP lean session " + std::string(leanOn ? "on" : "off") + " (" + lean + ")");
  if (leanOn)
    for (const char* name : {"DisableWallpaper", "DisableFullWindowDrag", "DisableMenuAnims", "DisableThemes"}) set(name, "true");
  if (leanOn) set("AllowFontSmoothing", "false");
  set("AutoReconnectionEnabled", flag(Prefs::GetBool(RdpView::AutoReconnectKey, true)));
  // The host's own choice comes first, then the general preference, then on.
  bool clip = host_.GetBagBool(Hosts::Host::RdpOverrideAKey).value_or(Prefs::GetBool(RdpView::ClipboardKey, true));
  set("RedirectClipboard", flag(clip));
  v_.Surface()->ClipboardOn = clip;
  if (!host_.Gateway.empty()) {
    set("GatewayEnabled", "true");
    set("GatewayHostname", host_.Gateway);
    set("GatewayPort", std::to_string(host_.GatewayPort));
    // Without a gateway user, the gateway gets the session's own credentials.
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
  rail_ = RailViewHook::For(v_.Surface(), host_, args, [this](const std::string& m) { ShowEnd(m, ""); },
                            [self = QPointer<RdpView>(&v_)] { if (self) self->CloseRequested(); },
                            [this](const std::string& text, int32_t ms) { v_.Notify(text, ms); });
  if (rail_) rail_->Card(&v_, [this] { v_.CloseRequested(); });
  // The whole list is tried first, then each argument alone, so one refused argument does not cost
  // the others. The two H.264 settings are written again afterwards, so avcOn_ stands whatever the
  // arguments changed; OnDisconnected relies on it.
  if (!args.empty() && !v_.Surface()->ApplyArgs(args))
    for (const auto& a : args)
      if (!v_.Surface()->ApplyArgs({a})) Base::App::Log("RDP argument refused: " + a);
  set("GfxH264", flag(avcOn_));
  set("GfxAVC444", flag(avcOn_));
  ShareFolder();
  if (!v_.Device()) {
    // Keyed by the route's address and port, the same pair given to the surface as its server,
    // which need not be the host's own address.
    std::string key = CertTrust::Key(route_->Address, route_->Port);
    if (auto pin = CertTrust::Get(key))
      if (!v_.Surface()->ExpectCertificate(route_->Address, route_->Port, *pin)) Base::App::Log("RDP pin refused " + key);
  }
  // The gateway is a separate endpoint, so it has its own stored pin.
  if (!host_.Gateway.empty())
    if (auto pin = CertTrust::Get(CertTrust::Key(host_.Gateway, host_.GatewayPort)))
      v_.Surface()->ExpectCertificate(host_.Gateway, host_.GatewayPort, *pin);
  Base::App::Log("RDP connecting to " + route_->Address + ":" + std::to_string(route_->Port));
  if (!v_.Monitors.empty()) {
    auto list = FromPrimary(v_.Monitors);
    // When the surface refuses the layout, the connection goes on with multiMonitor_ false.
    multiMonitor_ = v_.Surface()->SetMonitors(list) == 1;
    Base::App::Log("RDP monitors " + std::to_string(list.size()) + (multiMonitor_ ? "" : " refused"));
  }
  if (v_.Surface()->Connect() != 1) {
    EndBeforeStart(Lang::Tr("연결을 시작하지 못했습니다."));
    return;
  }
  // Reached only once the connection has started; the paths that end it report false.
  p_.macroSession(true);
}

// Chooses sound and microphone by what this PC has. "local" without an output device becomes
// "remote", which leaves the sound on the server, and a value that is neither turns the sound off.
std::vector<std::string> RdpViewConnection::ConnectArgs() {
  audioMode_ = host_.ResolveText(Prefs::GetString(RdpView::AudioKey, "local"));
  if (audioMode_ == "local" && !LocalSound::HasOutput()) {
    Base::App::Log("RDP sound: no output device here; the server keeps the sound");
    audioMode_ = "remote";
  }
  std::vector<std::string> args;
  if (audioMode_ == "local") args.push_back("/sound:sys:pulse");
  else if (audioMode_ == "remote") args.push_back("/audio-mode:1");
  else args.push_back("/audio-mode:2");
  // The host's setting overrides the preference, which is off by default. A missing input device
  // only drops the argument, so the session still starts.
  if (host_.GetBagBool(RdpView::MicrophoneKey).value_or(Prefs::GetBool(RdpView::MicrophoneKey, false))) {
    if (LocalSound::HasInput()) args.push_back("/microphone:sys:pulse");
    else Base::App::Log("RDP microphone: no input device here");
  }
  return args;
}

void RdpViewConnection::ShareFolder() {
  std::string folder = Prefs::GetString(RdpView::SharedFolderKey, "");
  // Comparing with false matters: a host without a choice of its own shares the folder, and only
  // an explicit no stops it.
  if (folder.empty() || host_.GetBagBool(Hosts::Host::RdpOverrideBKey) == false) return;
  std::error_code ec;
  // A failure here is logged and the folder is still offered.
  std::filesystem::create_directories(folder, ec);
  if (ec) Base::App::Log("RDP shared folder not created: " + folder + " (" + ec.message() + ")");
  // Stops at the first spelling the surface accepts, so the folder is shared once.
  for (const std::string& arg : DriveArgs(folder))
    if (v_.Surface()->ApplyArgs({arg})) {
      Base::App::Log("RDP shared folder " + arg.substr(arg.find(',') + 1));
      return;
    }
  Base::App::Log("RDP shared folder refused: " + folder);
}

// Marks the session live, though not yet proven: until a picture arrives, waitingFirstPicture_
// makes a drop count as a refused log-on.
void RdpViewConnection::OnConnected() {
  if (givenUp_) return;
  Base::App::Log("RDP connected " + host_.Endpoint());
  // The program's vault learns the PC a relayed session went through (the VNC view does the same).
  Routes::RememberVia(Base::Platform::Vault(), host_, route_);
  // The baseline that WatchRoute compares with after an interruption.
  routes_.Store(LocalAddresses());
  // The series of automatic reconnects goes on: a connection is not yet a session that is up
  // (a server that refuses the login connects and drops again before any picture).
  connectedSinceMs_ = Sys::UnixMs();
  if (securityFallbackUsed_) SecurityFallback::Keep(host_.Id);
  ReportUse(true, "");
  SetStatus(Status::Connected);
  live_ = true;
  // A RemoteApp session has no desktop picture to wait for, so it returns before the first-picture
  // watch and counts as up right away.
  if (rail_) {  // RemoteApp hook: the card of the program's windows instead of the desktop
    rail_->Connected();
    v_.Card().Hide();
    rail_->Card(&v_, {})->show();
    rail_->Card(&v_, {})->raise();
    return;
  }
  v_.Card().SetStep(2);
  waitingFirstPicture_ = true;
  v_.Sizing().Resize(false);
  firstPictureStart_ = Sys::TickMs();
  // The frame count at this moment; only a frame beyond it counts as the first picture.
  firstPictureFrames_ = v_.Surface()->FrameCount();
  firstPicture_.Start(RdpView::FirstPictureTickMs, RdpView::FirstPictureTickMs, [this] { FirstPictureTick(); });
}

// Walks through stages while no picture comes: silence for 3 seconds, then a waiting text, from 20
// seconds advice with a reconnect button, and at 60 seconds the surface is shown anyway with the
// text as a notice. The timer runs until a picture arrives or the status changes.
void RdpViewConnection::FirstPictureTick() {
  int64_t waited = Sys::TickMs() - firstPictureStart_;
  bool arrived = v_.Surface()->FrameCount() > firstPictureFrames_ && !v_.Surface()->Frame().isNull();
  if (arrived || status_ != Status::Connected) {
    firstPicture_.Stop();
    v_.Card().HideNotice();
    if (arrived && waitingFirstPicture_) {
      if (waited >= 3000) Base::App::Log("RDP first picture after " + std::to_string(waited / 1000) + " s");
      ShowSurface();
    }
    return;
  }
  std::string text = waited >= 20000 ? Lang::Tr("화면이 오래 오지 않습니다. 다시 연결해 보세요.")
                     : waited >= 3000 ? Lang::Tr("원격 화면을 기다리는 중…") : "";
  if (waitingFirstPicture_ && waited < 60000) {
    // Runs on each tick, so the text and the button are set only when they are not there yet.
    // Retext keeps the row, where Show would clear the button.
    if (!text.empty() && text != v_.Card().Message()) v_.Card().Retext(text);
    if (waited >= 20000 && !v_.Card().HasButton(Lang::Tr("다시 연결"))) {
      v_.Card().AddButton(Lang::Tr("다시 연결"), [this] { Reopen(false); }, true);
    }
    return;
  }
  // ShowSurface clears waitingFirstPicture_, so after 60 seconds a drop is treated as the loss of
  // a running session, not as a refused log-on.
  if (waitingFirstPicture_) ShowSurface();
  if (!text.empty()) v_.Card().ShowNotice(text);
}

void RdpViewConnection::ShowSurface() {
  waitingFirstPicture_ = false;
  v_.Card().Hide();
  v_.Surface()->show();
  v_.Surface()->setFocus();
}

// Follows the library's own attempts to resume. Too many drops, too long a wait or a move to
// another network ends them through ConnectionLost, which may begin a reconnect series instead.
void RdpViewConnection::OnInterrupted(bool interrupted) {
  if (closing_ || givenUp_) return;
  Base::App::Log(std::string("RDP interrupted: ") + (interrupted ? "yes" : "resumed"));
  interruption_.Stop();
  if (interrupted && status_ == Status::Connected && waitingFirstPicture_) {
    // The library resumes a connection the server dropped straight after the log-on; one that
    // never showed its desktop had its log-on refused and is not lost: it ends here.
    RefusedBeforePicture();
    return;
  }
  if (interrupted) {
    const int64_t now = Sys::TickMs();
    // A sliding window: older drops are forgotten, and the current one is counted before the
    // comparison. Exactly MaxInterruptions drops are still tolerated; one more gives up.
    std::erase_if(interruptions_, [now](int64_t at) { return now - at > RdpView::InterruptionWindowMs; });
    interruptions_.push_back(now);
    if (int32_t(interruptions_.size()) > RdpView::MaxInterruptions) {
      ConnectionLost("RDP interrupted " + std::to_string(interruptions_.size()) + " times within a minute",
                     Lang::Tr("연결이 자꾸 끊겨 다시 잇기를 멈췄습니다."));
      return;
    }
    v_.Card().Reveal();
    v_.Card().Show(Lang::Tr("연결이 끊겨 다시 잇는 중…"), true);
    v_.Card().AddButton(Lang::Tr("닫기"), [this] { v_.CloseRequested(); });
    // Each interruption gets the full limit, because the earlier timer was stopped above.
    interruption_.Start(RdpView::InterruptionLimitMs, 0, [this] {
      ConnectionLost("RDP interruption limit", Lang::TrFormat("{0}초 동안 다시 잇지 못했습니다.", RdpView::InterruptionLimitMs / 1000));
    });
    if (route_ && route_->Kind == Routes::Kind::Lan) {
      interruptedAtMs_ = now;
      routeWatch_.Start(RdpView::RouteWatchMs, RdpView::RouteWatchMs, [this] { WatchRoute(); });
    }
  } else {
    routeWatch_.Stop();
    // Back in touch, so the present addresses become the new baseline for the next drop.
    routes_.Store(LocalAddresses());
  }
  if (!interrupted && status_ == Status::Connected) {
    v_.Card().Hide();
    v_.Surface()->show();
  }
}

// Handles a certificate met during the connection itself. A changed one is put aside for
// OnDisconnected; an unknown one is asked about while the session runs.
void RdpViewConnection::OnCertificate(const std::string& host, int32_t port, const std::string& fingerprint,
                            const std::string& subject, FreeRdpSurface::CertKind kind) {
  Base::App::Log("RDP certificate " + host + ":" + std::to_string(port) + " kind " +
                 std::to_string(static_cast<int>(kind)));
  if (v_.Device()) return;
  std::string key = CertTrust::Key(host, port);
  auto stored = CertTrust::Get(key);
  if (kind == FreeRdpSurface::CertKind::Changed) {
    pendingCert_ = PendingCert{key, subject, stored.value_or(""), fingerprint};
    return;
  }
  // Only a 64-character fingerprint, the length of a SHA-256 in hex, that differs from the stored
  // one leads to a question.
  if (fingerprint.size() != 64 || (stored && *stored == fingerprint)) return;
  // A certificate the pre-check did not see (a gateway, a failed probe) is stored only when
  // the person accepts it; refusing ends the session.
  QPointer<RdpView> self(&v_);
  UI::UiTimer::Post([self, conn = this, key, subject, fingerprint] {
    if (!self || conn->closing_) return;
    CertTrust::Asker asker = self->Asker ? *self->Asker : conn->DialogAsker();
    // An asker without a New handler counts as a refusal.
    if (asker.New && asker.New(conn->host_.Title() + " (" + key + ")", subject, CertTrust::Whole(fingerprint))) {
      CertTrust::Set(key, fingerprint);
    } else {
      self->EndWithMessage(Lang::Tr("인증서를 믿지 않아 연결을 끝냈습니다."));
    }
  });
}

// Sorts out why a session ended, in an order that matters: an end already under way, a changed
// certificate, failed H.264, then the error's class. Only what is left at the bottom may be
// reconnected automatically.
void RdpViewConnection::OnDisconnected(uint32_t code, const std::string& text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  Base::App::Log(std::string("RDP ended ") + hex + " " + text);
  interruption_.Stop();
  routeWatch_.Stop();
  // Done before the early returns, so keys and macros are let go even when this object ended the
  // session itself.
  p_.macroSession(false);
  v_.KeyCapture().Release();
  if (closing_ || givenUp_) return;
  if (rail_ && rail_->EndedByLogOff()) return;  // RemoteApp hook: the expected end after log-off
  bool wasConnected = status_ == Status::Connected;
  // Up: connected and showing the desktop (or a RemoteApp's windows). A drop before that is a
  // failed start, never reconnected on its own.
  const bool wasUp = wasConnected && !waitingFirstPicture_;
  const bool beforePicture = wasConnected && !wasUp;
  if (wasUp) ForgetStableSeries();
  live_ = false;
  SetStatus(Status::Closed);
  firstPicture_.Stop();
  v_.Card().HideNotice();
  if (pendingCert_) {
    // Copied and cleared before asking, so one changed certificate leads to one question.
    PendingCert q = *pendingCert_;
    pendingCert_.reset();
    CertTrust::Asker asker = v_.Asker ? *v_.Asker : DialogAsker();
    if (asker.Changed && asker.Changed(q.Key, q.Subject, q.Stored, q.New)) {
      CertTrust::Set(q.Key, q.New);
      Reopen(false);
    } else {
      v_.CloseRequested();
    }
    return;
  }
  if (code == 0x20003 && avcOn_) {
    Base::App::Log("RDP H.264 failed; again without it");
    // With the host in the set, the next Connect leaves avcOn_ false, so this branch cannot repeat
    // itself.
    AvcOff().insert(host_.Id);
    Reopen(true);
    return;
  }
  Classified c = RdpErrors::ErrorText(code, wasUp, !host_.Gateway.empty());
  // A server that drops the connection between the log-on and the first picture refused the
  // log-on (a PAM or account check after the credentials): the person may give another password.
  if (beforePicture && (code == 0 || c.Kind == ErrorKind::None || c.Kind == ErrorKind::Transient ||
                        c.Kind == ErrorKind::Network)) {
    c = {true, RdpErrors::RefusedLogonMessage(), ErrorKind::Logon};
  } else if (code == 0) {
    // Code 0 means different things by moment: before the first picture it was turned into a
    // refused log-on above, while here it is an ordinary end that also closes the reconnect
    // series.
    errorKind_ = ErrorKind::None;
    ReconnectSeries::Remove(host_.Id);
    ShowEnd(Lang::Tr("원격 세션이 끝났습니다."), "");
    return;
  }
  // Set before ShowEnd, which reads it to choose the message and buttons.
  errorKind_ = c.Kind;
  ReportUse(false, c.Known && c.Kind != ErrorKind::None ? RdpErrors::KindText(c.Kind) : "Unknown");
  std::string detail = code ? RdpErrors::Detail(text, code) : "";
  if (ScheduleReconnect(c, wasUp, c.Message, detail)) return;
  // ShowEnd clears the row, so the extra button below has to be added after it.
  ShowEnd(c.Message, detail);
  // A failed security negotiation may be retried with the older security settings, but only
  // when the person asks for it: a machine in between could otherwise force the downgrade.
  if (c.Kind == ErrorKind::Security && !wasConnected && !v_.Device() && !securityFallbackUsed_)
    v_.Card().AddButton(Lang::Tr("이전 보안 방식으로 다시 연결"), [this] {
      if (SecurityFallback::Mark(host_.Id, securityFallbackUsed_)) Reopen(false);
    });
}

// Returns true when a countdown now owns the card, and false when the caller has to show the end
// itself.
bool RdpViewConnection::ScheduleReconnect(const Classified& error, bool wasConnected, const std::string& message,
                                const std::string& detail) {
  auto series = ReconnectSeries::Get(host_.Id);
  // A failed start alone begins no series, but it continues one already running: if a working
  // session drops and the first retry cannot connect, a further retry may follow.
  bool stop = !Prefs::GetBool(RdpView::AutoReconnectKey, true) || closing_ || !RdpErrors::Retryable(error) ||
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
  // Holds its own copies of the deadline and texts, because it runs on the timer after this call
  // has returned.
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
    // Rounds up, so 4200 ms left reads as 5 seconds and the last moment as 1, not 0.
    int64_t secs = std::max<int64_t>(1, (left + 999) / 1000);
    v_.Card().Line(message + "\n" + Lang::TrFormat("{0}초 뒤에 다시 연결합니다 ({1}번째 시도)", secs, attempt));
  };
  v_.Card().Show(message, true);
  v_.Card().AddButton(Lang::Tr("지금 다시 연결"), [this] {
    countdown_.Stop();
    Reopen(false);
  }, true);
  v_.Card().AddButton(Lang::Tr("취소"), [this, message, detail] {
    countdown_.Stop();
    ReconnectSeries::Remove(host_.Id);
    ShowEnd(message, detail);
  });
  // Called once by hand so the seconds appear before the timer's first tick.
  tick();
  countdown_.Start(RdpView::CountdownTickMs, RdpView::CountdownTickMs, tick);
  return true;
}

// Ends a session that dropped after the log-on without a picture. It removes the reconnect series,
// so the same credentials are not tried again automatically, and the Logon kind lets ShowEnd offer
// a password prompt.
void RdpViewConnection::RefusedBeforePicture() {
  Base::App::Log("RDP dropped after the log-on, before the first picture: log-on refused");
  // Set before the surface is freed, so events arriving afterwards do not replace the end card.
  givenUp_ = true;
  live_ = false;
  firstPicture_.Stop();
  v_.Card().HideNotice();
  v_.KeyCapture().Release();
  p_.macroSession(false);
  v_.Surface()->Free();  // no more of the library's own attempts
  SetStatus(Status::Closed);
  ReconnectSeries::Remove(host_.Id);
  errorKind_ = ErrorKind::Logon;
  ReportUse(false, RdpErrors::KindText(ErrorKind::Logon));
  ShowEnd(RdpErrors::RefusedLogonMessage(), "");
}

void RdpViewConnection::ForgetStableSeries() {
  // A session that stayed up for StableMs earns a fresh count of attempts. A shorter one keeps the
  // old count, so a host that connects and drops repeatedly still runs through its series. Both
  // times must come from UnixMs, and 0 means it has not connected.
  if (connectedSinceMs_ > 0 && Sys::UnixMs() - connectedSinceMs_ >= RdpView::StableMs) ReconnectSeries::Remove(host_.Id);
}

std::string RdpViewConnection::LocalAddresses() const {
  return p_.localAddresses ? p_.localAddresses() : RouteWatch::Snapshot();
}

// A drop over the local network that comes with other local addresses of this PC is a move to
// another network, where the route's address means nothing: the wait ends at once.
void RdpViewConnection::WatchRoute() {
  // Addresses are not compared until RouteSettleMs has passed since the drop.
  if (Sys::TickMs() - interruptedAtMs_ < RdpView::RouteSettleMs) return;
  if (!routes_.Changed(RouteKind::Lan, LocalAddresses())) return;
  routeWatch_.Stop();
  ConnectionLost("RDP route changed: this PC left the network of " + route_->Address,
                 Lang::TrFormat("이 PC가 {0}의 네트워크를 떠났습니다.", route_->Address));
}

// The common exit for the interruption count, the time limit and a changed route. It frees the
// session and tries to start a reconnect countdown, falling back to the end card.
void RdpViewConnection::ConnectionLost(const std::string& log, const std::string& detail) {
  interruption_.Stop();
  routeWatch_.Stop();
  if (closing_ || givenUp_) return;
  Base::App::Log(log);
  // Before ScheduleReconnect, so a stable session's next attempt is counted from the start.
  if (status_ == Status::Connected && !waitingFirstPicture_) ForgetStableSeries();
  givenUp_ = true;
  live_ = false;
  v_.KeyCapture().Release();
  v_.Surface()->Free();  // the library's own attempts end with this connection
  SetStatus(Status::Closed);
  if (!ScheduleReconnect({}, true, RdpErrors::LostMessage(), detail)) ShowEnd(RdpErrors::LostMessage(), "");
}

// A connection that never started ends the view as well: the tab shows it ended, not connecting.
void RdpViewConnection::EndBeforeStart(const std::string& message) {
  p_.macroSession(false);
  live_ = false;
  SetStatus(Status::Closed);
  ShowEnd(message, "");
}

// Shows the final card for the message. The button row depends on errorKind_, so callers that know
// the kind set it first.
void RdpViewConnection::ShowEnd(const std::string& messageIn, const std::string& detail) {
  std::string message = messageIn;
  // When the address is this PC itself, the message names the address and port that gave no
  // answer.
  if (errorKind_ == ErrorKind::Network && RdpErrors::NamesThisPc(host_.Address))
    message = Lang::TrFormat("이 PC의 {0}:{1}에서 응답이 없습니다.", host_.Address, host_.Port);
  v_.Card().Reveal();
  v_.Surface()->hide();
  if (rail_) rail_->Card(&v_, {})->hide();
  // Show empties the button row, so it comes before the buttons are added.
  v_.Card().Show(message, false);
  v_.Card().AddButton(Lang::Tr("다시 연결"), [this] { Reopen(false); }, true);
  // The password button appears only for a log-on problem and only when somebody listens for the
  // new password. A cancelled or empty prompt changes nothing.
  if ((errorKind_ == ErrorKind::Credentials || errorKind_ == ErrorKind::Logon) && v_.NewCredentialsRequested.num_slots()) {
    v_.Card().AddButton(Lang::Tr("암호 입력"), [this] {
      std::string label = host_.User.empty() ? host_.Address : host_.User + " @ " + host_.Address;
      auto typed = UI::Dialogs::Prompt(&v_, Q(Lang::TrFormat("{0}의 암호", host_.Title())), Q(label), {},
                                       Q(Lang::Tr("확인")), true);
      if (typed && !typed->isEmpty()) v_.NewCredentialsRequested(typed->toStdString());
    });
  }
  v_.Card().AddButton(Lang::Tr("닫기"), [this] { v_.CloseRequested(); });
  if (auto hint = RdpErrors::Hint(errorKind_, host_))
    v_.Card().AddButton(Lang::Tr("도움말"), [this, h = *hint] { v_.Card().ToggleDetails(Q(h)); });
  if (!detail.empty())
    v_.Card().AddButton(Lang::Tr("자세히"), [this, detail] {
      v_.Card().ToggleDetails(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") + "\n" + Q(detail));
    });
}

void RdpViewConnection::SetStatus(Status s) {
  // State and time are stored before the signal, so listeners read the new values.
  status_ = s;
  stateChangeMs_ = Sys::TickMs();
  v_.StatusChanged();
}

void RdpViewConnection::ReportUse(bool success, const std::string& kind) {
  // One report per connection object: after a successful connect, a later drop is not counted as a
  // failure.
  if (usageReported_) return;
  usageReported_ = true;
  std::string network;
  // A Link route is "relay", a private address "Lan", anything else "internet". Without a route
  // the host's own address decides.
  if (route_ && route_->Kind == Routes::Kind::Link) network = "relay";
  else if (Routes::IsPrivate(route_ ? route_->Address : host_.Address)) network = "Lan";
  else network = "internet";
  // An error in the counter must not disturb the session, so it is swallowed.
  try {
    if (const auto& count = p_.countUse)
      count("RDP", success, (Sys::TickMs() - startMs_) / 1000, network, kind);
  } catch (...) {
  }
}

void RdpViewConnection::Reopen(bool automatic) {
  // Stored before the signal, so its listeners can tell a timed retry from a pressed button.
  autoReopen_ = automatic;
  v_.ReconnectRequested();
}

// Gives up during the wake wait: ended_ releases the waiting thread, and removing the series
// leaves no attempt behind.
void RdpViewConnection::CancelConnect() {
  ReconnectSeries::Remove(host_.Id);
  countdown_.Stop();
  *ended_ = true;
  Base::App::Log("RDP connect cancelled " + host_.Title());
  v_.Notify(Lang::TrFormat("{0} 연결을 취소했습니다", host_.Title()), 4500);
  v_.CloseRequested();
}

void RdpViewConnection::ShowWakeWait(bool waiting) {
  if (waiting) {
    // Saved so the call with false can put back the message that stood before the wait.
    beforeWake_ = v_.Card().Message();
    v_.Card().Show(Lang::TrFormat("{0}이(가) 깨어나기를 기다리는 중…", host_.Title()), true);
  } else {
    v_.Card().Show(beforeWake_, true);
  }
  // Show cleared the row in either branch, so the cancel button is added again for both.
  v_.Card().AddButton(Lang::Tr("취소"), [this] { CancelConnect(); });
}

}  // namespace Pylonar::Rdp
