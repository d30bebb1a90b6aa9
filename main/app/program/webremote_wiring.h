// The program's web remote: the browser sessions over the program's account. Boot's `web`
// neighbour starts the service (offers from the phone link's mailbox, the hub's word that a
// browser session ended) and ends it at quit; the floating bar names the browser and hangs it
// up, the tray's tip and toasts tell of it, and the settings page's switches end what they
// switch off.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/phone/link/mailbox_takers.h"
#include "main/rdp/session/routes.h"
#include "main/webremote/gateway/web_gateway.h"
#include "main/webremote/web_remote.h"

namespace Pylonar {

struct Neighbours;
namespace Companion::Displays {
class PcDisplays;
}  // namespace Companion::Displays

namespace Web {
struct DeskNeighbours;
namespace Game {
class PadBus;
class WindowDesk;
}  // namespace Game
}  // namespace Web
namespace ServiceLink {
class ConsoleGuard;
}  // namespace ServiceLink
namespace Cloud {
class CloudLink;
class CloudSync;
}  // namespace Cloud
namespace UI {
class Tray;
class WebRemoteBar;
struct SettingsServices;
}  // namespace UI

// The account the program's web remote answers through: boot's running account while it
// has one (each call throws without one).
class WebAccount final : public Web::WebCloud {
 public:
  void Use(Cloud::CloudLink* link);
  Check WebCheck(const std::string& originId, const std::string& sessionId) override;
  nlohmann::json RelayIceWeb(const std::string& sessionId) override;
  void WebEnd(const std::string& sessionId, const std::string& reason) override;
  void PutNote(const std::string& key, const nlohmann::json& note) override;
  // This PC's name in the account; empty without one.
  std::string DeviceName();

 private:
  Cloud::CloudLink& Link();
  std::mutex mu_;
  Cloud::CloudLink* link_ = nullptr;
};

// The program's web remote service and the account it answers through.
struct WebRemoteAndAccount {
  std::shared_ptr<WebAccount> account;
  std::shared_ptr<Web::WebRemote> service;
};

// The program's one web remote service: what the tray and the floating bar show of it (both
// read when a session shows itself), the desktop sessions' desks (their virtual displays those of
// `displays`, the console guard `guard` theirs while a session holds the console) and the
// gateway (whose hosts are reached through the relays of `relay` too).
WebRemoteAndAccount MakeProgramWebRemote(std::function<std::shared_ptr<UI::Tray>()> tray,
                                    std::function<UI::WebRemoteBar*()> bar, Rdp::PhoneRelay relay,
                                    std::shared_ptr<Companion::Displays::PcDisplays> displays,
                                    std::shared_ptr<ServiceLink::ConsoleGuard> guard);

// Sets boot's `web` neighbour: `web` answers through the program's account when it starts
// (offers from the phone link's mailbox through `mailbox`, the hub's word that a browser session
// ended) and ends its session at quit.
void AddWebRemote(Neighbours& n, WebRemoteAndAccount web, std::function<Cloud::CloudSync*()> cloud,
                  std::shared_ptr<Link::MailboxTakers> mailbox);

// The support mode's web remote: its sessions serve support rooms only, each with a desk that
// shows this PC's screen (what the person shares) and takes the helper's input on this display.
std::shared_ptr<Web::WebRemote> MakeSupportWebRemote();

// Game mode's parts of desktop sessions: gamepads, games, virtual displays (of `displays`), the
// lid and the launched game's window.
void AddWebGameNeighbours(Web::DeskNeighbours& n, std::shared_ptr<Companion::Displays::PcDisplays> displays);
// The uinput gamepad bus of browser viewers (the friends of a play session get theirs from it).
std::shared_ptr<Web::Game::PadBus> MakeWebPadBus();
// The X desktop's windows as the window tests of a session that shares one window see them.
std::shared_ptr<Web::Game::WindowDesk> MakeWebWindowTests();

// The account calls of the web remote over the program's account.
std::shared_ptr<Web::WebCloud> MakeProgramWebCloud(Cloud::CloudLink& link);

// What the gateway of a gateway session uses of the program: the saved hosts, their routes (over
// `relay`), the account's name of this PC and the remote-desktop screens.
std::function<Web::WebGateway::Neighbours()> ProgramGateway(std::shared_ptr<WebAccount> account, Rdp::PhoneRelay relay);

// The browser gateway of gateway sessions over the program's saved hosts, their routes and the
// tray's tip.
void AddWebGateway(Web::WebRemote::Neighbours& web, std::shared_ptr<WebAccount> account,
                   std::function<std::shared_ptr<UI::Tray>()> tray, Rdp::PhoneRelay relay);

// The floating bar's mark that the console guard runs while a browser holds this PC's console;
// callable from any thread (the bar changes on the UI thread).
std::function<void(bool)> ConsoleGuardMark(std::function<UI::WebRemoteBar*()> bar);

// What the web remote shows: the floating bar with its hang-up button `hangUp` (without one,
// a tray toast carries the hang-up), the tray's tip that names the browser, and the notices'
// toasts.
Web::WebRemoteUi WebRemoteTrayUi(std::function<std::shared_ptr<UI::Tray>()> tray, std::function<UI::WebRemoteBar*()> bar,
                                 std::function<void()> hangUp);

// The settings page's two browser switches: switching one off ends what it allowed.
void AddWebPageServices(UI::SettingsServices& s, std::shared_ptr<Web::WebRemote> web);

// The tray menu's row of a browser session: its name while one is connected.
std::optional<std::string> WebRemoteViewer(Web::WebRemote& web);

}  // namespace Pylonar
