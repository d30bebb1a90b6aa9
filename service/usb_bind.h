// USB/IP binding and USB storage tuning: what the Secure socket's X, x, Z, T and t do, and
// what a privileged helper undoes at its start.
//
// Binding hands a local device to the usbip-host driver with Debian's `usbip bind -b`, so
// that the `usbipd` daemon serves it on TCP port 3240. That daemon cannot be bound to one
// address and asks no one for a login, so before every bind the port is closed to everything
// but the relay: in the program's own nftables table a drop rule (chain "usbip") for tcp/3240
// from any source that is not a loopback address, and one on output (chain "usbip-out") for
// tcp/3240 over loopback from a socket of any user but the relay's. When the rules cannot be
// put in place nothing is bound. Every bus id bound here is recorded in UsbBound (in binding order) so
// that a later helper unbinds what an earlier one left.
//
// Attaching (J) is the receiving side: a device lent by another PC arrives through the
// program's relay, a loopback listener of the person's own, and `usbip attach` (root, the
// vhci-hcd module) takes it from there into the kernel. The port must be one a listener of the
// asking user holds (never usbipd's 3240, never a port below 1024), the bus id must have the
// bus id's shape, and every argument has its fixed place in the vector, so neither can become
// an option or a second command. The kernel modules are loaded when the system has them:
// vhci-hcd before an attach (none: nothing is run), usbip-host before a bind.
//
// Storage tuning raises the block queue's max_sectors_kb (sysfs) of the disks of one USB
// device (vendor and product id). A disk whose value is already at or above the asked size
// is left alone and not recorded; a raised value is recorded in UsbXfer with the value it
// had, and put back on t or at the next helper start only while it still holds the value
// written here, so a value someone else set, before or after, is never changed.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/usbip/usbip_tool.h"
#include "service/helper_supervise.h"
#include "service/secure_pipe.h"

namespace Pylonar::Service {

inline constexpr uint32_t UsbXferMinBytes = 65535, UsbXferMaxBytes = 2097120;
inline constexpr const char* UsbChainKey = "usbip";
inline constexpr const char* UsbOutChain = "usbip-out";

// One raised disk: the device id ("%04X%04X"), the disk's name under block/, the value it
// had and the value written (both in KiB).
struct UsbXferEntry {
  std::string id;
  std::string disk;
  uint32_t beforeKb = 0;
  uint32_t setKb = 0;
};

// The records. Reading keeps only well-formed entries.
std::vector<std::string> ReadUsbBound();
void WriteUsbBound(const std::vector<std::string>& busIds);
std::vector<UsbXferEntry> ReadUsbXfer();
void WriteUsbXfer(const std::vector<UsbXferEntry>& entries);

// "%04X%04X".
std::string UsbStorageId(uint16_t vendor, uint16_t product);
// The clamp of an asked transfer length.
uint32_t ClampUsbXfer(uint32_t bytes);

// Closes tcp/3240 to every source but loopback, and on loopback to every user but `relayUid`;
// false when the rules cannot be made.
using UsbPortGuard = std::function<bool(std::string* error)>;
UsbPortGuard NftUsbPortGuard(uid_t relayUid);

struct UsbBindConfig {
  std::function<std::optional<std::string>()> findUsbip;  // Sys::FindUsbip by default
  Sys::UsbipRunner run;                                   // RunProcess by default
  UsbPortGuard closePort;                                 // NftUsbPortGuard(relayUid) by default
  uid_t relayUid = ::getuid();                            // the user whose relay reaches usbipd
  std::filesystem::path sysfs;                            // <root>/sys by default
  // Loads a kernel module when it is not loaded yet; false when it cannot be.
  std::function<bool(const std::string& module)> loadModule;  // LoadKernelModule by default
  // The users holding a listener on a loopback port (none when the table cannot be read).
  std::function<std::optional<std::vector<uid_t>>(uint16_t port)> listenerUsers;
};

// Whether `module` is loaded, else `modprobe -q module` (the root-owned system program).
bool LoadKernelModule(const std::string& module);

class UsbBinder {
 public:
  UsbBinder(UsbBindConfig config, LogFn log);

  // X and x: ('k'|'e'|'n'|'b', exit code; 0xFFFFFFFF when the tool did not start or end).
  std::pair<char, uint32_t> Bind(const std::string& busId);
  std::pair<char, uint32_t> Unbind(const std::string& busId);
  // J: ('k'|'e'|'n'|'b'|'p' a port that is not the asker's relay|'m' no vhci-hcd, exit code).
  std::pair<char, uint32_t> Attach(uid_t asker, uint16_t port, const std::string& busId);
  // Z and the helper start: unbinds every recorded bus id, logging `word` with their number.
  void UnbindAll(const char* word);

  // T: 'k' raised, already recorded or kept; 'e' no disk of the device or a write failed.
  char XferOn(uint16_t vendor, uint16_t product, uint32_t bytes);
  // t: puts the recorded disks of the device back.
  void XferOff(uint16_t vendor, uint16_t product);
  void XferRestoreAll(const char* word);

 private:
  std::pair<char, uint32_t> RunTool(const char* verb, const char* word, const std::string& busId,
                                    const std::string& program);
  // The disks (names under block/) whose device chain holds this USB device.
  std::vector<std::string> DisksOf(uint16_t vendor, uint16_t product);
  void Restore(const UsbXferEntry& e);

  UsbBindConfig config_;
  LogFn log_;
};

// Plugs X, x, Z, T and t into the Secure socket and the leftovers into the helper start.
void AddUsbFeatures(SecureFeatures& f, std::shared_ptr<UsbBinder> binder);

}  // namespace Pylonar::Service
