// The sending side of USB sharing: the local devices that Debian's usbip can export, the
// check that the usbipd daemon alone listens on TCP port 3240, and the relay that carries a
// bound device's USB/IP connection (127.0.0.1:3240) over a device link to the receiving PC
// (UsbIpHost::Handle there). Binding and unbinding are the privileged service's work
// (UsbShareService, through the lending).
//
// A device comes from `usbip list -p -l` (bus id and vvvv:pppp) and sysfs: its names
// (manufacturer and product), whether usbip-host already holds it (Flagged) and whether a
// remote client has it attached (Client).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/link/link.h"

namespace Pylonar::Usb {

// The messages of a device attach over the device link (kind-1 JSON frames); the stream
// itself goes in kind-2 frames.
namespace UsbMsg {
inline constexpr const char* AttachType = "usb";  // the link's request type for USB sharing
inline constexpr const char* AcceptType = "usbAccepted";
inline constexpr const char* RefuseType = "usbRefused";
inline constexpr const char* EndType = "usbEnd";
inline constexpr const char* BusId = "busId";
inline constexpr const char* Name = "name";
inline constexpr const char* Fast = "fast";
inline constexpr const char* Vendor = "vid";
inline constexpr const char* Product = "pid";
inline constexpr const char* Reason = "reason";
inline constexpr const char* Text = "text";
inline constexpr uint8_t StreamKind = 2;
inline constexpr size_t ChunkBytes = 0x40000;
inline constexpr size_t NameChars = 80;
// Reason codes.
inline constexpr const char* NotAllowed = "not allowed";
inline constexpr const char* DeviceBlocked = "device blocked";
inline constexpr const char* ClientMissing = "client tool missing";
inline constexpr const char* TooMany = "too many devices";
inline constexpr const char* AttachFailed = "attach failed";
inline constexpr const char* Malformed = "malformed request";
}  // namespace UsbMsg

class UsbIpShare {
 public:
  static constexpr int Port = 3240;
  static constexpr int64_t ListTimeoutMs = 10000;
  static constexpr int64_t JoinMs = 5000;
  static constexpr const char* ServiceName = "usbipd";
  static constexpr const char* BadBusIdReason = "bad bus id";
  static constexpr const char* FailedReason = "relay failed";
  static constexpr const char* NoReplyReason = "no answer";

  struct Device {
    std::string BusId;
    std::string Description;
    std::string InstanceId;  // "busid/vvvv:pppp"
    bool Flagged = false;    // usbip-host holds it already
    bool Forced = false;     // no counterpart here; always false
    std::optional<std::string> Client;  // a remote client has it attached

    std::string VidPid() const;
    bool HasBusId() const { return !BusId.empty(); }
    bool HasWordsA() const;  // hubs and controllers
    bool HasWordsB() const;  // input devices and radios, never lent without asking
    // Hubs and controllers, and the sign-in devices of this PC (fingerprint readers, smart
    // cards, security keys): never lent without asking either.
    bool HasListedWords() const;
    std::string Text() const;
    bool operator==(const Device&) const = default;
  };

  // Where the devices and the daemon are read: this PC's own by default; tests give a sysfs
  // folder, the daemon's state, the relay's server port and the list run's output.
  struct Sources {
    std::string sysfs = "/sys";
    std::function<std::pair<bool, pid_t>()> serviceState;  // empty: the running processes
    int serverPort = Port;
    std::function<std::optional<std::string>()> listOutput;  // empty: `usbip list -p -l`
  };

  UsbIpShare();
  explicit UsbIpShare(Sources sources) : sources_(std::move(sources)) {}
  const std::string& Sysfs() const { return sources_.sysfs; }

  static std::optional<std::string> FindUsbipd();
  std::optional<std::vector<Device>> List() const;
  // The devices of `usbip list -p -l` output, with their sysfs details.
  std::vector<Device> Parse(const std::string& listOutput) const;
  std::optional<std::string> PortConflict() const;
  std::pair<bool, pid_t> ServiceState() const;
  static std::string ProcessPath(pid_t pid);
  // The ids of a "vvvv:pppp" text, when both parts are hexadecimal numbers.
  static std::optional<std::pair<uint16_t, uint16_t>> SplitVidPid(const std::string& text);

  // The first bytes a peer sends: they may only import the lent device. Incomplete until the
  // whole first request has arrived.
  enum class FirstRequest { Incomplete, Allowed, Refused };
  static FirstRequest CheckFirstRequest(const uint8_t* data, size_t size, const std::string& busId);

  using Channel = Link::PylonarLink::Channel;
  std::optional<std::string> Serve(const std::shared_ptr<Channel>& channel, const std::string& busId,
                                   const std::string& name, const std::function<void()>& started,
                                   const std::string& vidPid) const;

 private:
  Sources sources_;
};

// The first `n` characters (code points) of a UTF-8 text.
std::string FirstChars(const std::string& text, size_t n);

}  // namespace Pylonar::Usb
