// The optional parts installed beside the program and what the settings window asks of them:
// their state, installing, removing and repairing. The program gives one implementation; the
// page only presents and sequences. Any thread may call; Install, Remove and Repair block.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::UI {

class Components {
 public:
  enum Id : int32_t { Service = 0, VirtualDisplay = 1, GamepadBus = 2, UsbClient = 3, UsbShare = 4 };
  // States: ready, missing (or switched off), needs an update, waiting for a restart, broken.
  enum State : int32_t { Ready = 0, Missing = 1, Outdated = 2, RestartPending = 3, Broken = 4 };

  // The rows of the page, and the components the first showing of the host page asks about.
  static const std::vector<int32_t>& PageList();
  static const std::vector<int32_t>& PromptList();
  static bool NeedsAction(int32_t state) { return state == Missing || state == Outdated || state == Broken; }
  static bool IsServicePart(int32_t id) { return id == Service || id == VirtualDisplay; }
  // The internal name of a component (log lines).
  static std::string Key(int32_t id);

  virtual ~Components() = default;
  // Whether this program can look after the component at all (rows of others are left out).
  virtual bool Offered(int32_t id) = 0;
  virtual int32_t StateOf(int32_t id) = 0;
  // Installs the components; the failure text per component that failed. `progress` may be
  // called on any thread.
  virtual std::map<int32_t, std::string> Install(const std::vector<int32_t>& ids,
                                                 std::function<void(const std::string&)> progress) = 0;
  // None on success, else the failure text.
  virtual std::optional<std::string> Remove(int32_t id) = 0;
  virtual std::optional<std::string> Repair(int32_t id) = 0;
  // The name under which the system's package tools list the component.
  virtual std::string RemovalEntry(int32_t id) = 0;
  // The components the installation asked for.
  virtual std::vector<int32_t> Requested() { return {}; }
};

}  // namespace Pylonar::UI
