// The optional components that features of the companion host need beside the main program:
// the privileged service, the virtual display driver, the virtual gamepad bus, the USB-over-IP
// client and the USB sharing daemon. Components knows their names, tells whether each is
// ready, and installs, repairs or removes them. Installs need administrator rights: they run
// through an elevated runner, program and arguments as an argument vector (never a shell).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/companion/component_parts.h"

namespace Pylonar::Companion {

// One program run with administrator rights.
struct ElevatedStep {
  std::string key;                // the component's key, for the result
  std::vector<std::string> argv;  // argv[0] is the program's absolute path
};

struct ElevatedRun {
  bool started = false;   // false: nothing ran (see declined)
  bool declined = false;  // the person declined the elevation
  // Exit codes of the steps that ran, by key; a step that did not run has no entry.
  std::map<std::string, int> codes;
};

class ElevatedRunner {
 public:
  virtual ~ElevatedRunner() = default;
  // Runs the steps in order and waits for them.
  virtual ElevatedRun Run(const std::vector<ElevatedStep>& steps) = 0;
};

// Runs each step through pkexec (which asks for the administrator's approval); pkexec's own
// codes for a dismissed or refused approval count as declined and end the run.
class PkexecRunner final : public ElevatedRunner {
 public:
  static constexpr const char* Program = "/usr/bin/pkexec";
  static constexpr int DismissedCode = 126;
  static constexpr int NotAuthorizedCode = 127;
  ElevatedRun Run(const std::vector<ElevatedStep>& steps) override;
};

class Components {
 public:
  enum class Id : int32_t { Service = 0, DisplayDriver = 1, GamepadBus = 2, UsbClient = 3, UsbShare = 4 };
  enum class State : int32_t { Ready = 0, Missing = 1, NeedsRepair = 2, RestartPending = 3, NotAnswering = 4 };
  // Component id -> none (success) or the message to show.
  using InstallResult = std::map<Id, std::optional<std::string>>;
  using Progress = std::function<void(const std::string&)>;

  static const std::vector<Id>& All();
  static const std::vector<Id>& FirstRun();

  // What Components works with; the application fills it at start-up, tests fill fakes.
  struct Neighbours {
    std::shared_ptr<SecureService> service;
    std::shared_ptr<VirtualMonitor> monitor;
    std::shared_ptr<VirtualPads> pads;
    std::shared_ptr<UsbIpTools> usb;
    std::shared_ptr<ElevatedRunner> runner;
    // The folder of the service program and of the display driver's file.
    std::string programFolder;
    // Lowercase or uppercase hexadecimal SHA-256 the service program must have; empty = none.
    std::string serviceSha256;
    // The package manager that installs the USB-over-IP package.
    std::string aptGet = "/usr/bin/apt-get";
    // Names of the sound outputs that are active or switched off.
    std::function<std::vector<std::string>()> soundOutputs;
    // The request file readable by every user of the PC.
    std::string machineRequestFile = "/etc/pylonar/components-request";
    // Unix time and the time since the system started, in milliseconds.
    std::function<int64_t()> nowMs;
    std::function<int64_t()> uptimeMs;
  };
  static void SetNeighbours(Neighbours parts);

  // Settings and fixed texts.
  static constexpr const char* ServiceSwitchKey = "service-enabled";
  static constexpr const char* DisplayDriverKey = "display-driver";
  static constexpr const char* DisplayDriverOff = "none";
  static constexpr const char* MarksKey = "component-install-marks";
  static constexpr const char* HandledRequestKey = "components-request-handled";
  static constexpr const char* RequestFileName = "components-request";
  static constexpr const char* AllWord = "all";
  static constexpr const char* ServiceProgram = "pylonar-service";
  static constexpr const char* DriverFile = "pylonar-display.conf";
  static constexpr const char* UsbPackage = "usbip";
  static constexpr int RepairProblem = 28;  // the bus's "installed but not started" problem code

  static std::string Key(Id id);
  static std::string Title(Id id);
  static std::string Description(Id id);
  static std::string AppName(Id id);

  static State StateOf(Id id);
  static bool NeedsAction(Id id);
  static bool IsServicePart(Id id);
  static std::vector<Id> Parse(const std::string& text);

  static std::future<InstallResult> Install(std::vector<Id> ids, Progress progress = {});
  static std::optional<std::string> One(Id id);
  static InstallResult Many(const std::vector<Id>& ids, const Progress& progress = {});
  static std::optional<std::string> Remove(Id id);
  static std::optional<std::string> Repair(Id id);
  static std::optional<std::string> FindAudioDevice();
  static std::vector<Id> Requested();
  static void MarkInstalled(Id id);
  static bool InstalledSinceBoot(Id id);
  static std::optional<std::string> Outcome(Id id, bool started, int code);

  // The steps Many runs for these ids (the service program checked first), and the ids that
  // get a result without a step.
  struct Plan {
    std::vector<std::pair<ElevatedStep, Id>> steps;
    InstallResult results;
  };
  static Plan PlanSteps(const std::vector<Id>& ids);
};

}  // namespace Pylonar::Companion
