// The program's reading of screen regions: one reader over the main window, with the media
// library's text recognition, the phone link's phones, the account and the browser.
#pragma once

#include <functional>
#include <memory>

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::Codes {
class OtpStore;
}
namespace Pylonar::UI {
class MainWindow;
}

namespace Pylonar {

class ProgramPhone;

// Builds the reader (kept by the window) and returns what starts a reading; it does nothing once
// the window has gone. The tray tile, the window's shortcut and the global hotkey run it. The
// result dialog sends to the phones of the link `phone` holds.
std::function<void()> WireScreenRead(UI::MainWindow* window, std::function<Cloud::CloudSync*()> cloud,
                                     Codes::OtpStore* store, std::shared_ptr<const ProgramPhone> phone);

}  // namespace Pylonar
