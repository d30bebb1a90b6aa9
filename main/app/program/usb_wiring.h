// USB sharing in the program: a lending reaches its PC over the device link (the same dial as
// the stream views), the automatic sharing's notices are the main window's toasts, the
// stream menu and an RDP session of one of the account's PCs open the USB devices panel of
// their view, and each such view's automatic sharing and lendings follow its session (begun
// while it runs, ended and returned when it ends or closes).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/link/peer.h"
#include "main/usb/ui/stream_usb_panel.h"
#include "main/usb/ui/usb_recv_dialog.h"
#include "main/usb/usb_lend.h"

class QWidget;

namespace Pylonar {
namespace Cloud {
class CloudSync;
}
namespace UI {
class ISessionView;
class MainWindow;
}
namespace Companion {
class PcStreamView;
}
namespace Usb {
class UsbAuto;
}

class ProgramPhone;

// How the program's lendings reach their PC: the device link the stream views dial (over the
// link `phone` holds).
Usb::UsbLend::Neighbours LendingNeighbours(std::shared_ptr<const ProgramPhone> phone);
// What the receive rules dialog of the settings window lists: the account's devices (none
// without an account).
Usb::UsbRecvDialog::Neighbours UsbReceiveRules(Cloud::CloudSync* cloud);
// The account's other PCs the RDP sessions' USB button looks among (none: it looks at none).
using UsbPcs = std::function<std::vector<Link::Peer>()>;
// The account PC among `pcs` an RDP session's host stands for (its own device when it has one).
std::optional<Link::Peer> RdpUsbPc(const UsbPcs& pcs, const Hosts::Host& host, const std::optional<Link::Peer>& device);

// The USB sharing of the session views: this PC's devices and the lendings of them, whose
// channels reach their PCs over the link `phone` holds, the automatic sharing once wired, and
// the views whose sharing follows their session. The application makes one and hands it to the
// stream and RDP views, which keep it; a watched view outliving it is followed no more. UI
// thread.
class SessionUsb : public std::enable_shared_from_this<SessionUsb> {
 public:
  explicit SessionUsb(std::shared_ptr<const ProgramPhone> phone);
  // Ends the automatic sharing and returns every lending (waiting for their threads).
  ~SessionUsb();
  SessionUsb(const SessionUsb&) = delete;
  SessionUsb& operator=(const SessionUsb&) = delete;

  // Once the main window exists: the automatic sharing, its notices the window's toasts. A
  // second wiring (a new main window) replaces the first.
  void Wire(UI::MainWindow* window);
  // The automatic sharing Wire made, none before.
  const Usb::UsbAuto* Auto() const;
  // The USB devices panel of a stream view's PC over the view (a watched stream view, else
  // nothing).
  void OpenStreamPanel(QWidget* view);
  // The stream view of that PC, for as long as it lives.
  void WatchStream(Companion::PcStreamView* view, const Link::Peer& peer, const std::string& name);
  // The RDP view's automatic sharing and lendings to that PC follow its session; the panel
  // opens that PC's USB devices panel over the view (and watches it too).
  void WatchRdp(QWidget* view, UI::ISessionView* session, const Link::Peer& pc);
  void OpenRdp(QWidget* view, UI::ISessionView* session, const Link::Peer& pc);

 private:
  struct State;
  void Watch(QWidget* widget, UI::ISessionView* view, const Link::Peer& peer, const std::string& name);
  void Follow(QWidget* widget);
  void Forget(QWidget* widget);
  void Return(const Link::Peer& peer, const std::string& name, const char* why);
  Usb::StreamUsbPanel::Neighbours PanelNeighbours();

  std::unique_ptr<State> s_;
};

}  // namespace Pylonar
