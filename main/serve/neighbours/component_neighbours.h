// The optional parts beside the main program as their users see them: the privileged service
// and its program, the virtual display driver, the virtual gamepad bus and the USB-over-IP
// tools. Only the interfaces are declared here; each part's own folder implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Pylonar::Companion {

class SecureService {
 public:
  virtual ~SecureService() = default;
  // Installed for this program.
  virtual bool IsInstalled() = 0;
  // The installed service program differs from the one beside the main program.
  virtual bool IsOutdated() = 0;
  // The service link's health check has not failed three times in a row.
  virtual bool Answers() = 0;
  // Installs (or removes) the service; true on success.
  virtual bool Install(bool install, bool forced) = 0;
};

// One connection to the service's Secure socket as the RDP host uses it (the shadow server,
// the arm, the console move).
class ShadowLink {
 public:
  virtual ~ShadowLink() = default;
  virtual bool Connect() = 0;
  virtual bool IsOpen() = 0;
  // The helper's one-byte answer ('Y' started, '-' no answer ...).
  virtual char StartShadow(uint16_t port, bool udp) = 0;
  virtual void StopShadow() = 0;
  virtual void Arm() = 0;
  // 0 attached to the console, 1 still detached, 2 no reply, 3 failed.
  virtual int MoveToConsole() = 0;
  virtual void Dispose() = 0;
};

// An open virtual display. Disposing it turns the display off through the service.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  // Changes the display's mode and checks it; false with the reason.
  virtual bool ApplyMode(int width, int height, std::string& error) = 0;
  // The display's own connection to the service, open or not; none without one.
  virtual std::shared_ptr<ShadowLink> Link() = 0;
  virtual void Dispose() = 0;
};

class VirtualMonitor {
 public:
  virtual ~VirtualMonitor() = default;
  virtual bool IsAvailable() = 0;
  // Installs or removes the driver: none on success, else the message to show.
  virtual std::optional<std::string> InstallDriver(bool install) = 0;
  // Opens a display of this mode; none when one is in use or busy, the longer side is under
  // 640 or the shorter under 480, or this monitor cannot open displays. `keep` tells
  // whether the owner still wants it.
  virtual std::unique_ptr<VirtualDisplay> Open(int width, int height, int rate, std::function<bool()> keep, int dpi,
                                               int flag) {
    (void)width, (void)height, (void)rate, (void)keep, (void)dpi, (void)flag;
    return nullptr;
  }
};

class VirtualPads {
 public:
  virtual ~VirtualPads() = default;
  // The gamepad bus's problem code, none when it works (cached unless refreshed).
  virtual std::optional<int> Problem(bool refresh) = 0;
  // Installs the bus: none on success, the restart-needed text when a restart finishes it,
  // else the message to show.
  virtual std::optional<std::string> InstallBus() = 0;
  // The restart-needed text that InstallBus gives.
  virtual std::string RestartNeededText() = 0;
};

class UsbIpTools {
 public:
  virtual ~UsbIpTools() = default;
  // The client that attaches shared USB devices (usbip) is found.
  virtual bool FindClient() = 0;
  // The sharing daemon (usbipd) is found.
  virtual bool FindUsbipd() = 0;
};

}  // namespace Pylonar::Companion
