// The service link in the program: the RDP host for paired devices behind the device link's
// RDP request, its status for the tray notice (whose action stops all RDP use), whether
// this PC can host RDP, and the service's presence and health. The service link's other
// calls, which this system lacks, answer as the program did without a service link.
#pragma once

#include <memory>
#include <mutex>

#include "main/app/program/boot.h"
#include "main/service_link/console_guard.h"
#include "main/service_link/rdp_protect.h"

namespace Pylonar {

namespace RdpHost {
class PylonarRdp;
}  // namespace RdpHost
namespace Usb {
class UsbIpHost;
}  // namespace Usb
namespace UI {
class MainWindow;
}  // namespace UI

// The RDP host the service link's wiring made last (none before): whether it has a connection
// now, on any thread. The application holds one and hands it to the wiring and to the live
// wallpaper, which stands back while the host has a connection.
class ProgramRdpHost {
 public:
  bool Connected() const;
  // The host AddServiceLink made.
  void Made(std::weak_ptr<RdpHost::PylonarRdp> host);

 private:
  mutable std::mutex mu_;
  std::weak_ptr<RdpHost::PylonarRdp> host_;
};

// The service link over `host`.
std::shared_ptr<Companion::ServiceLink> MakeServiceLink(std::shared_ptr<RdpHost::PylonarRdp> host);

// The receiving side of USB sharing, with the service's USB requests it attaches through (kept
// with it). Its policy and transfer tuning are the application's decisions (boot gives them);
// until then no device is taken and nothing is tuned.
std::shared_ptr<Usb::UsbIpHost> MakeUsbReceiving();
// Fills the service link of the boot neighbours with the real RDP host, whose virtual display
// comes from `n.displays` (made when none), the receiving side `usb` of USB sharing, the
// program's console guard `guard` and keep-awake hold `n.keepAwake` (made when none; both the
// RDP host's and the stream's); the device link's USB requests (which reach `usb`) and
// RemoteApp requests go into the table `n.requests`; `made` (when given) learns the RDP host.
void AddServiceLink(Neighbours& n, std::shared_ptr<Usb::UsbIpHost> usb, std::shared_ptr<ServiceLink::ConsoleGuard> guard,
                    const std::shared_ptr<ProgramRdpHost>& made = nullptr);
// What the console guard asks of the receiving side of USB sharing (whether it receives, how
// often its relays changed), answered while the side lives: input from a device a remote PC
// lends this one is not someone at the console.
ServiceLink::ConsoleGuard::UsbReceiving ConsoleGuardUsb(std::weak_ptr<Usb::UsbIpHost> usb);
// Answers a paired device's RemoteApp question on its link (the device link's request table
// `requests`).
void ServeRemoteAppAsks(Link::PylonarLink::RequestTable& requests);

// The failed-login protection's watch for the program's run: its toasts on the main window,
// its notices, and its reports through the account (`cloud` may be null). It runs until the
// returned handle is dropped.
std::shared_ptr<ServiceLink::RdpProtect::Running> StartProtection(UI::MainWindow* window, Cloud::CloudSync* cloud);

}  // namespace Pylonar
