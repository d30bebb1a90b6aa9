// This PC's displays as the viewers' streams and the PC panels change them: the calls into the
// system (`VirtualMonitor::Env`), the virtual displays' shared counters and the parked display
// with its timer, the keeper of the person's arrangement (`DisplayLayout`), the default sound
// output's guard, the display scale, the one extended monitor and the monitors panel. The
// program makes one and hands it to the PC host, the streams, the extended monitor, the panels
// and the settings; a test makes its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "main/serve/displays/display_layout.h"
#include "main/serve/displays/display_scale.h"
#include "main/serve/displays/sound_safety.h"
#include "main/serve/displays/virtual_monitor.h"
#include "main/serve/panels/pc_monitors.h"
#include "platform/clock.h"

namespace Pylonar::Companion::Displays {

class ExtendedMonitor;

class PcDisplays : public std::enable_shared_from_this<PcDisplays> {
 public:
  struct Parts {
    // Empty members: the system's calls.
    VirtualMonitor::Env env;
    // None: the X server's, which has no scale per display.
    std::shared_ptr<ScaleSource> scale;
    // Empty members: the stream library's.
    SoundSafety::Output sound;
    // None: the monitors of the session's display.
    std::shared_ptr<PcMonitors> monitors;
  };
  static std::shared_ptr<PcDisplays> Make(Parts parts = {});
  PcDisplays(const PcDisplays&) = delete;
  PcDisplays& operator=(const PcDisplays&) = delete;
  ~PcDisplays();

  VirtualMonitor::Env& Env() { return env_; }
  DisplayLayout& Layout() { return layout_; }
  SoundSafety& Sound() { return sound_; }
  DisplayScale& Scale() { return scale_; }
  const std::shared_ptr<PcMonitors>& Monitors() const { return monitors_; }

  // ---- the virtual displays ----
  std::atomic<int32_t> OpenCount{0};
  // Opens and closes under way.
  std::atomic<int32_t> Busy{0};
  // Set while the service has not confirmed a hide.
  std::atomic<bool> Blocked{false};
  std::atomic<bool> HdrRefused{false};

  bool IsAvailable();
  bool IsWanted();
  std::shared_ptr<VirtualMonitor> Open(int32_t width, int32_t height, int32_t hz, std::function<bool()> keep,
                                       int32_t density, bool hdr);
  std::shared_ptr<VirtualMonitor> OpenFor(int32_t width, int32_t height, int32_t viewerWidth, int32_t viewerHeight,
                                          int32_t hz, std::function<bool()> keep, int32_t density, bool hdr);
  // The parked display for a new stream (as it is, at another mode or at its nearest mode);
  // none when there is none or it cannot serve.
  std::shared_ptr<VirtualMonitor> Start(int32_t width, int32_t height, int32_t hz, int32_t density,
                                        std::function<bool()> keep, bool hdr);
  void DropParked();
  bool HasParked();
  // A virtual display is open for a stream (a parked one alone does not count).
  bool InUse();
  // The virtual display driver's instance id (`FindDriverId`), kept for a few seconds: asking
  // every output probes the monitors, which is slow on real ones.
  std::string DriverId();

  // ---- the extended monitor ----
  bool ExtendedActive();

 private:
  friend class VirtualMonitor;
  friend class ExtendedMonitor;
  explicit PcDisplays(Parts parts);

  std::shared_ptr<VirtualMonitor> Create(int32_t width, int32_t height, int32_t hz, std::function<bool()> keep,
                                         int32_t density, bool hdr);
  std::shared_ptr<VirtualMonitor> TakeParked();
  void Park(const std::shared_ptr<VirtualMonitor>& display);
  void OnParkExpired(const std::shared_ptr<VirtualMonitor>& display);
  void Suspend(const std::string& reason);
  void OnHideConfirmed(int reply, int64_t started, const std::string& gdiName, const std::string& deviceId);
  // Takes the extended monitor's place; false when it or a virtual display is open.
  bool ClaimExtended(ExtendedMonitor* monitor);
  void ReleaseExtended(ExtendedMonitor* monitor);

  VirtualMonitor::Env env_;
  DisplayScale scale_;
  SoundSafety sound_;
  DisplayLayout layout_;
  std::shared_ptr<PcMonitors> monitors_;

  // The park lock and what it guards.
  std::mutex parkMu_;
  std::shared_ptr<VirtualMonitor> parked_;
  std::unique_ptr<Sys::Timer> parkTimer_;
  // A timer whose own callback ended its park: dropped at the next park, not inside itself.
  std::unique_ptr<Sys::Timer> spentTimer_;
  std::atomic<bool> remoteSeen_{false};

  std::mutex driverMu_;
  std::string driverId_;
  int64_t driverAt_;

  std::mutex extendedMu_;
  ExtendedMonitor* extended_ = nullptr;
};

}  // namespace Pylonar::Companion::Displays
