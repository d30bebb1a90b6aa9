// The collection games' sprite cells the splash shows, cut on the UI thread before a splash
// starts: the bug hunt's sheet cell and the fishing game's sheet cell. The dig game is not in
// the program, so its fossil stays empty.
#pragma once

#include "main/designs/splash/state_scenes.h"

namespace Pylonar::Play::Splash {

// Sheet cell 6 of the bug hunt; empty without a sheet.
UI::Splash::BugShot BugShotNow();
// Sheet cell 1 of the fishing game's atlas; empty without an atlas.
UI::Splash::FishShot FishShotNow();

}  // namespace Pylonar::Play::Splash
