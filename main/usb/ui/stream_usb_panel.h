// The USB devices panel of a stream: the modal dialog in which the person lends the USB
// devices plugged into this PC to the PC they are looking at. It lists the devices the USB/IP
// tool reports, shows for each whether it is free, being lent, lent to that PC or in use
// elsewhere, lends and returns them through UsbLend and explains a failed lending in words.
// Lendings outlive the dialog: the stream view returns them when its stream ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/link/peer.h"
#include "main/usb/usb_ip_share.h"
#include "main/usb/usb_lend.h"

class QWidget;
class QVBoxLayout;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Usb {

class StreamUsbPanel {
 public:
  static constexpr int Width = 640;
  static constexpr int ListHeight = 460;

  struct Action {
    std::string Label;
    std::function<void()> Run;
  };
  struct Message {
    std::string Text;
    std::optional<Action> Act;
  };
  // What a lending's result code means for the person: the lending's own codes and the
  // receiving PC's refusals; any other code gets a general message. `install`, when given,
  // becomes the action of the codes that a missing tool (true) or service (false) explains.
  static Message Explain(const std::string& code, int32_t number, const std::string& peerName,
                         const std::function<void(bool usbTool)>& install = {});
  // Hubs, controllers and sign-in devices: never lent without asking.
  static bool HasListedWords(const UsbIpShare::Device& device) { return device.HasListedWords(); }
  // The privileged service is installed, up to date and healthy.
  static bool ServiceReady();

  // What a panel checks before it lists: whether the USB/IP tool is there and the service
  // ready (ThisPc() looks at this PC); and what turns automatic sharing of a device (its
  // vvvv:pppp) on or off — while unset the rows have no automatic switch.
  struct Neighbours {
    std::function<bool()> toolFound;
    std::function<bool()> serviceReady;
    std::function<void(const std::string& vidPid, bool on)> autoSwitch;
  };
  static Neighbours ThisPc();

  class Dialog;
  // Shows the panel for `peer` over `owner` and returns once it closed; `route` gives the
  // stream's current route text. `lend` and `share` are the program's lending and sharing
  // side. UI thread.
  static void Open(QWidget* owner, UsbLend& lend, const UsbIpShare& share, const Link::Peer& peer,
                   const std::string& pcName, std::function<std::string()> route, Neighbours neighbours = ThisPc());
};

// One opened panel (made by Open; tests and the demo make their own and show it).
class StreamUsbPanel::Dialog {
 public:
  // `lend` and `share` outlive the dialog; a device list still running on its worker thread
  // after the dialog has gone reads a copy of the share.
  Dialog(QWidget* owner, UsbLend& lend, const UsbIpShare& share, Link::Peer peer, std::string pcName,
         std::function<std::string()> route, Neighbours neighbours = ThisPc());
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  UI::Modal* Frame() const { return frame_; }
  // Lists the devices again on a worker thread; the list is drawn when it ends.
  void Refresh();
  void Render();
  // Asks the person, then lends.
  void Lend(const UsbIpShare::Device& device);
  // Lends without asking (after the question).
  void LendNow(const UsbIpShare::Device& device);
  void Return(const std::string& busId);

  // ---- read by the tests ----
  bool Loading() const;
  const std::optional<std::vector<UsbIpShare::Device>>& Devices() const;
  const std::optional<std::string>& ErrorText() const;
  // The state text of the device's row.
  std::string StateText(const UsbIpShare::Device& device) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  UI::Modal* frame_ = nullptr;
};

}  // namespace Pylonar::Usb
