// The service link in the program: the RDP host for paired devices behind the device link's
// RDP request, its status for the tray notice (whose action stops all RDP use), whether
// this PC can host RDP, and the service's presence and health. The service link's other
// calls, which this system lacks, answer as the program did without a service link.
#pragma once

#include <memory>

#include "main/app/program/boot.h"

namespace Pylonar {

namespace RdpHost {
class PylonarRdp;
}  // namespace RdpHost
namespace UI {
class MainWindow;
}  // namespace UI

// The service link over `host`.
std::shared_ptr<Companion::ServiceLink> MakeServiceLink(std::shared_ptr<RdpHost::PylonarRdp> host);

// Fills the service link of the boot neighbours with the real RDP host; the device link's USB
// and RemoteApp requests go into the table `n.requests`.
void AddServiceLink(Neighbours& n);
// Answers a paired device's RemoteApp question on its link (the device link's request table
// `requests`).
void ServeRemoteAppAsks(Link::PylonarLink::RequestTable& requests);
// Whether the RDP host that AddServiceLink made has a connection now.
bool ProgramRdpHostConnected();

// The failed-login protection's watch for the program's run: its toasts on the main window,
// its notices, and its reports through the account (`cloud` may be null).
void StartProtection(UI::MainWindow* window, Cloud::CloudSync* cloud);

}  // namespace Pylonar
