#include "main/serve/displays/pc_displays.h"

#include <climits>

namespace Pylonar::Companion::Displays {

namespace {

constexpr int64_t DriverIdKeepMs = 5000;

// The empty members of `given` filled from `system`.
VirtualMonitor::Env Completed(VirtualMonitor::Env given, VirtualMonitor::Env system) {
  auto fill = [](auto& mine, auto& theirs) {
    if (!mine) mine = std::move(theirs);
  };
  fill(given.link, system.link);
  fill(given.activeCount, system.activeCount);
  fill(given.show, system.show);
  fill(given.dump, system.dump);
  fill(given.restore, system.restore);
  fill(given.hdr, system.hdr);
  fill(given.hdrState, system.hdrState);
  fill(given.monitorRect, system.monitorRect);
  fill(given.captures, system.captures);
  fill(given.settings, system.settings);
  fill(given.remoteSession, system.remoteSession);
  fill(given.consoleDisconnected, system.consoleDisconnected);
  fill(given.isConsole, system.isConsole);
  fill(given.serviceInstalled, system.serviceInstalled);
  fill(given.serviceOutdated, system.serviceOutdated);
  fill(given.driverId, system.driverId);
  fill(given.background, system.background);
  return given;
}

}  // namespace

std::shared_ptr<PcDisplays> PcDisplays::Make(Parts parts) {
  return std::shared_ptr<PcDisplays>(new PcDisplays(std::move(parts)));
}

PcDisplays::PcDisplays(Parts parts)
    : scale_(std::move(parts.scale)),
      sound_(*this, std::move(parts.sound)),
      layout_(*this),
      monitors_(parts.monitors ? std::move(parts.monitors) : std::make_shared<PcMonitors>()),
      driverAt_(INT64_MIN) {
  // The driver id is asked through the kept answer of this object, which outlives its calls.
  env_ = Completed(std::move(parts.env), VirtualMonitor::SystemEnv([this] { return DriverId(); }));
}

PcDisplays::~PcDisplays() = default;

std::string PcDisplays::DriverId() {
  std::lock_guard lock(driverMu_);
  const int64_t now = Sys::TickMs();
  if (driverAt_ != INT64_MIN && now - driverAt_ < DriverIdKeepMs) return driverId_;
  driverId_ = FindDriverId();
  driverAt_ = now;
  return driverId_;
}

bool PcDisplays::InUse() { return OpenCount.load() > 0 && !HasParked(); }

bool PcDisplays::ExtendedActive() {
  std::lock_guard lock(extendedMu_);
  return extended_ != nullptr;
}

bool PcDisplays::ClaimExtended(ExtendedMonitor* monitor) {
  std::lock_guard lock(extendedMu_);
  if (extended_ != nullptr || OpenCount.load() >= 1) return false;
  extended_ = monitor;
  return true;
}

void PcDisplays::ReleaseExtended(ExtendedMonitor* monitor) {
  std::lock_guard lock(extendedMu_);
  if (extended_ == monitor) extended_ = nullptr;
}

}  // namespace Pylonar::Companion::Displays
