// The adventure as the splash shows it, taken on the UI thread before a splash starts: the
// save read once from the data folder and the images the adventure scene draws.
#pragma once

#include <filesystem>
#include <optional>

#include "main/designs/splash/state_scenes.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play::Splash {

// The game in the adventure's save file; none when there is no file or it cannot be read or
// parsed (a file without the game's part gives a fresh game).
std::optional<Play::AdvState> ReadAdventureSave(const std::filesystem::path& file);
// The stage the scene shows: the displayed level clamped to 0..7, 0 without a game.
int AdventureStage(const Play::AdvState* state);
// The images of the stage and the lead hero (hero 0 with no gear without a game), for a card
// of width `cardWidth`; `lightPhase` is the day phase the light card's sky shows.
UI::Splash::AdventureShot AdventureShotOf(const Play::AdvState* state, double cardWidth, int lightPhase);

}  // namespace Pylonar::Play::Splash
