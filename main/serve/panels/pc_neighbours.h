// What the PC panels use of their neighbours: the program list and launching, the display
// layout reset, the toast of the main window, the monitors' DDC/CI control and cover windows,
// the GPU figures, the echo probe and this PC's device name. The program hands its neighbours
// to PcHost when it makes it, and the host hands them to the panel of each request; every
// call has a plain answer of its own, so a neighbour that lacks a part leaves the call alone
// and the panel answers without that part.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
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

class PcNeighbours {
 public:
  virtual ~PcNeighbours() = default;

  // This PC's device name as the account knows it.
  virtual std::string DeviceName() { return {}; }
  // Whether the input desktop is locked; by default the login manager's answer for this
  // session.
  virtual bool Locked();
  // Runs work on a background task; by default on a detached thread.
  virtual void Background(std::function<void()> work);
  // Shows a short toast in the main window (already on the UI thread).
  virtual void Toast(const std::string& text) { (void)text; }
  // Resets the display arrangement: the status text of a failure, none on success.
  virtual std::optional<std::string> RestoreDisplay(const std::string& reason);

  // The program list (sorted, at most 300), starting a target (throws when it cannot), an
  // icon of a file as PNG bytes.
  virtual std::vector<PcProgram> Programs() { return {}; }
  virtual void Launch(const std::string& target);
  virtual std::optional<std::string> FileIcon(const std::string& file, int size) {
    (void)file, (void)size;
    return std::nullopt;
  }

  // DDC/CI power mode of a monitor (by id): set `value` (1 on, 4 off) or read it (none);
  // true when the monitor answered.
  virtual bool MonitorPower(const std::string& id, std::optional<int> value) {
    (void)id, (void)value;
    return false;
  }
  // Black cover windows over monitors (called on the UI thread).
  virtual void ShowCover(const std::string& id, const PcMonitorRect& rect) { (void)id, (void)rect; }
  virtual void HideCover(const std::string& id) { (void)id; }

  // GPU figures: per-process load, whole load, temperature, the memory byte count, the name.
  virtual std::map<int32_t, double> GpuByProcess() { return {}; }
  virtual std::optional<double> GpuLoad() { return std::nullopt; }
  virtual std::optional<int> GpuTemperature() { return std::nullopt; }
  virtual std::optional<int64_t> GpuBytes() { return std::nullopt; }
  virtual std::string GpuName() { return {}; }

  // One echo to `host` within `timeoutMs`: the round trip in ms, or -1; by default an ICMP
  // echo.
  virtual int Echo(const std::string& host, int timeoutMs);
};

using PcNeighboursPtr = std::shared_ptr<PcNeighbours>;

}  // namespace Pylonar::Companion
