// The macro windows of RDP sessions in the program: the views' macro tool and list, the key
// combination dialog and saved hosts they ask for, the QR pane of the text reader, the
// account's other PCs of UI element steps, and the schedule timer of the main window.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "main/cloud/cloud_device.h"
#include "main/macros/session/rdp_macro_view.h"
#include "main/phone/link/mailbox_takers.h"
#include "main/rdp/session/macro_run.h"

namespace Pylonar::UI {
class MainWindow;
}
namespace Pylonar::Cloud {
class CloudNotes;
class CloudSync;
}

namespace Pylonar {

// The macro windows of the program's RDP views, and what their macro runners use of the
// program: the key combination dialog and saved hosts the windows ask for, the QR pane of the
// text reader, and the account's other PCs of UI element steps. `cloud` gives the program's
// account when there is one (asked at each question).
struct ProgramMacros {
  MacroUi::RdpMacros windows;
  Rdp::MacroRun::Neighbours runs;
};
ProgramMacros MakeProgramMacros(UI::MainWindow* main, std::function<Cloud::CloudSync*()> cloud);

// The text recognition of the sessions and the schedule timer of the main window over the
// sessions of `windows`; the element host started later answers with `cloud`'s account.
void WireMacros(UI::MainWindow* main, std::function<Cloud::CloudSync*()> cloud, const MacroUi::RdpMacros& windows);

// Starts the UI element host that answers the account's other PCs (once; the boot calls it
// after the account and the phone link exist), with the account and main window that
// WireMacros was given, the accessibility reader of this desktop and the phone link's
// mailbox as its source of requests; it opens the input desktop only while `defaultDesktop`
// says it is the default one.
void StartElementHost(std::shared_ptr<Link::MailboxTakers> mailbox, std::function<bool()> defaultDesktop);
// The same over the notes and the account's devices given (tests give their own; without
// `defaultDesktop` the input desktop is taken to be the default one).
void StartElementHostOver(Link::MailboxTakers& mailbox, Cloud::CloudNotes* notes,
                          std::function<std::vector<Cloud::CloudDevice>()> devices,
                          std::function<void()> refreshDevices = {}, std::function<bool()> defaultDesktop = {});

}  // namespace Pylonar
