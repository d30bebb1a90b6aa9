#include "stream/backends.h"

#include <mutex>

#include "stream/hw_encoders.h"
#include "stream/x11_capture.h"

namespace Pylonar::Stream {

void RegisterBackends() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Screen capture (SetScreenBackend) and the hardware slots (RegisterHardwareSlot).
    RegisterX11Backend();
    RegisterHardwareSlots();
  });
}

}  // namespace Pylonar::Stream
