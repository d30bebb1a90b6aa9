// The service's notes in the program: each activation of the main window runs the check for a
// new version's notes, whose continuation runs the check for the service's messages (each does
// its work at most once per run). The season notice waits for the main window's first showing
// after the start is over; the result is to be called once it is (the splash closed).
#pragma once

#include <functional>
#include <memory>

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::UI {
class MainWindow;
struct SettingsServices;
class ThemeDesign;
}

namespace Pylonar {

// The season notice goes by `seasons`; the design it applies goes through the settings pages'
// services `settings` (none: without the restart and the account's share).
std::function<void()> WireNotes(UI::MainWindow* window, std::function<Cloud::CloudSync*()> cloud,
                                std::shared_ptr<const UI::ThemeDesign> seasons,
                                std::shared_ptr<const UI::SettingsServices> settings);

}  // namespace Pylonar
