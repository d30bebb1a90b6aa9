#include "main/app/program/webremote_wiring.h"

#include <mutex>
#include <stdexcept>

#include "main/app/program/boot.h"
#include "main/app/program/session_views.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/cloud/hub/hub_calls.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/phone/link/phone_service.h"
#include "main/serve/input/local_input.h"
#include "main/serve/input/owner_keys.h"
#include "main/serve/input/point_overlay.h"
#include "main/serve/input/viewer_input.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/support/support.h"
#include "main/service_link/console_guard.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_service.h"
#include "main/service_link/secure_source.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/tools/tools.h"
#include "main/ui/webbar/web_remote_bar.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/gateway/web_gateway.h"
#include "main/webremote/screens/screens.h"

namespace Pylonar {

namespace {

using Base::Lang;
using Json = nlohmann::json;

constexpr const char* WebGlyph = "\u25C9";

class ProgramWebCloud final : public Web::WebCloud {
 public:
  explicit ProgramWebCloud(Cloud::CloudLink& link) : link_(link) {}
  Check WebCheck(const std::string& originId, const std::string& sessionId) override {
    const auto r = Cloud::HubCalls::WebCheck(link_.Acct(), originId, sessionId);
    return Check{r.flagA, r.flagB, r.flagC, r.textB, r.textA};
  }
  Json RelayIceWeb(const std::string&) override { return Cloud::HubCalls::RelayIceWeb(link_.Acct(), 0); }
  void WebEnd(const std::string& sessionId, const std::string& reason) override {
    Cloud::HubCalls::WebEnd(link_.Acct(), sessionId, reason);
  }
  void PutNote(const std::string& key, const Json& note) override { link_.PutNote(key, note); }

 private:
  Cloud::CloudLink& link_;
};

// The secure desktop's frames over the service's Secure socket.
class ServiceFeed final : public Web::SecureFeed {
 public:
  explicit ServiceFeed(std::shared_ptr<ServiceLink::SecureSource> s) : s_(std::move(s)) {}
  std::pair<int32_t, int32_t> FrameSize() override { return s_->FrameSize(); }
  void Pump(const std::function<void(const uint8_t*, int32_t, int32_t)>& push, int32_t fps) override {
    s_->PumpFrames(push, fps);
  }
  void StopFrames() override { s_->StopFrames(); }
  void Dispose() override { s_->Dispose(); }
  std::shared_ptr<Companion::SecureRoute> Input() override { return route_; }
  void ReleaseModifiers() override { s_->ReleaseModifiers(); }

 private:
  std::shared_ptr<ServiceLink::SecureSource> s_;
  std::shared_ptr<Companion::SecureRoute> route_ = Companion::MakeBorrowedRoute(s_);
};

// The service as browser sessions use it: its usability, the secure desktop and console moves.
class ProgramDeskService final : public Web::DeskService {
 public:
  // `guardShown` marks the floating bar while the console guard `guard` runs.
  ProgramDeskService(std::function<void(bool)> guardShown, std::shared_ptr<ServiceLink::ConsoleGuard> guard)
      : guardShown_(std::move(guardShown)), guard_(std::move(guard)) {}
  bool Usable() override { return ServiceLink::SecureService::IsUsable(); }
  bool SessionDisconnected() override { return ServiceLink::ConsoleSession::IsDisconnected(); }
  int MoveToConsole(std::function<bool()> goOn) override {
    auto source = ServiceLink::SecureSource::Create(std::move(goOn));
    const int answer = source->MoveToConsole();
    source->Dispose();
    return answer;
  }
  void ConsoleTaken() override {
    // The same guard as a linked device's stream: a person at the PC locks it again.
    const bool block = Base::Prefs::GetBool(Companion::LinkStream::GuardBlockSetting, true);
    const bool hide = Base::Prefs::GetBool(Companion::LinkStream::GuardHideSetting, false);
    if (guard_)
      guard_->Begin(block, hide, [] {
        Base::App::Log(std::string("web remote: local input at the console: ") +
                       (ServiceLink::ConsoleSession::Disconnect() ? "locked" : "the lock failed"));
      });
    if (guardShown_) guardShown_(true);
  }
  void ReleaseConsole() override {
    if (guard_) guard_->Stop();
    if (guardShown_) guardShown_(false);
    Base::App::Log(std::string("web remote: the console is given back: ") +
                   (ServiceLink::ConsoleSession::Disconnect() ? "locked" : "the lock failed"));
  }
  std::shared_ptr<Web::SecureFeed> OpenSecureFrames(std::function<bool()> alive) override {
    auto source = ServiceLink::SecureSource::Create(std::move(alive));
    if (!source->StartFrames()) {
      source->Dispose();
      return nullptr;
    }
    return std::make_shared<ServiceFeed>(source);
  }
 private:
  std::function<void(bool)> guardShown_;
  std::shared_ptr<ServiceLink::ConsoleGuard> guard_;
};

// Boot's neighbour: the service answers through the account once it exists, and its session
// ends at quit.
class ProgramWeb final : public Companion::WebRemote {
 public:
  ProgramWeb(WebRemoteAndAccount web, std::function<Cloud::CloudSync*()> cloud, std::shared_ptr<Link::MailboxTakers> mailbox)
      : web_(std::move(web)), cloud_(std::move(cloud)), mailbox_(std::move(mailbox)) {}

