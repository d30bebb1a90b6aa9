// The games' art in the main window's event cards: the bug hunt's catches drawn from its
// sprite sheet (the caught kind as a pinned specimen, junk as its picture), the dig's finds as
// their fossils; the bug hunt's and the dig's strips on the home screen while their design is
// chosen, which open the collection room and the museum; the bug, fish and adventure designs'
// connecting scenes; the adventure's event cards; the fishing game's index, opened from the
// games' progress on the settings window's looks page.
#pragma once

#include <functional>
#include <memory>

#include "main/play/play_games.h"
#include "main/ui/play/adv_battle.h"
#include "main/ui/play/adv_records.h"
#include "main/ui/play/adv_card.h"
#include "main/ui/play/play_art.h"

class QObject;
class QWidget;

namespace Pylonar {

namespace Cloud {
class CloudSync;
}
namespace Play {
class AdvGame;
class AdvSound;
}
namespace Play::Fish {
class FishGame;
}
namespace UI {
class DeskWallpaper;
class HomePane;
struct SettingsServices;
}
// The run's play objects (play_run_wiring.h), which the functions that take `play` read.
class ProgramPlay;

std::shared_ptr<UI::PlayArt> ProgramPlayArt(std::shared_ptr<ProgramPlay> play, const Play::Games& games);
// The program's adventure and its sounds, for the adventure's windows.
UI::AdvBattle::Services AdventureWindowSounds(ProgramPlay& play);
// The adventure's records window over the program's adventure and its sounds; the home strip's
// cards and the looks page's adventure row open it.
UI::AdvRecord::Services AdventureRecords(ProgramPlay& play);
// The program's adventure and the file dialog in which the person saves an adventure card.
UI::AdvCardWin::Services AdventureCardServices(ProgramPlay& play);
// The ending window over the main window, after the battle that finished the story.
void ShowAdventureEnding(ProgramPlay& play, QWidget* window);
void AddBugStrip(UI::HomePane* home, const Play::Games& games);
// The fossil dig's strip on the home screen while its design is chosen; it opens the museum.
void AddDigStrip(UI::HomePane* home, const Play::Games& games);
// The adventure's strip on the home screen while its design is chosen: its cards open the hero
// pick, the chest window and the boss fight (whose battle window the boss card's fight opens);
// its scene opens the play records window through `openPlay`.
void AddAdventureStrip(ProgramPlay& play, UI::HomePane* home, Cloud::CloudSync* cloud,
                       std::function<void(QWidget*)> openPlay = {});
// While the adventure's strip shows, the field music of the zone its heroes are in plays on
// `sounds`; the newest strip of those that share `owner` owns the music, and it stops when that
// strip goes.
struct FieldMusicOwner {
  QObject* strip = nullptr;
};
void PlayFieldMusic(Play::AdvSound& sounds, const std::shared_ptr<FieldMusicOwner>& owner, QWidget* strip,
                    std::shared_ptr<Play::AdvGame> game);
// The bug design's painters: the grid backdrop, the display-case preview, the meadow scene on
// the connecting card, the specimen step markers and the pinned specimen in the title row.
void AddBugDesignScene();
// The fossil design's painters: the ammonite on the grid, the museum case preview, the fossil
// brushed out of the soil on the connecting card, the dig step markers and the title fossil.
void AddFossilDesignScene();
// The adventure design's painters: the night stars, the preview tile, the connecting scene of the
// hero at a chest, the coin step markers and the class emblem in the title row.
void AddAdventureDesignScene(ProgramPlay& play);
// The fish design's pond backdrop, float preview and bobbing title float with the catch
// progress, and its scene and float markers on the connecting card.
void AddFishDesignScene(ProgramPlay& play);
// The live wallpaper of the aquarium of `fish` on this desktop, which the aquarium window's
// button turns on (blocked while `rdpConnected` tells of a connection to the RDP host).
std::shared_ptr<UI::DeskWallpaper> MakeProgramWallpaper(std::shared_ptr<Play::Fish::FishGame> fish,
                                                        std::function<bool()> rdpConnected);
// The looks page's game progress among the settings pages' `services`: the kinds of fish and
// bugs caught; its index button opens the fish index (with its aquarium card, whose window
// switches `wallpaper`), the bug hunt's opens the collection room.
void AddGameProgress(ProgramPlay& play, UI::SettingsServices& services, const Play::Games& games,
                     std::shared_ptr<UI::DeskWallpaper> wallpaper);

}  // namespace Pylonar
