// The companion host in the program, held by a ProgramHost the application makes: its
// neighbours into the main window and the account, the device-link request it takes, the
// prompt that shows a pairing code, and the boot pieces that start it and disconnect the
// devices at exit; the link services the device link hands its requests to.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <boost/signals2/connection.hpp>

#include "main/app/program/boot.h"
#include "main/phone/link/mailbox_takers.h"
#include "main/serve/desk/device_desk.h"
#include "main/serve/listener/host.h"
#include "main/serve/neighbours/serve_services.h"
#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar {

class ProgramElementHost;
class ProgramLocalInput;
class ProgramPhone;
namespace Link {
class TunnelRawUdp;
}

// Shows the pairing code of a device on this PC until the returned action closes it; the
// button refuses the device.
std::function<void()> ShowPairingPrompt(QWidget* owner, const std::string& title, const std::string& subtitle,
                                        const std::string& code, const std::string& button,
                                        std::function<void()> refuse);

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

class ProgramHostNeighbours;
class ProgramPlay;

// The companion host as the program holds it: the host, its neighbours in the program (the
// account of the running cloud, the main window, the devices menu's watchers) and what every
// device desk works with. The application makes one and hands it to the wiring that uses the
// host; what is asked of it before AddCompanionHost wired it reaches the same host later. The
// games' events of the run's play objects `play` reach the paired devices, and the host's play
// feed is theirs (none without them). The host announces itself on the LAN with the responders
// `responders` makes (none: the system's mDNS responder).
class ProgramHost {
 public:
  using Responders = std::function<std::unique_ptr<Companion::CompanionHost::Announcement>()>;
  explicit ProgramHost(std::shared_ptr<ProgramPlay> play = nullptr, Responders responders = {});
  ~ProgramHost();
  ProgramHost(const ProgramHost&) = delete;
  ProgramHost& operator=(const ProgramHost&) = delete;

  // The run's play objects the host was made with (none without).
  const std::shared_ptr<ProgramPlay>& RunPlay() const { return play_; }
  // The host; any thread.
  const std::shared_ptr<Companion::CompanionHost>& Host() const { return host_; }
  // This PC's id as the host proves it to devices and other PCs; any thread.
  std::function<std::string()> OwnId() const;
  // What every device desk of the program works with (one record, filled as its parts start).
  const std::shared_ptr<Companion::DeviceDesk::Neighbours>& Desks() const { return desks_; }
  // The devices menu's section of the host's pairings.
  PairedDevicesNeighbours PairedDevices() const;
  // The main window the pairing prompt shows over.
  void SetOwner(std::function<QWidget*()> owner);
  // The account of the running cloud (the host runs only for a signed-in account).
  void SetCloud(Cloud::CloudSync* cloud);
  // The device link (held by `phone`, which is not kept) whose announcement to the account the
  // host's start and stop renew.
  void AnnounceThrough(const std::shared_ptr<const ProgramPhone>& phone);
  // Runs `wire` at the first call only: the pieces the host needs once the program runs.
  void WireOnce(const std::function<void()>& wire);
  // Keeps the run's subscription that hands the games' events to the paired devices (the one
  // before goes).
  void KeepPlayEvents(boost::signals2::connection events);

 private:
  std::shared_ptr<ProgramPlay> play_;
  std::shared_ptr<Companion::DeviceDesk::Neighbours> desks_;
  std::shared_ptr<ProgramHostNeighbours> neighbours_;
  std::shared_ptr<Companion::CompanionHost> host_;
  std::once_flag wired_;
  boost::signals2::scoped_connection playEvents_;
};

// Fills the companion host's pieces of the boot neighbours (after AddServiceLink: a viewer's
// devices received through its USB receiver go when the viewer's stream ends) over `host`;
// `owner` is the main window, the element host `elements` takes the UI element requests of
// `mailbox` once it starts, the stream and the gamepad relay are served over the local input
// `localInput` (wired at the host's first refresh), and the video path lends the link port to
// `tunnel`; the PC panels and the streams use the displays `n.displays` (made when none); the
// device link's companion, stream and gamepad requests go into the table `n.requests`, and the
// streams and their watchers register the viewers' data channels in `n.channels` (made when none).
void AddCompanionHost(Neighbours& n, std::shared_ptr<ProgramHost> host, std::function<QWidget*()> owner,
                      std::shared_ptr<Link::MailboxTakers> mailbox, std::shared_ptr<ProgramElementHost> elements,
                      std::shared_ptr<ProgramLocalInput> localInput, std::shared_ptr<Link::TunnelRawUdp> tunnel);
// What the PC panels use of the program (the main window of `owner` for toasts and covers, the
// arrangement and the monitors of `displays`).
std::shared_ptr<Companion::PcNeighbours> MakeProgramPcNeighbours(
    std::function<QWidget*()> owner, const std::shared_ptr<Companion::Displays::PcDisplays>& displays);

namespace UI {
class MainWindow;
class WindowStart;
}
namespace Hosts {
class Vault;
}
// A device's requests to `host` on the main window: its sessions, saved hosts and connection
// start.
void AddDeskWindow(ProgramHost& host, UI::MainWindow* window, UI::WindowStart* start, Hosts::Vault* vault);
// Fills the link services of the boot neighbours (after AddCompanionHost, whose pieces they
// take over); the device link's companion channels go to `host`; `cloud` is the running
// program's account; links are taken from the devices of the account of `phone`'s link; the
// stream and the gamepad relay are served over `localInput` (none: one of their own); `stream`
// serves a viewer's stream request (none: the link stream alone).
void AddLinkServices(Neighbours& n, std::shared_ptr<const ProgramHost> host, std::function<Cloud::CloudSync*()> cloud,
                     std::shared_ptr<const ProgramPhone> phone, std::shared_ptr<ProgramLocalInput> localInput = nullptr,
                     std::function<bool(const Companion::LinkChannel&, const nlohmann::json&)> stream = {});

}  // namespace Pylonar
