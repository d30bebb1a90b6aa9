// The host page's services as the program gives them: the installed-games library, the game
// features switch, the virtual display's driver and a file picker for a program to add.
#pragma once

#include <functional>
#include <memory>

#include "main/serve/games/game_library.h"
#include "main/serve/neighbours/component_neighbours.h"

namespace Pylonar::UI {
struct HostPageServices;
}

namespace Pylonar {

// The game library's neighbours that make its pictures: stored covers and search previews.
Games::GameLibrary::Neighbours ProgramGamePictures();
// The host page's services, the driver's through `monitor`. A change of the game-features
// switch announces this device's link again through `announce` (in the background; none:
// nothing is announced).
std::shared_ptr<UI::HostPageServices> ProgramHostServices(std::shared_ptr<Companion::VirtualMonitor> monitor,
                                                          std::function<void()> announce = {});

}  // namespace Pylonar
