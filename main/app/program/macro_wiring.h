// The macro windows of RDP sessions in the program: the views' macro tool and list, the key
// combination dialog and saved hosts they ask for, the QR pane of the text reader, the
// account's other PCs of UI element steps, and the schedule timer of the main window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "main/cloud/cloud_device.h"
#include "main/macros/session/rdp_macro_view.h"
#include "main/phone/link/mailbox_takers.h"
#include "main/rdp/session/macro_run.h"

class QWidget;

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
// sessions of `windows`.
void WireMacros(UI::MainWindow* main, const MacroUi::RdpMacros& windows);

// The UI element host that answers the account's other PCs, with the consent question over
// `window` (the main window), the notes and devices of `cloud`'s account (asked at each call;
// signed out, nothing is stored or read), the accessibility reader of this desktop and the
// phone link's mailbox as its source of requests. The boot starts it once, after the account
// and the phone link exist; the host it started stops when this object goes.
class ProgramElementHost {
 public:
  ProgramElementHost(std::function<QWidget*()> window, std::function<Cloud::CloudSync*()> cloud);
  ~ProgramElementHost();
  ProgramElementHost(const ProgramElementHost&) = delete;
  ProgramElementHost& operator=(const ProgramElementHost&) = delete;
  // Once (a later call does nothing); the host opens the input desktop only while
  // `defaultDesktop` says it is the default one.
  void Start(std::shared_ptr<Link::MailboxTakers> mailbox, std::function<bool()> defaultDesktop);

 private:
  std::mutex mu_;
  std::function<QWidget*()> window_;
  std::function<Cloud::CloudSync*()> cloud_;
  std::unique_ptr<Cloud::CloudNotes> notes_;
  bool started_ = false;
  std::weak_ptr<Link::MailboxTakers> mailbox_;
  boost::signals2::scoped_connection lockWatch_, devicesWatch_;
};
// The host over the notes and the account's devices given (tests give their own; without
// `defaultDesktop` the input desktop is taken to be the default one, without `owner` the
// consent question has no window over it).
void StartElementHostOver(Link::MailboxTakers& mailbox, Cloud::CloudNotes* notes,
                          std::function<std::vector<Cloud::CloudDevice>()> devices,
                          std::function<void()> refreshDevices = {}, std::function<bool()> defaultDesktop = {},
                          std::function<QWidget*()> owner = {});

}  // namespace Pylonar
