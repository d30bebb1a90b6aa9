// Automatic USB sharing: while this PC views another PC of the account, the devices the
// user marked (vvvv:pppp texts in a list setting) are lent to the PC of the most recent
// viewer without asking, and devices plugged in later follow after the next 2 s tick that
// sees the USB device count change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/link/peer.h"
#include "main/usb/usb_ip_share.h"
#include "main/usb/usb_lend.h"

namespace Pylonar::Usb {

class UsbAuto {
 public:
  static constexpr int64_t TickMs = 2000;
  static constexpr int64_t RefusalRetryMs = 3000;
  static constexpr int MaxRefusals = 5;

  struct Session {
    const void* Owner = nullptr;
    Link::Peer Target;
    std::string Name;
    bool operator==(const Session& o) const {
      return Owner == o.Owner && Target.Id == o.Target.Id && Target.Name == o.Target.Name && Name == o.Name;
    }
  };

  // What the automatic sharing asks of the rest of the program. An empty member stands for
  // this PC's own: usable (the sharing tool is there and the service is installed, up to date
  // and healthy), list (the sharing side's device list), lend (the lending's Lend) and
  // usbIdListSize.
  struct Neighbours {
    std::function<bool()> usable;
    std::function<std::optional<std::vector<UsbIpShare::Device>>()> list;
    std::function<std::shared_future<UsbLend::Result>(const Link::Peer&, const UsbIpShare::Device&, bool)> lend;
    // (text, success): a notice of the main window.
    std::function<void(const std::string&, bool)> notify;
    // The message of a failed lending (code, number, peer name).
    std::function<std::string(const std::string&, int32_t, const std::string&)> explain;
    // The count of present USB devices (sysfs); it changes whenever a device comes or goes.
    std::function<int32_t()> usbIdListSize;
  };

  // `lend` and `share` are the program's lending and sharing side; they outlive this.
  UsbAuto(Neighbours neighbours, UsbLend& lend, const UsbIpShare& share);
  // Ends every session and waits for a running check.
  ~UsbAuto();
  UsbAuto(const UsbAuto&) = delete;
  UsbAuto& operator=(const UsbAuto&) = delete;

  const Neighbours& Given() const { return n_; }
  void Begin(const void* owner, const Link::Peer& peer, const std::string& name);
  void End(const void* owner);
  static bool IsAuto(const std::string& vidPid);
  void SetAuto(const std::string& vidPid, bool on);
  static bool IsEligible(const UsbIpShare::Device& device);
  // Waits for a running check (shutdown, tests).
  void Join();

 private:
  struct State;
  void StartTimer();
  void Kick(int64_t delayMs);
  void Check();
  int32_t IdListSize();

  Neighbours n_;
  UsbLend& lend_;
  const UsbIpShare& share_;
  std::unique_ptr<State> s_;
};

}  // namespace Pylonar::Usb
