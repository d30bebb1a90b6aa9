// Which senders and devices this PC takes USB devices from, which devices were offered by
// whom (the seen list of the receive options), and the in-use marks of running relays.
// A static class over the settings store; every read-modify-write runs under one lock and
// Changed is raised after the lock is released, on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Usb {

class UsbRecvRules {
 public:
  struct Seen {
    std::string DeviceKey;
    std::string Name;
    std::string Vendor;
    std::string Product;
    std::string SenderId;
    std::string SenderName;
    int64_t LastSeen = 0;     // Unix milliseconds
    int32_t Uses = 0;         // relays started
    int64_t LastSeconds = 0;  // length of the last relay, at least 1 once one has ended
    bool operator==(const Seen&) const = default;
  };

  static constexpr const char* SeenKey = "usbRecvSeen";
  static constexpr size_t MaxSeen = 50;
  // A device key is "vvvv:pppp", or this prefix and the device's name.
  static constexpr const char* NamePrefix = "name:";
  static constexpr const char* Separator = ":";
  // The word the client tool prints for a vendor or product it has no name for.
  static constexpr const char* Placeholder = "unknown";

  static bool SenderAllowed(const std::string& senderId);
  static void SetSenderAllowed(const std::string& senderId, bool allowed);
  static void SetDeviceBlocked(const std::string& deviceKey, bool blocked);
  static bool DeviceBlocked(const std::string& deviceKey);

  // The key of an attach request: its vendor id (1-65535) and product id (0-65535), else
  // its name.
  static std::string DeviceKey(std::optional<int64_t> vendorId, std::optional<int64_t> productId,
                               const std::string& name);

  // Newest first.
  static std::vector<Seen> All();
  static void Record(const std::string& deviceKey, const std::string& name, const std::string& senderId,
                     const std::string& senderName);
  static void MarkInUse(const std::string& deviceKey, const std::string& senderId);
  static void Forget(const std::string& deviceKey, const std::string& senderId);
  static bool IsInUse(const std::string& deviceKey, const std::string& senderId);
  // Takes the vendor and product names from the client tool's port listing ("usbip port").
  static void NoteNames(const std::string& deviceKey, const std::string& senderId, const std::string& busId,
                        const std::string& listing);

  // The name shown for an entry stored without one.
  static std::string DefaultName();

  static boost::signals2::signal<void()>& Changed();
};

}  // namespace Pylonar::Usb
