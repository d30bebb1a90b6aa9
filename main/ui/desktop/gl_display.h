// Whether the X display draws GL in software only: it offers no direct rendering (neither DRI3
// nor DRI2, nor NVIDIA's own GLX), as a virtual or remote display does, so that a GL context
// on it would be Mesa's software renderer.
#pragma once

#include <string>

namespace Pylonar::UI {

// False also when the display cannot be opened.
bool SoftwareOnlyGlDisplay(const std::string& display);

}  // namespace Pylonar::UI
