// The helper's support tabs in the main window: the window menu's "help someone remotely"
// entry opens a room tab, and a device's shared screen opens in a device tab.
#pragma once

#include <memory>
#include <string>

#include "main/remote/support/support_helper.h"

namespace Pylonar::UI {
class MainWindow;
class WindowStart;
class ISessionView;
}  // namespace Pylonar::UI

namespace Pylonar {

// Adds the menu entry of `window` and keeps `start` for full-screen toggles; the tabs' sessions
// use `helper`.
void PrepareSupportTabs(UI::MainWindow* window, UI::WindowStart* start, Companion::SupportHelper::Neighbours helper);
// Opens a new room tab in the main window and selects it.
void OpenSupportTab(const Companion::SupportHelper::Neighbours& helper);
// Brings the main window's room tab to the front, or opens one when there is none (the tray's
// entry).
void ShowSupportTab(const Companion::SupportHelper::Neighbours& helper);
// A device tab for the screen `deviceId` shares, named `title`.
std::unique_ptr<UI::ISessionView> MakeSupportDeviceTab(const Companion::SupportHelper::Neighbours& helper,
                                                       const std::string& deviceId, const std::string& title);

}  // namespace Pylonar
