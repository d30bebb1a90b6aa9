// The main window's side of the program's play time: the trip's minute timer and notifications,
// the account's save exchange with its question, the world-trip design's painters and the play
// records window. The run's play time itself is in play_run_wiring.h.
#pragma once

#include <functional>
#include <memory>

#include "main/play/play_games.h"
#include "main/play/play_saves.h"
#include "main/ui/play/play_events.h"

class QWidget;

namespace Pylonar {

namespace UI {
class DeskWallpaper;
class MainWindow;
class PlayRecords;
}
class ProgramPlay;
struct PlayTime;

// Whether sessions are open and one of the program's windows is in front, the trip's minute
// timer while the trip's look is current and a session is open, and the trip's events as
// notifications, over the run's play objects `play`. The neighbours go to the window's play
// events.
UI::PlayEvents::Neighbours WirePlayTime(ProgramPlay& play, UI::MainWindow* window);

// The neighbours for the account's play relay over the save exchange of `play`, with the
// question between two adventure saves shown over `owner` (after ProgramGames).
Play::PlaySaves ProgramPlaySaves(PlayTime& play, QWidget* owner);

// The world-trip design's painters: the dotted map behind the window and on its tile, the flight
// from this PC to the target on the connecting card, the ring step markers and the title globe
// in the colour of the laps done, all read from the trip of `play`.
void AddWorldTripDesign(PlayTime& play);

// What the play records window reads of the fossil dig among `games` (none without one).
std::shared_ptr<Play::DigRecord> DigRecordOf(const Play::Games& games);
// The dig's museum and one fossil's page, for the play records window.
std::function<void(QWidget*)> DigMuseumOpener(const Play::Games& games);
std::function<void(QWidget*, int)> DigFossilOpener(const Play::Games& games);

// The play records window of the program's play designs, kept by the main window (the home
// heading's design marks, the adventure's play card and the world trip's band open it); while it
// is in front it spends the watch minutes.
// The fishing records' aquarium window switches `wallpaper`.
UI::PlayRecords* AttachPlayRecords(ProgramPlay& play, UI::MainWindow* window, const Play::Games& games,
                                   std::shared_ptr<UI::DeskWallpaper> wallpaper);

}  // namespace Pylonar
