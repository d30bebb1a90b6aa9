// The host page's services as the program gives them: the installed-games library, the game
// features switch, the virtual display's driver and a file picker for a program to add.
#pragma once

#include <memory>

namespace Pylonar::UI {
struct HostPageServices;
}

namespace Pylonar {

std::shared_ptr<UI::HostPageServices> ProgramHostServices();

}  // namespace Pylonar
