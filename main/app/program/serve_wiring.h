// The companion host in the program: its neighbours into the main window and the account, the
// device-link request it takes, the prompt that shows a pairing code, and the boot pieces
// that start it and disconnect the devices at exit; the link services the device link hands
// its requests to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "main/app/program/boot.h"
#include "main/phone/link/mailbox_takers.h"
#include "main/serve/desk/device_desk.h"
#include "main/serve/listener/host.h"
#include "main/serve/neighbours/serve_services.h"
#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar {

class ProgramPhone;
namespace Link {
class TunnelRawUdp;
}

// Shows the pairing code of a device on this PC until the returned action closes it; the
// button refuses the device.
std::function<void()> ShowPairingPrompt(QWidget* owner, const std::string& title, const std::string& subtitle,
                                        const std::string& code, const std::string& button,
                                        std::function<void()> refuse);

// The program's companion host, made at the first call over the program's neighbours of it
// (the account of the running cloud, the main window, the devices menu's watchers).
const std::shared_ptr<Companion::CompanionHost>& ProgramCompanionHost();
// Fills the companion host's pieces of the boot neighbours (after AddServiceLink: a viewer's
// devices received through its USB receiver go when the viewer's stream ends); `owner` is the
// main window, the element host takes the UI element requests of `mailbox` once it starts, and
// the video path lends the link port to `tunnel`; the device link's companion, stream and
// gamepad requests go into the table `n.requests`.
void AddCompanionHost(Neighbours& n, std::function<QWidget*()> owner, std::shared_ptr<Link::MailboxTakers> mailbox,
                      std::shared_ptr<Link::TunnelRawUdp> tunnel);
// What the PC panels use of the program (the main window of `owner` for toasts and covers).
std::shared_ptr<Companion::PcNeighbours> MakeProgramPcNeighbours(std::function<QWidget*()> owner);

namespace UI {
struct PairedDevice;
}
// The devices menu's section of the devices paired with the companion host: the list of the
// signed-in account's pairings, forgetting one, and their change event.
struct PairedDevicesNeighbours {
  std::function<std::vector<UI::PairedDevice>()> list;
  std::function<void(const std::string& id)> forget;
  std::function<void(std::function<void()>)> watch;
};
PairedDevicesNeighbours PairedDevicesOfHost();

namespace UI {
class MainWindow;
class WindowStart;
}
namespace Hosts {
class Vault;
}
// A device's requests on the main window: its sessions, saved hosts and connection start.
void AddDeskWindow(UI::MainWindow* window, UI::WindowStart* start, Hosts::Vault* vault);
// What every device desk of the program works with (one record, filled as its parts start).
const std::shared_ptr<Companion::DeviceDesk::Neighbours>& DeskNeighbours();
// Fills the link services of the boot neighbours (after AddCompanionHost, whose pieces they
// take over); `cloud` is the running program's account; links are taken from the devices of the
// account of `phone`'s link; `stream` serves a viewer's stream request (none: the link stream
// alone).
void AddLinkServices(Neighbours& n, std::function<Cloud::CloudSync*()> cloud, std::shared_ptr<const ProgramPhone> phone,
                     std::function<bool(const Companion::LinkChannel&, const nlohmann::json&)> stream = {});

}  // namespace Pylonar
