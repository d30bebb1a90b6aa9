// The virtual monitor as the optional components and the RDP host use it: whether it can be
// used, installing or removing the driver through the service program, and opening a display.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "main/serve/input/elevated.h"
#include "main/serve/neighbours/component_neighbours.h"
#include "main/service_link/secure_service.h"

namespace Pylonar::Companion::Displays {

class PcDisplays;

// The displays of `displays` as a component; the driver is installed through the service
// program at `service`, started with administrator rights through `launcher` (Elevated::Run;
// empty in tests: started as it is).
class MonitorComponent final : public Companion::VirtualMonitor {
 public:
  static constexpr int64_t InstallTimeoutMs = 120000;
  explicit MonitorComponent(std::shared_ptr<PcDisplays> displays, ::Pylonar::ServiceLink::SecureService::Place service = {},
                            std::string launcher = Elevated::DefaultLauncher)
      : displays_(std::move(displays)), service_(std::move(service)), launcher_(std::move(launcher)) {}
  bool IsAvailable() override;
  std::optional<std::string> InstallDriver(bool install) override;
  std::unique_ptr<VirtualDisplay> Open(int width, int height, int rate, std::function<bool()> keep, int dpi,
                                       int flag) override;

 private:
  const std::shared_ptr<PcDisplays> displays_;
  const ::Pylonar::ServiceLink::SecureService::Place service_;
  const std::string launcher_;
};

}  // namespace Pylonar::Companion::Displays
