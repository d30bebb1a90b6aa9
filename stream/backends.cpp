#include "stream/backends.h"

#include <mutex>

namespace Pylonar::Stream {

void RegisterBackends() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Screen capture (SetScreenBackend) and the hardware slots (RegisterHardwareSlot) register
    // here once they are built in. Until then sessions take pushed pictures or a source handed
    // to StreamSession::Start, and encode with the software encoders.
  });
}

}  // namespace Pylonar::Stream
