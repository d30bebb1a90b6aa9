// The program's RDP views as a device's requests see them (the desk's view contract).
#pragma once

#include <functional>
#include <memory>

#include "main/serve/desk/desk_window.h"
#include "main/serve/neighbours/desk_neighbours.h"

namespace Pylonar {
namespace Rdp {
class RdpView;
}
namespace UI {
class ISessionView;
class MainWindow;
class WindowStart;
}
namespace Hosts {
class Vault;
}

// The desk's view of an RDP view. Made and used on the UI thread, except for what the contract
// allows from any thread; once the view is gone every call does nothing.
std::shared_ptr<Companion::DeskView> DeskViewOf(Rdp::RdpView* view);
// The desk's view of any session view (RDP, SSH, or another kind that takes no input).
std::shared_ptr<Companion::DeskView> DeskViewOf(UI::ISessionView* view);

// The main window with its connection start and saved hosts as the desk sees it; a member
// does nothing once the window is gone. Whenever the tabs change `tellSessions` runs off the UI
// thread (the paired devices hear the sessions list again).
std::shared_ptr<Companion::DeskWindow> ProgramDeskWindow(UI::MainWindow* window, UI::WindowStart* start,
                                                         Hosts::Vault* vault, std::function<void()> tellSessions);

}  // namespace Pylonar
