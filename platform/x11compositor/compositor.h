// Whether the X screen has a compositing manager: some client owns the screen's
// _NET_WM_CM_S<n> selection. Without one, translucent window pixels are shown as they are
// (their alpha is dropped), so a window that draws a soft shadow into a see-through margin
// gets a black band instead.
#pragma once

#include <string>

namespace Pylonar::Sys {

// Asks the X server `display` (":N"; empty: the process's DISPLAY) about its default screen.
// True when a compositing manager owns the selection, and also when the display cannot be
// opened (no X server to ask: compositing is assumed); false only when X answers "no owner".
bool CompositingManagerRunning(const std::string& display = {});

}  // namespace Pylonar::Sys
