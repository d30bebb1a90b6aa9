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

  // The neighbours; tests give stand-ins. Usable: the sharing tool is there and the service
  // is installed, up to date and healthy.
  inline static std::function<bool()> Usable;
  inline static std::function<std::optional<std::vector<UsbIpShare::Device>>()> List;
  inline static std::function<std::shared_future<UsbLend::Result>(const Link::Peer&, const UsbIpShare::Device&, bool)>
      Lend;
  // (text, success): a notice of the main window.
  inline static std::function<void(const std::string&, bool)> Notify;
  // The message of a failed lending (code, number, peer name).
  inline static std::function<std::string(const std::string&, int32_t, const std::string&)> Explain;
  // The count of present USB devices (sysfs); it changes whenever a device comes or goes.
  inline static std::function<int32_t()> UsbIdListSize;

  static void Begin(const void* owner, const Link::Peer& peer, const std::string& name);
  static void End(const void* owner);
  static bool IsAuto(const std::string& vidPid);
  static void SetAuto(const std::string& vidPid, bool on);
  static bool IsEligible(const UsbIpShare::Device& device);
  // Waits for a running check (shutdown, tests).
  static void Join();

 private:
  static void StartTimer();
  static void Kick(int64_t delayMs);
  static void Check();
};

}  // namespace Pylonar::Usb
