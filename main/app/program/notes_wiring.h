// The service's notes in the program: each activation of the main window runs the check for a
// new version's notes, whose continuation runs the check for the service's messages (each does
// its work at most once per run).
#pragma once

#include <functional>

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::UI {
class MainWindow;
}

namespace Pylonar {

void WireNotes(UI::MainWindow* window, std::function<Cloud::CloudSync*()> cloud);

}  // namespace Pylonar
