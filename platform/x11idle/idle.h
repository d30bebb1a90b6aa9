// How long the local user has not touched keyboard or mouse, from the X server's screen
// saver extension (the DISPLAY of the process, read again when it changes).
#pragma once

#include <cstdint>
#include <optional>

namespace Pylonar::Sys {

// Milliseconds since the last user input of the session; 0 (the user counts as active)
// when there is no display or it lacks the extension.
uint32_t IdleMilliseconds();
// The same, but none when it cannot be read (no display, no extension, a failed query), so a
// caller that acts on idleness can tell "active" from "unknown".
std::optional<uint32_t> TryIdleMilliseconds();

}  // namespace Pylonar::Sys
