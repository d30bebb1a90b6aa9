// The idle games the program holds, as the main window uses them: the bug hunt, the fossil dig,
// the adventure, the fishing game and the plant, whose saves lie in the data folder and whose
// minutes come from the run's play time.
#pragma once

#include <memory>

#include "main/play/play.h"
#include "main/play/play_games.h"

namespace Pylonar {

class ProgramPlay;

// The games for the main window's play events over the run's play objects `play` (one set per
// run).
Play::Games ProgramGames(ProgramPlay& play);
// What the composition root uses of the games: the adventure of `play` is saved at exit.
std::shared_ptr<Play::PlayServices> PlayServicesOf(std::shared_ptr<ProgramPlay> play);

}  // namespace Pylonar
