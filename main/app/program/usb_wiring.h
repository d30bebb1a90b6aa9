// USB sharing in the program: a lending reaches its PC over the device link (the same dial as
// the stream views), the automatic sharing's notices are the main window's toasts, the
// stream menu opens the USB devices panel of its view, and each stream view's automatic
// sharing and lendings follow its stream (begun while it runs, ended and returned when it
// ends or closes).
#pragma once

#include <string>

#include "main/link/peer.h"
#include "main/usb/usb_lend.h"

namespace Pylonar {
namespace UI {
class MainWindow;
}
namespace Companion {
class PcStreamView;
}
namespace Usb {
class UsbAuto;
}

// How the program's lendings reach their PC: the device link the stream views dial.
Usb::UsbLend::Neighbours LendingNeighbours();
// Once, when the main window exists.
void WireUsbSharing(UI::MainWindow* window);
// The automatic sharing WireUsbSharing made, none before.
const Usb::UsbAuto* ProgramUsbAuto();
// The stream view of that PC, for as long as it lives. UI thread.
void WatchUsbOfStream(Companion::PcStreamView* view, const Link::Peer& peer, const std::string& name);

}  // namespace Pylonar
