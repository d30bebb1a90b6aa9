// The tools around the main window as the program wires them: the notification-area icon
// with its menu over the program's state, the transfers panel with its title-bar button, and
// the Send-to entry with the places it offers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/ui/tools/tools.h"
#include "main/ui/tray/send_to.h"

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::UI {
class ConnectionStart;
class MainWindow;
class OnlineWatch;
class Shell;
class TransferPanel;
class DeskWallpaper;
class TrayIcon;
}

namespace Pylonar {

class ProgramPhone;
namespace Companion::Displays {
class PcDisplays;
}  // namespace Companion::Displays
namespace Link {
class PhoneService;
}

struct TrayWiring {
  UI::MainWindow* window = nullptr;
  UI::Shell* shell = nullptr;
  Cloud::CloudSync* cloud = nullptr;
  UI::ConnectionStart* start = nullptr;
  std::function<bool()> gated;  // the account's pages cover the window
  std::function<void()> openCodes;
  std::function<void()> readScreen;
  // The play-together window and whether the tray offers it.
  std::function<bool()> playFriendOn;
  std::function<void()> playFriend;
  // The settings window at a page; unset until a settings window is part of the program.
  std::function<void(const std::string& pageId)> openSettings;
  std::function<void()> quit;
  // The menu's row of a browser session: its name while one is connected, and its hang-up.
  std::function<std::optional<std::string>()> webViewer;
  std::function<void()> pokeWeb;
  // The "help someone remotely" entry.
  std::function<void()> helpSomeone;
  // The displays whose saved arrangement the menu puts back (none: no such entry).
  std::shared_ptr<Companion::Displays::PcDisplays> displays;
  // The live wallpaper the menu switches off while it is on, while it lives (none: no such
  // entry).
  std::weak_ptr<UI::DeskWallpaper> wallpaper;
};
std::shared_ptr<UI::TrayIcon> MakeProgramTray(TrayWiring w);

// The transfers panel over the window, its button in the title bar, the outside click that
// hides it, and the saved host's file window for an upload's destination; its wake-up asks the
// link `phone` holds to look at its phones again.
UI::TransferPanel* AttachTransferPanel(UI::MainWindow* window, Cloud::CloudSync* cloud = nullptr,
                                       std::shared_ptr<const ProgramPhone> phone = nullptr);

// Send-to over the program's device list (its phones those of the link `phone` holds then) and its
// RDP sessions' file route.
// The tray's question whether anything is watched goes to `online` (none: nothing is).
std::shared_ptr<UI::Tools> ProgramTools(std::function<UI::MainWindow*()> window, std::function<Cloud::CloudSync*()> cloud,
                                        int64_t startTick, std::shared_ptr<const ProgramPhone> phone,
                                        std::shared_ptr<const UI::OnlineWatch> online);
UI::SendTo::Sources SendToSources(Cloud::CloudSync* cloud, int64_t startTick, std::shared_ptr<Link::PhoneService> phone);

}  // namespace Pylonar
