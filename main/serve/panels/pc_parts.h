// What the PC panels use of their neighbours: the program list and launching, the display
// layout reset, the toast of the main window, the monitors' DDC/CI control and cover windows,
// the GPU figures, the echo probe and this PC's device name. The application fills the hooks
// at start-up; a hook left empty makes the panel answer without that part.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::Companion {

// One installed program as the program list gives it.
struct PcProgram {
  std::string name;
  std::string shortcut;  // the entry's own file (a .desktop file)
  std::string target;    // the executable it starts
};

struct PcMonitorRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct PcHooks {
  // This PC's device name as the account knows it.
  inline static std::function<std::string()> DeviceName;
  // Whether the input desktop is locked; empty asks the login manager for this session.
  inline static std::function<bool()> Locked;
  // Runs work on a background task; empty starts a detached thread.
  inline static std::function<void(std::function<void()>)> Background;
  // Shows a short toast in the main window (already on the UI thread).
  inline static std::function<void(const std::string&)> Toast;
  // Resets the display arrangement: the status text of a failure, none on success.
  inline static std::function<std::optional<std::string>(const std::string& reason)> RestoreDisplay;

  // The program list (sorted, at most 300), starting a target, an icon of a file as PNG bytes.
  inline static std::function<std::vector<PcProgram>()> Programs;
  inline static std::function<void(const std::string&)> Launch;
  inline static std::function<std::optional<std::string>(const std::string& file, int size)> FileIcon;

  // DDC/CI power mode of a monitor (by id): set `value` (1 on, 4 off) or read it (none);
  // true when the monitor answered.
  inline static std::function<bool(const std::string& id, std::optional<int> value)> MonitorPower;
  // Black cover windows over monitors (called on the UI thread).
  inline static std::function<void(const std::string& id, const PcMonitorRect& rect)> ShowCover;
  inline static std::function<void(const std::string& id)> HideCover;

  // GPU figures: per-process load, whole load, temperature, the memory byte count, the name.
  inline static std::function<std::map<int32_t, double>()> GpuByProcess;
  inline static std::function<std::optional<double>()> GpuLoad;
  inline static std::function<std::optional<int>()> GpuTemperature;
  inline static std::function<std::optional<int64_t>()> GpuBytes;
  inline static std::function<std::string()> GpuName;

  // Runs `work` through Background (a detached thread when it is empty).
  static void Run(std::function<void()> work) {
    if (Background) Background(std::move(work));
    else std::thread(std::move(work)).detach();
  }

  // One echo to `host` within `timeoutMs`: the round trip in ms, or -1.
  inline static std::function<int(const std::string& host, int timeoutMs)> Echo;
};

}  // namespace Pylonar::Companion
