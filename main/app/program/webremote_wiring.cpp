#include "main/app/program/webremote_wiring.h"

#include <mutex>

#include "main/app/program/boot.h"
#include "main/app/program/session_views.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/cloud/hub/hub_calls.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/phone/link/phone_service.h"
#include "main/serve/input/local_input.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/tools/tools.h"
#include "main/ui/webbar/web_remote_bar.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/gateway/web_gateway.h"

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

// Boot's neighbour: starts the service once the account exists and ends the session at quit.
class ProgramWeb final : public Companion::WebRemote {
 public:
  ProgramWeb(std::function<Cloud::CloudSync*()> cloud, std::function<std::shared_ptr<UI::Tray>()> tray,
             std::function<UI::WebRemoteBar*()> bar)
      : cloud_(std::move(cloud)), tray_(std::move(tray)), bar_(std::move(bar)) {}

  void StartLastUsed() override {
    auto* link = dynamic_cast<Cloud::CloudLink*>(cloud_ ? cloud_() : nullptr);
    Web::WebRemote::Init({link ? MakeProgramWebCloud(*link) : nullptr, WebRemoteTrayUi(tray_, bar_)});
    if (!link) {
      Base::App::Log("web remote: no account, no browser sessions");
      return;
    }
    // Desktop sessions show this screen and take the browser's input on the session's display.
    Web::InstallBrowserDesk({Web::LibraryEncoder(), Companion::XLocalInput::ForSession(),
                             [link] { return link->Acct().DeviceName(); }});
    AddWebGateway(*link, tray_);
    Link::PhoneService::OnWebOffer.Set(
        [](const std::string& key, const Json& offer) { Web::WebRemote::Offer(offer, key); });
    ended_ = link->WebSessionEnded.connect(
        [](const std::string& id, const std::string& reason) { Web::WebRemote::CloudSessionEnded(id, reason); });
  }
  void EndAll() override {
    Link::PhoneService::OnWebOffer.Set({});
    ended_.disconnect();
    Web::WebRemote::Quit();
    Web::WebGateway::Program.Set({});
    // A clean-up that outlives the wait finds no account to call: the account ends with boot.
    Web::WebRemote::Init({nullptr, {}});
  }

 private:
  std::function<Cloud::CloudSync*()> cloud_;
  std::function<std::shared_ptr<UI::Tray>()> tray_;
  std::function<UI::WebRemoteBar*()> bar_;
  boost::signals2::scoped_connection ended_;
};

}  // namespace

void AddWebGateway(Cloud::CloudLink& link, std::function<std::shared_ptr<UI::Tray>()> tray) {
  Web::WebGateway::Program.Set([&link] {
    Web::WebGateway::Neighbours n;
    auto* vault = Base::Platform::Vault();
    if (vault) {
      n.hosts = [vault] { return vault->Hosts(); };
      n.find = [vault](const std::string& id) { return vault->Find(id); };
      n.put = [vault](const Hosts::Host& host) { vault->Put(host); };
      n.route = [vault](const Hosts::Host& host) { return ProgramRoute(vault, host); };
    }
    n.deviceName = [&link] { return link.Acct().DeviceName(); };
    return n;
  });
  // The tray's tip names the gateway's browser and what it has open.
  Web::InstallGateway([tray](const std::string& name, const std::string& status) {
    Base::Platform::RunOnUi([tray, name, status] {
      auto t = tray ? tray() : nullptr;
      if (!t) return;
      const std::string tip = Lang::TrFormat("웹 SSH 게이트웨이 사용 중: {0}", {name});
      t->SetTip(status.empty() ? tip : tip + "\n" + status);
    });
  });
}

std::shared_ptr<Web::WebCloud> MakeProgramWebCloud(Cloud::CloudLink& link) {
  return std::make_shared<ProgramWebCloud>(link);
}

Web::WebRemoteUi WebRemoteTrayUi(std::function<std::shared_ptr<UI::Tray>()> tray,
                                 std::function<UI::WebRemoteBar*()> bar) {
  // The closer of the last toast; UI thread only.
  auto closer = std::make_shared<std::function<void()>>();
  auto close = [closer] {
    if (*closer) (*closer)();
    *closer = nullptr;
  };
  Web::WebRemoteUi ui;
  ui.showBar = [tray, closer, close, bar](const std::string& name, bool quick) {
    if (auto* b = bar ? bar() : nullptr) b->Show(name, [] { Web::WebRemote::HangupFromBar(); }, quick, false, false);
    auto t = tray ? tray() : nullptr;
    if (!t) return;
    t->SetTip(Lang::TrFormat("웹 원격: {0}", name));
    close();
    if (bar && bar()) return;
    *closer = t->Toast(quick ? Lang::Tr("빠른 웹 원격") : Lang::Tr("웹 원격"), name, WebGlyph, Lang::Tr("연결 끊기"),
                       [] { Web::WebRemote::HangupFromBar(); });
  };
  ui.barReconnecting = [tray, bar] {
    if (auto* b = bar ? bar() : nullptr) b->SetStatus(Lang::Tr("브라우저가 다시 연결하기를 기다립니다"));
    if (auto t = tray ? tray() : nullptr) t->SetTip(Lang::Tr("웹 원격: 브라우저가 다시 연결하기를 기다립니다"));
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

void AddWebPageServices(UI::SettingsServices& s) {
  s.phone.endWebSession = [] { Web::WebRemote::EndDesktopSession(); };
  s.phone.pokeWebSession = [] { Web::WebRemote::PokeSession(); };
}

std::optional<std::string> WebRemoteViewer() {
  auto current = Web::WebRemote::Current();
  if (!current) return std::nullopt;
  return current->Name();
}

void HangUpWebRemote() { Web::WebRemote::HangupFromBar(); }

void AddWebRemote(Neighbours& n, std::function<Cloud::CloudSync*()> cloud,
                  std::function<std::shared_ptr<UI::Tray>()> tray, std::function<UI::WebRemoteBar*()> bar) {
  n.web = std::make_shared<ProgramWeb>(std::move(cloud), std::move(tray), std::move(bar));
}

}  // namespace Pylonar
