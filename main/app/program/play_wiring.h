// The idle games the program holds, as the main window uses them: the adventure and the bug
// hunt, whose saves lie in the data folder and whose minutes come from the window's session
// clock.
#pragma once

#include <memory>

#include "main/play/play.h"
#include "main/play/play_games.h"

namespace Pylonar {

namespace Play {
class AdvGame;
class AdvSound;
}  // namespace Play

// The games for the main window's play events (one set per run).
Play::Games ProgramGames();
// The program's adventure and its sounds (made on first use, one per run).
std::shared_ptr<Play::AdvGame> ProgramAdventure();
Play::AdvSound& ProgramAdventureSound();
// What the composition root uses of the games: the adventure is saved at exit.
std::shared_ptr<Play::PlayServices> ProgramPlay();

}  // namespace Pylonar
