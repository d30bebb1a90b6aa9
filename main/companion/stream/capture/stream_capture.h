// A viewer session's capture beyond one physical monitor, as the application hands it to the
// stream sessions (`StreamNeighbours::capture`): the capture switches over the session's own
// encoder, with virtual displays made for the viewer (`VirtualMonitor`) and the secure
// desktop's pictures read by the service's helper through a `SecureSource`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "main/companion/stream/link_stream.h"
#include "main/companion/windows/capture_switch.h"

namespace Pylonar::Companion {

// Where a session's virtual displays come from.
struct StreamDisplays {
  // Virtual displays can be made and the viewers' streams want one.
  std::function<bool()> wanted;
  // One kept from an earlier session of a viewer, at this size; none when none is kept.
  std::function<std::shared_ptr<SwitchMonitor>(int32_t width, int32_t height, int32_t hz, std::function<bool()> keep)>
      reuse;
  // A new one (slow: the display has to appear); none when it cannot be made.
  std::function<std::shared_ptr<SwitchMonitor>(int32_t width, int32_t height, int32_t hz, std::function<bool()> keep)>
      open;
  // The virtual displays of this PC (`VirtualMonitor`).
  static StreamDisplays System();
};

class StreamCapture {
 public:
  static std::unique_ptr<SessionCapture> Make(const nlohmann::json& request, SessionCaptureAccess access);
  // The same with other displays.
  static std::function<std::unique_ptr<SessionCapture>(const nlohmann::json&, SessionCaptureAccess)> With(
      StreamDisplays displays);
};

}  // namespace Pylonar::Companion
