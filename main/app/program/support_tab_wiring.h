// The helper's support tabs in the main window: the window menu's "help someone remotely"
// entry opens a room tab, and a device's shared screen opens in a device tab.
#pragma once

#include <memory>
#include <string>

namespace Pylonar::UI {
class MainWindow;
class WindowStart;
class ISessionView;
}  // namespace Pylonar::UI

namespace Pylonar {

// Adds the menu entry of `window` and keeps `start` for full-screen toggles.
void PrepareSupportTabs(UI::MainWindow* window, UI::WindowStart* start);
// Opens a new room tab in the main window and selects it.
void OpenSupportTab();
// Brings the main window's room tab to the front, or opens one when there is none (the tray's
// entry).
void ShowSupportTab();
// A device tab for the screen `deviceId` shares, named `title`.
std::unique_ptr<UI::ISessionView> MakeSupportDeviceTab(const std::string& deviceId, const std::string& title);

}  // namespace Pylonar
