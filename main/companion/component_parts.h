// What the optional components use of their neighbours: the privileged service and its
// program, the virtual display driver, the virtual gamepad bus and the USB-over-IP tools.
// Only the interfaces are declared here; each part comes with its own work and the
// application hands them to Components at start-up.
#pragma once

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

class VirtualMonitor {
 public:
  virtual ~VirtualMonitor() = default;
  virtual bool IsAvailable() = 0;
  // Installs or removes the driver: none on success, else the message to show.
  virtual std::optional<std::string> InstallDriver(bool install) = 0;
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