  void StartLastUsed() override {
    auto* link = dynamic_cast<Cloud::CloudLink*>(cloud_ ? cloud_() : nullptr);
    web_.account->Use(link);
    if (!link) {
      Base::App::Log("web remote: no account, no browser sessions");
      return;
    }
    mailbox_->webOffers.Set([web = web_.service](const std::string& key, const Json& offer) { web->Offer(offer, key); });
    ended_ = link->WebSessionEnded.connect([web = web_.service](const std::string& id, const std::string& reason) {
      web->CloudSessionEnded(id, reason);
    });
    // Signed out (by the person, or because the account or this PC was removed): no session
    // runs on for a browser or a friend the account no longer vouches for.
    signedOut_ = link->AccountChanged.connect([web = web_.service, link] {
      if (!link->IsSignedIn()) web->EndForSignOut(link->Exits().Removed());
    });
  }
  void EndAll() override {
    mailbox_->webOffers.Set({});
    ended_.disconnect();
    signedOut_.disconnect();
    web_.service->Quit();
    // A clean-up that outlives the wait finds no account to call: the account ends with boot.
    web_.account->Use(nullptr);
  }

 private:
  WebRemoteAndAccount web_;
  std::function<Cloud::CloudSync*()> cloud_;
  std::shared_ptr<Link::MailboxTakers> mailbox_;
  boost::signals2::scoped_connection ended_, signedOut_;
};

}  // namespace

void WebAccount::Use(Cloud::CloudLink* link) {
  std::lock_guard lock(mu_);
  link_ = link;
}

Cloud::CloudLink& WebAccount::Link() {
  std::lock_guard lock(mu_);
  if (!link_) throw std::runtime_error("no account");
  return *link_;
}

WebAccount::Check WebAccount::WebCheck(const std::string& originId, const std::string& sessionId) {
  return MakeProgramWebCloud(Link())->WebCheck(originId, sessionId);
}

Json WebAccount::RelayIceWeb(const std::string& sessionId) { return MakeProgramWebCloud(Link())->RelayIceWeb(sessionId); }

void WebAccount::WebEnd(const std::string& sessionId, const std::string& reason) {
  MakeProgramWebCloud(Link())->WebEnd(sessionId, reason);
}

void WebAccount::PutNote(const std::string& key, const Json& note) { MakeProgramWebCloud(Link())->PutNote(key, note); }

std::string WebAccount::DeviceName() {
  std::lock_guard lock(mu_);
  return link_ ? link_->Acct().Registration().DeviceName() : std::string();
}

std::function<Web::WebGateway::Neighbours()> ProgramGateway(std::shared_ptr<WebAccount> account, Rdp::PhoneRelay relay) {
  // The saved RDP and VNC hosts open as screens that this PC encodes with the media library.
  Web::WebScreen::Maker screens = Web::ScreenMaker(Web::LibraryCoder());
  return [account, screens, relay] {
    Web::WebGateway::Neighbours n;
    auto* vault = Base::Platform::Vault();
    if (vault) {
      n.hosts = [vault] { return vault->Hosts(); };
      n.find = [vault](const std::string& id) { return vault->Find(id); };
      n.put = [vault](const Hosts::Host& host) { vault->Put(host); };
      n.route = [vault, relay](const Hosts::Host& host) { return ProgramRoute(relay, vault, host); };
    }
    n.deviceName = [account] { return account->DeviceName(); };
    n.screens = screens;
    return n;
  };
}

void AddWebGateway(Web::WebRemote::Neighbours& web, std::shared_ptr<WebAccount> account,
                   std::function<std::shared_ptr<UI::Tray>()> tray, Rdp::PhoneRelay relay) {
  // The tray's tip names the gateway's browser and what it has open.
  Web::AddGateway(
      web,
      [tray](const std::string& name, const std::string& status) {
        Base::Platform::RunOnUi([tray, name, status] {
          auto t = tray ? tray() : nullptr;
          if (!t) return;
          const std::string tip = Lang::TrFormat("웹 SSH 게이트웨이 사용 중: {0}", {name});
          t->SetTip(status.empty() ? tip : tip + "\n" + status);
        });
      },
      ProgramGateway(std::move(account), std::move(relay)));
}

WebRemoteAndAccount MakeProgramWebRemote(std::function<std::shared_ptr<UI::Tray>()> tray,
                                    std::function<UI::WebRemoteBar*()> bar, Rdp::PhoneRelay relay,
                                    std::shared_ptr<Companion::Displays::PcDisplays> displays,
                                    std::shared_ptr<ServiceLink::ConsoleGuard> guard) {
  constexpr int DisplayNameMax = 40;
  WebRemoteAndAccount parts;
  parts.account = std::make_shared<WebAccount>();
  // The bar's and the toast's hang-up reach the service made below.
  auto made = std::make_shared<std::weak_ptr<Web::WebRemote>>();
  Web::WebRemote::Neighbours web;
  web.cloud = parts.account;
  auto guardShown = ConsoleGuardMark(bar);
  web.ui = WebRemoteTrayUi(tray, std::move(bar), [made] {
    if (auto service = made->lock()) service->HangupFromBar();
  });
  web.accessRefused = [] { return !Base::Prefs::GetBool(Boot::CompanionAccessKey, true); };
  web.cleanName = [](const std::string& name) { return Companion::Support::CleanText(name, DisplayNameMax); };
  // Desktop sessions show this screen and take the browser's input on the session's display;
  // the desks' parts are made for the first one.
  struct Desks {
    std::once_flag made;
    Web::WebRemote::Neighbours with;
  };
  web.makeDesk = [desks = std::make_shared<Desks>(), account = parts.account, guardShown, guard = std::move(guard),
                  displays = std::move(displays)](Web::WebRemote::Session& s) {
    std::call_once(desks->made, [&] {
      Web::DeskNeighbours desk{Web::LibraryEncoder(), Companion::XLocalInput::ForSession(),
                               [account] { return account->DeviceName(); },
                               std::make_shared<Web::CodecGuard>(Web::CodecGuard::HomeFolder()),
                               std::make_shared<ProgramDeskService>(guardShown, guard)};
      // Friends' keys share this PC's keyboard with the person at it, through one watch.
      desk.ownerKeys = std::make_shared<Companion::OwnerKeys>();
      AddWebGameNeighbours(desk, displays);
      Web::AddBrowserDesk(desks->with, std::move(desk));
    });
    return desks->with.makeDesk(s);
  };
  AddWebGateway(web, parts.account, std::move(tray), std::move(relay));
  parts.service = std::make_shared<Web::WebRemote>(std::move(web));
  *made = parts.service;
  return parts;
}

std::shared_ptr<Web::WebRemote> MakeSupportWebRemote() {
  Web::WebRemote::Neighbours web;
  web.cleanName = [](const std::string& name) { return Companion::Support::CleanText(name, Companion::Support::HelperNameMax); };
  // No game parts and no service: a helper sees the person's desktop, never the secure one.
  Web::DeskNeighbours desk{Web::LibraryEncoder(), Companion::XLocalInput::ForSession(),
                           [] { return Companion::Support::HostName(); },
                           std::make_shared<Web::CodecGuard>(Web::CodecGuard::HomeFolder()), nullptr};
  // A helper who is shown one window presses and types on that window only.
  desk.windowDesk = MakeWebWindowTests();
  // The helper's marks are drawn in a click-through window on this session's display.
  desk.overlay = [] {
    return std::make_unique<Companion::PointOverlay>([] { return Companion::MakeXOverlayWindow(); });
  };
  Web::AddBrowserDesk(web, std::move(desk));
  return std::make_shared<Web::WebRemote>(std::move(web));
}

std::shared_ptr<Web::WebCloud> MakeProgramWebCloud(Cloud::CloudLink& link) {
  return std::make_shared<ProgramWebCloud>(link);
}

std::function<void(bool)> ConsoleGuardMark(std::function<UI::WebRemoteBar*()> bar) {
  return [bar](bool on) {
    UI::UiTimer::Post([bar, on] {
      if (auto* b = bar ? bar() : nullptr) b->SetConsoleGuard(on);
    });
  };
}

Web::WebRemoteUi WebRemoteTrayUi(std::function<std::shared_ptr<UI::Tray>()> tray, std::function<UI::WebRemoteBar*()> bar,
                                 std::function<void()> hangUp) {
  // The closer of the last toast; UI thread only.
  auto closer = std::make_shared<std::function<void()>>();
  auto close = [closer] {
    if (*closer) (*closer)();
    *closer = nullptr;
  };
  Web::WebRemoteUi ui;
  ui.showBar = [tray, closer, close, bar, hangUp](const std::string& name, bool quick) {
    if (auto* b = bar ? bar() : nullptr) b->Show(name, hangUp, quick, false, false);
    auto t = tray ? tray() : nullptr;
    if (!t) return;
    t->SetTip(Lang::TrFormat("웹 원격: {0}", name));
    close();
    if (bar && bar()) return;
    *closer = t->Toast(quick ? Lang::Tr("빠른 웹 원격") : Lang::Tr("웹 원격"), name, WebGlyph, Lang::Tr("연결 끊기"),
                       hangUp);
  };
  ui.barReconnecting = [tray, bar] {
    if (auto* b = bar ? bar() : nullptr) b->SetStatus(Lang::Tr("브라우저가 다시 연결하기를 기다립니다"));
    if (auto t = tray ? tray() : nullptr) t->SetTip(Lang::Tr("웹 원격: 브라우저가 다시 연결하기를 기다립니다"));
  };
  ui.barStatus = [tray, bar](const std::string& name, const std::string& text) {
    if (auto* b = bar ? bar() : nullptr) b->SetStatus(text);
    if (auto t = tray ? tray() : nullptr)
      t->SetTip(text.empty() ? Lang::TrFormat("웹 원격: {0}", name) : Lang::TrFormat("웹 원격: {0}", name) + "\n" + text);
  };
  ui.closeBar = [tray, bar] {
    if (auto* b = bar ? bar() : nullptr) b->Hide();
    if (auto t = tray ? tray() : nullptr) t->SetTip("");
  };
  ui.trayTip = [tray](const std::string& text) {
    if (auto t = tray ? tray() : nullptr) t->SetTip(text);
  };
  ui.toast = [tray, closer, close](const std::string& title, const std::string& text) {
    auto t = tray ? tray() : nullptr;
    if (!t) return;
    close();
    *closer = t->Toast(title, text, WebGlyph, "", {});
  };
  ui.closeToast = close;
  return ui;
}

void AddWebPageServices(UI::SettingsServices& s, std::shared_ptr<Web::WebRemote> web) {
  if (!web) return;
  s.phone.endWebSession = [web] { web->EndDesktopSession(); };
  s.phone.pokeWebSession = [web] { web->PokeSession(); };
}

std::optional<std::string> WebRemoteViewer(Web::WebRemote& web) {
  auto current = web.Current();
  if (!current) return std::nullopt;
  return current->Name();
}

void AddWebRemote(Neighbours& n, WebRemoteAndAccount web, std::function<Cloud::CloudSync*()> cloud,
                  std::shared_ptr<Link::MailboxTakers> mailbox) {
  n.web = std::make_shared<ProgramWeb>(std::move(web), std::move(cloud), std::move(mailbox));
}

}  // namespace Pylonar
