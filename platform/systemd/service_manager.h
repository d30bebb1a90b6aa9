// The system's service manager: systemd. Units are files in the unit folder; everything that
// needs the running manager goes through `systemctl`, started with an argument vector and a
// time-out, never through a shell.
//
// A manager made for a root folder other than "/" works on that folder tree alone (the way
// `systemctl --root` does): unit files and enablement live under it, and the running
// manager is never asked to load, start or stop anything.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace Pylonar::Sys {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Whether the manager can be used at all (systemctl present; for "/", systemd running).
  virtual bool Available() = 0;
  // Unit names carry their suffix ("PylonarService.service").
  virtual bool Exists(const std::string& unit) = 0;
  virtual std::optional<std::string> ReadUnit(const std::string& unit) = 0;
  // Writes the unit file (0644, atomically) into the unit folder.
  virtual bool WriteUnit(const std::string& unit, const std::string& text) = 0;
  virtual bool RemoveUnit(const std::string& unit) = 0;
  virtual bool Reload() = 0;
  virtual bool Enable(const std::string& unit) = 0;
  virtual bool Disable(const std::string& unit) = 0;
  virtual bool Start(const std::string& unit) = 0;
  // Asks the unit to stop and polls its state up to 20 times, 200 ms apart, until it is
  // inactive or failed.
  virtual bool StopAndWait(const std::string& unit) = 0;
  // True while the whole system is shutting down.
  virtual bool SystemStopping() = 0;
};

// Runs one program; the default is RunProcess. Tests pass a recorder.
using CommandRunner = std::function<ProcessResult(const std::vector<std::string>&, const ProcessOptions&)>;

// The systemd manager for the given root folder ("/" for the running system).
std::unique_ptr<ServiceManager> MakeSystemdManager(const std::filesystem::path& root, CommandRunner runner = {});

// The folder of locally installed units under a root folder.
std::filesystem::path UnitFolder(const std::filesystem::path& root);

// Readiness and stop notification to the manager that started this process; no-ops when it
// was not started by one.
void NotifyReady();
void NotifyStopping();

// True when this process was started by the service manager as a notify-type service (the
// manager gave it a notification socket).
bool StartedByServiceManager();

}  // namespace Pylonar::Sys
