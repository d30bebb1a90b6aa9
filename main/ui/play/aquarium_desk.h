// The live wallpaper's desktop side on X11: the window typed as the desktop below every other
// window, the primary monitor, and what forbids or hides the wallpaper: a remote display or the
// support mode block it, a window covering the monitor pauses it. Further block tests (the
// screen being viewed, a connection of the RDP host) come from the program. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "main/ui/play/aquarium_wallpaper.h"

namespace Pylonar::UI {

struct DeskBlocks {
  std::function<bool()> streaming;  // this PC's screen is being viewed
  std::function<bool()> rdpHost;    // the built-in RDP host has a connection
};

std::shared_ptr<DeskWallpaper::Native> X11DeskWallpaper(DeskBlocks blocks = {});

}  // namespace Pylonar::UI
