// How long the local user has not touched keyboard or mouse, from the X server's screen
// saver extension (the DISPLAY of the process).
#pragma once

#include <cstdint>

namespace Pylonar::Sys {

// Milliseconds since the last user input of the session; 0 (the user counts as active)
// when there is no display or it lacks the extension.
uint32_t IdleMilliseconds();

}  // namespace Pylonar::Sys
