// The program's web remote: the browser sessions over the program's account. Boot's `web`
// neighbour starts the service (offers from the phone link's mailbox, the hub's word that a
// browser session ended) and ends it at quit; the floating bar names the browser and hangs it
// up, the tray's tip and toasts tell of it, and the settings page's switches end what they
// switch off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/phone/link/mailbox_takers.h"
#include "main/webremote/web_remote.h"

namespace Pylonar {

struct Neighbours;

namespace Web {
struct DeskNeighbours;
}  // namespace Web
namespace Cloud {
class CloudLink;
class CloudSync;
}  // namespace Cloud
namespace UI {
class Tray;
class WebRemoteBar;
struct SettingsServices;
}  // namespace UI

// Sets boot's `web` neighbour over the program's account and tray (both read when it starts).
// Browsers' offers come through `mailbox`, the phone link's.
void AddWebRemote(Neighbours& n, std::function<Cloud::CloudSync*()> cloud,
                  std::function<std::shared_ptr<UI::Tray>()> tray, std::function<UI::WebRemoteBar*()> bar,
                  std::shared_ptr<Link::MailboxTakers> mailbox);

// Game mode's parts of desktop sessions: gamepads, games, virtual displays, the lid and the
// launched game's window.
void AddWebGameNeighbours(Web::DeskNeighbours& n);

// The account calls of the web remote over the program's account.
std::shared_ptr<Web::WebCloud> MakeProgramWebCloud(Cloud::CloudLink& link);

// The browser gateway of gateway sessions over the program's saved hosts, their routes and the
// tray's tip.
void AddWebGateway(Cloud::CloudLink& link, std::function<std::shared_ptr<UI::Tray>()> tray);

// What the web remote shows: the floating bar with its hang-up button (without one, a tray
// toast carries the hang-up), the tray's tip that names the browser, and the notices' toasts.
Web::WebRemoteUi WebRemoteTrayUi(std::function<std::shared_ptr<UI::Tray>()> tray,
                                 std::function<UI::WebRemoteBar*()> bar = {});

// The settings page's two browser switches: switching one off ends what it allowed.
void AddWebPageServices(UI::SettingsServices& s);

// The tray menu's row of a browser session: its name while one is connected, and its hang-up.
std::optional<std::string> WebRemoteViewer();
void HangUpWebRemote();

}  // namespace Pylonar
