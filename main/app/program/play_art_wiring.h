// The games' art in the main window's event cards: the bug hunt's catches drawn from its
// sprite sheet (the caught kind as a pinned specimen, junk as its picture); the bug hunt's strip
// on the home screen while its design is chosen, which opens the collection room; the bug
// design's connecting scene; the adventure's event cards and its design's connecting scene.
#pragma once

#include <memory>

#include "main/play/play_games.h"
#include "main/ui/play/play_art.h"

namespace Pylonar {

namespace UI {
class HomePane;
}

std::shared_ptr<UI::PlayArt> ProgramPlayArt();
void AddBugStrip(UI::HomePane* home, const Play::Games& games);
// The bug design's scene on the connecting card.
void AddBugDesignScene();
// The adventure design's scene on the connecting card: the hero's fight loop in its zone.
void AddAdventureDesignScene();

}  // namespace Pylonar
