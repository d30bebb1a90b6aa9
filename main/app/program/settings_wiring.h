// The settings window in the program: opened over the main window from its menu, from the
// command line's settings switch and from the tray (OpenSettings), refused while the app is
// locked.
#pragma once

#include <memory>
#include <string>

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::Web {
class WebRemote;
}
namespace Pylonar::UI {
class MainWindow;
}

namespace Pylonar {

// Wires the window to the main window (its menu entry, the lock, the account's devices); the
// phone page's browser switches end the sessions of `web`.
void InstallSettings(UI::MainWindow* main, Cloud::CloudSync* cloud, std::shared_ptr<Web::WebRemote> web = nullptr);
// Registers the pages with the program's stores and services (called by InstallSettings).
void InstallSettingsPages(UI::MainWindow* main, Cloud::CloudSync* cloud, std::shared_ptr<Web::WebRemote> web = nullptr);
// Opens the settings window at the page (general when the id is unknown) over the main
// window; returns when it closes. Nothing opens before InstallSettings.
void OpenSettings(const std::string& pageId);

}  // namespace Pylonar
