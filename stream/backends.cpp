#include "stream/backends.h"

#include <mutex>

#include "stream/hw_encoders.h"
#include "stream/pipewire_capture.h"
#include "stream/x11_capture.h"

namespace Pylonar::Stream {

void RegisterBackends() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Screen capture (SetScreenBackend) and the hardware slots (RegisterHardwareSlot). In a
    // Wayland session the X server is XWayland, whose root shows none of the desktop: the
    // screen comes from the screen-cast portal where the bus has one.
    if (!RegisterPipeWireBackend()) RegisterX11Backend();
    RegisterHardwareSlots();
  });
}

}  // namespace Pylonar::Stream
