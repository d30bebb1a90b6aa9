// A viewer session's capture beyond one physical monitor, as the application hands it to the
// stream sessions (`StreamNeighbours::capture`): the capture switches over the session's own
// encoder, with virtual displays made for the viewer (`VirtualMonitor`) and the secure
// desktop's pictures read by the service's helper through a `SecureSource`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "main/serve/stream/link_stream.h"
#include "main/serve/windows/capture_switch.h"

namespace Pylonar::Companion {

namespace Displays {
class PcDisplays;
}

// The virtual display a viewer wants.
struct DisplayWish {
  int32_t width = 0, height = 0;
  // The viewer's own screen (0: not told) and its dots per inch (0: not told).
  int32_t viewerWidth = 0, viewerHeight = 0, density = 0;
  int32_t hz = 60;
  // False once the session no longer wants it.
  std::function<bool()> keep;
};

// Where a session's virtual displays come from.
struct StreamDisplays {
  // Virtual displays can be made and the viewers' streams want one.
  std::function<bool()> wanted;
  // One kept from an earlier session of a viewer, at this size; none when none is kept.
  std::function<std::shared_ptr<SwitchMonitor>(const DisplayWish& wish)> reuse;
  // A new one (slow: the display has to appear); none when it cannot be made.
  std::function<std::shared_ptr<SwitchMonitor>(const DisplayWish& wish)> open;
  // A viewer's screen size that the virtual displays should offer as a mode.
  std::function<void(int32_t width, int32_t height)> offerSize;
  // The display's own open route to the service's input, when it has one.
  std::function<std::shared_ptr<SecureRoute>(SwitchMonitor& display)> route;
  // The virtual displays of this PC that `displays` opens (`VirtualMonitor`).
  static StreamDisplays System(std::shared_ptr<Displays::PcDisplays> displays);
};

class StreamCapture {
 public:
  // A session's capture with virtual displays from `displays`.
  static std::function<std::unique_ptr<SessionCapture>(const nlohmann::json&, SessionCaptureAccess)> With(
      StreamDisplays displays);
};

}  // namespace Pylonar::Companion
