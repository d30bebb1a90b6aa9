// The games' art in the main window's event cards: the bug hunt's catches drawn from its
// sprite sheet (the caught kind as a pinned specimen, junk as its picture).
#pragma once

#include <memory>

#include "main/ui/play/play_art.h"

namespace Pylonar {

std::shared_ptr<UI::PlayArt> ProgramPlayArt();

}  // namespace Pylonar
