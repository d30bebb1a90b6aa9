// The settings window in the program: opened over the main window from its menu, from the
// command line's settings switch, the shortcuts, the terminal and the tray (each handed what
// SettingsOpening gives over the program's opener), refused while the app is locked.
#pragma once

#include <functional>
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
class SettingsOpener;
struct SettingsServices;
class SyncDialog;
}  // namespace Pylonar::UI

namespace Pylonar {

namespace Companion::Displays {
class PcDisplays;
}  // namespace Companion::Displays
class ProgramHost;
struct ProgramDesigns;
class ProgramPhone;

// What the settings pages are handed of the program beside its window and account; each may
// be none. The phone page's browser switches end the sessions of `web`, its link is the one
// `phone` holds (none: no link), its paired devices are those of the companion host of `host`
// (none: a host of its own), the account page opens the sync dialog of `sync` (none: it does
// not), the looks page lists the designs of `designs` (none: designs of its own), and the host
// and phone pages install the virtual display driver of `displays` (none: displays of their own).
struct SettingsPieces {
  std::shared_ptr<Web::WebRemote> web;
  std::shared_ptr<const ProgramPhone> phone;
  std::shared_ptr<UI::SyncDialog> sync;
  std::shared_ptr<const ProgramHost> host;
  std::shared_ptr<const ProgramDesigns> designs;
  std::shared_ptr<Companion::Displays::PcDisplays> displays;
};

// Makes the program's opener of the window over the main window (refused while the app is
// locked, the main window coming forward instead), wires the main window's menu entry and the
// pages with `pieces`.
std::shared_ptr<UI::SettingsOpener> InstallSettings(UI::MainWindow* main, Cloud::CloudSync* cloud, SettingsPieces pieces = {});
// Registers the pages with the program's stores and services and gives the services, which the
// opener holds (called by InstallSettings).
std::shared_ptr<UI::SettingsServices> InstallSettingsPages(UI::MainWindow* main, Cloud::CloudSync* cloud,
                                                          SettingsPieces pieces = {});
// Opens the settings window through `opener` at the page (general when the id is unknown) over
// the main window, or shows the page in the window already open; returns when it closes.
std::function<void(const std::string& pageId)> SettingsOpening(UI::MainWindow* main,
                                                               std::shared_ptr<UI::SettingsOpener> opener);

}  // namespace Pylonar
