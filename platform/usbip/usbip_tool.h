// The USB/IP server side of a PC that lends a device: Debian's `usbip` (2.0) and its daemon
// `usbipd`. What the service relies on:
// - the programs are the system's copies in /usr/sbin (or /usr/local/sbin), accepted only
//   when they and their folder belong to root and no one else may write them;
// - "usbip bind -b BUSID" and "usbip unbind -b BUSID", run as root with a time-out of
//   30000 ms each; exit code 0 means done, any other code or no end in time is a failure;
//   a bus id is checked against a strict pattern before it goes into an argument vector;
// - "usbip list -p -l" prints the local devices, one "busid=B#usbid=VVVV:PPPP#" line each,
//   read within 10000 ms;
// - on the receiving side, "usbip --tcp-port P attach -r 127.0.0.1 -b BUSID" (root, the
//   vhci-hcd kernel module) attaches a device served on a loopback port, "usbip detach -p N"
//   lets port N go, and "usbip port" lists the attached ports with vendor and product names;
// - after a bind, usbipd serves the device over the USB/IP protocol on TCP port 3240. It
//   cannot be bound to one address and has no authentication, so port 3240 must be closed
//   to everything but loopback by the packet filter before anything is bound.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace Pylonar::Sys {

inline constexpr int64_t UsbipCommandTimeoutMs = 30000;
inline constexpr int64_t UsbipListTimeoutMs = 10000;
inline constexpr int UsbipTcpPort = 3240;

// "B-P" or "B-P.P...": bus and port numbers 1-999, at most six ports deep (hub chains).
bool ValidBusId(const std::string& busId);

// The root-owned `usbip` and `usbipd` programs; none when missing or writable by others.
std::optional<std::string> FindUsbip();
std::optional<std::string> FindUsbipd();

struct UsbipDevice {
  std::string busId;
  std::string vendorProduct;  // "vvvv:pppp"
};

// The devices of "usbip list -p -l" output; lines of another shape are skipped.
std::vector<UsbipDevice> ParseUsbipList(const std::string& text);

using UsbipRunner = std::function<ProcessResult(const std::vector<std::string>&, const ProcessOptions&)>;

// The tool at `program` (from FindUsbip), run through `runner` (RunProcess by default).
class UsbipTool {
 public:
  explicit UsbipTool(std::string program, UsbipRunner runner = {});
  // False for a bus id of the wrong shape (nothing is run), a failure or a time-out.
  bool Bind(const std::string& busId);
  bool Unbind(const std::string& busId);
  // None when the list could not be read.
  std::optional<std::vector<UsbipDevice>> ListLocal();
  // The receiving side: a device served on 127.0.0.1:`port`; false as for Bind.
  bool Attach(int port, const std::string& busId);
  bool Detach(int vhciPort);
  // The "usbip port" listing, or none when it could not be read.
  std::optional<std::string> Ports();

 private:
  bool Run(const std::vector<std::string>& argv, int64_t timeoutMs, std::string* out = nullptr);
  std::string program_;
  UsbipRunner run_;
};

}  // namespace Pylonar::Sys
