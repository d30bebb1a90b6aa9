// The power dialog in the program: opened from a saved computer's menu, its routes over the
// account's linked PCs, SSH and RDP sessions of the main window, its toasts in the main
// window, and the wake-schedule timer that the main window starts.
#pragma once

#include <functional>
#include <memory>

#include "main/rdp/session/rdp_view.h"

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::Hosts {
class Host;
}
namespace Pylonar::UI {
class MainWindow;
class TrayIcon;
}  // namespace Pylonar::UI

namespace Pylonar {

class ProgramPhone;

struct PowerWiring {
  UI::MainWindow* window = nullptr;
  std::function<Cloud::CloudSync*()> cloud;
  std::function<std::shared_ptr<UI::TrayIcon>()> tray;
  std::function<void(const Hosts::Host&)> connect;
  // What the RDP views of sessions without a tab use of the program.
  Rdp::RdpView::Neighbours rdpViews;
  // The phone link the account's PCs are reached through (none: by their addresses alone).
  std::shared_ptr<const ProgramPhone> phone;
};

// What the power dialog and its routes keep of the program: the window they show on, the routes,
// the dialog's services and the wake schedules' timer, which runs while the place is kept.
struct PowerPlace;
// Sets up the routes, the dialog's services and the wake schedules, and starts their timer;
// returns the place that holds them, which the dialog opens over.
std::shared_ptr<const PowerPlace> WirePower(PowerWiring wiring);
// Opens the power dialog of a saved host over the window of `place` with its services.
void OpenPowerDialog(const PowerPlace& place, const Hosts::Host& host);

}  // namespace Pylonar
