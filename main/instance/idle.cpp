#include "main/instance/idle.h"

#include "platform/x11idle/idle.h"

namespace Pylonar {

uint32_t Idle::Milliseconds() { return Sys::IdleMilliseconds(); }

}  // namespace Pylonar
