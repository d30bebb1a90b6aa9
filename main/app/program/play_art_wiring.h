// The games' art in the main window's event cards: the bug hunt's catches drawn from its
// sprite sheet (the caught kind as a pinned specimen, junk as its picture); the bug hunt's strip
// on the home screen while its design is chosen, which opens the collection room; the bug,
// fish and adventure designs' connecting scenes; the adventure's event cards; the fishing game's
// state and its index, opened from the games' progress on the settings window's looks page.
#pragma once

#include <memory>

#include "main/play/fish/fish_game.h"
#include "main/play/play_games.h"
#include "main/ui/play/adv_battle.h"
#include "main/ui/play/play_art.h"

namespace Pylonar {

namespace Cloud {
class CloudSync;
}
namespace UI {
class HomePane;
}

std::shared_ptr<UI::PlayArt> ProgramPlayArt();
// The program's adventure and its sounds, for the adventure's windows.
UI::AdvBattle::Services AdventureWindowSounds();
void AddBugStrip(UI::HomePane* home, const Play::Games& games);
// The adventure's strip on the home screen while its design is chosen: its cards open the hero
// pick, the chest window and the boss fight (whose battle window the boss card's fight opens).
void AddAdventureStrip(UI::HomePane* home, Cloud::CloudSync* cloud);
// The bug design's scene on the connecting card.
void AddBugDesignScene();
// The adventure design's scene on the connecting card: the hero's fight loop in its zone.
void AddAdventureDesignScene();
// The fish design's scene and float markers on the connecting card.
void AddFishDesignScene();
// The fishing game's state in the data folder, made once.
std::shared_ptr<Play::Fish::FishGame> ProgramFishGame();
// The looks page's game progress: the kinds of fish and bugs caught; its index button opens the
// fish index, the bug hunt's opens the collection room.
void AddGameProgress(const Play::Games& games, std::shared_ptr<Play::Fish::FishGame> fish);

}  // namespace Pylonar
