// The splash and the designs' fixed facts in the program: the start-up splash, what the boot
// routine asks of the designs (their list, the long splash), the design's state marks and
// the corner scale the look applies.
#pragma once

#include <memory>

#include "main/designs/designs.h"

namespace Pylonar::UI {
class DeskWallpaper;
}

namespace Pylonar {

// The start-up splash on its own thread; null when it cannot be shown.
std::shared_ptr<Designs::SplashHandle> ShowStartSplash();
// What the boot routine asks of the designs (boot holds it with its neighbours); the start
// shows `wallpaper` when its setting is on, while it lives.
std::shared_ptr<Designs::DesignNews> ProgramDesignNews(std::weak_ptr<UI::DeskWallpaper> wallpaper);
// Waits for every splash still on screen (the program's end).
void EndSplashes();

}  // namespace Pylonar
