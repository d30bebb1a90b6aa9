// The stream tabs of the account's other PCs in the main window: opening or selecting the tab
// of one PC, and how its view reaches that PC (the device link to the PC's address).
#pragma once

#include <string>

#include "main/link/peer.h"

namespace Pylonar {
namespace UI {
class MainWindow;
class WindowStart;
}

// Made once the main window and its connection start exist; the stream views reach their PC
// over the device link with this PC's own identity.
void PreparePcStreamViews(UI::MainWindow* window, UI::WindowStart* start);
// Brings the window to the front and selects the stream tab of that PC, or opens one. Does
// nothing more while the program is locked. UI thread.
void OpenPcStream(const Link::Peer& peer, const std::string& name);

}  // namespace Pylonar
