// The idle games the program holds, as the main window uses them: today the bug hunt, whose
// save lies in the data folder and whose minutes come from the window's session clock.
#pragma once

#include "main/play/play_games.h"

namespace Pylonar {

// The games for the main window's play events (one set per run).
Play::Games ProgramGames();

}  // namespace Pylonar
