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

struct TabPlace;

// Adds the menu entry of the window of `place` (filled by then), whose tabs follow its full
// screen; the tabs open in `place` and their sessions use `helper`.
void PrepareSupportTabs(std::shared_ptr<const TabPlace> place, Companion::SupportHelper::Neighbours helper);
// Opens a new room tab in the window of `place` and selects it.
void OpenSupportTab(const std::shared_ptr<const TabPlace>& place, const Companion::SupportHelper::Neighbours& helper);
// Brings the window's room tab to the front, or opens one when there is none (the tray's
// entry).
void ShowSupportTab(const std::shared_ptr<const TabPlace>& place, const Companion::SupportHelper::Neighbours& helper);
// A device tab for the screen `deviceId` shares, named `title`, that asks `place` for full
// screen and to be closed.
std::unique_ptr<UI::ISessionView> MakeSupportDeviceTab(const std::shared_ptr<const TabPlace>& place,
                                                       const Companion::SupportHelper::Neighbours& helper,
                                                       const std::string& deviceId, const std::string& title);

}  // namespace Pylonar
