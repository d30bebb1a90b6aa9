// The program's play time: the idle and session rules every play game asks, the watch
// minutes, the world trip with its minute timer and notifications, the play feed the companion
// host fills, and the play games' side of the account's save exchange. One set per run.
#pragma once

#include "main/play/play_games.h"

#include <atomic>
#include <memory>

#include <QPointer>
#include <boost/signals2/signal.hpp>

#include "main/play/play_saves.h"
#include "main/play/time/play_feed.h"
#include "main/play/time/play_use.h"
#include "main/play/time/saves_exchange.h"
#include "main/play/time/trip.h"
#include "main/play/time/trip_visits.h"
#include "main/designs/art/trip_controls.h"
#include "main/ui/play/play_events.h"
#include "main/ui/play/trip_record.h"

class QWidget;

namespace Pylonar {

namespace Play {
class Plant;
}
namespace Play::Bugs {
class BugGame;
}
namespace Play::Fossils {
class DigGame;
}
namespace UI {
class MainWindow;
class PlayRecords;
}

struct PlayTime {
  PlayTime();
  std::atomic<bool> inFront{false};
  std::atomic<int> sessions{0};
  Play::Time::PlayUse use;
  Play::Time::PlayWatch watch;
  Play::Time::TripVisits visits;
  std::shared_ptr<Play::Time::Trip> trip;
  Play::Time::PlayFeed feed;
  QPointer<UI::MainWindow> window;
  // On the UI thread after the trip drew a means of travel (the views that show only a moving
  // trip place themselves again).
  boost::signals2::signal<void()> tripDrew;

  // The games the exchange and the watch minutes reach (the trip and, once made, the bug hunt,
  // the fossil dig, the fishing game and the plant).
  Play::Time::PlayGameSet Games();
  Play::Time::PlayShows Shows();
  void SetBugGame(std::shared_ptr<Play::Bugs::BugGame> game);
  void SetDigGame(std::shared_ptr<Play::Fossils::DigGame> game);
  void SetFishingGame(std::shared_ptr<Play::Time::FishingGame> game) { fishing_ = std::move(game); }
  void SetPlant(std::shared_ptr<Play::Plant> plant);
  std::shared_ptr<Play::Plant> Plant() const { return plant_; }
  // Made on first use with the games known then: the program's games are made first.
  Play::Time::SavesExchange& Exchange();

 private:
  std::shared_ptr<Play::Time::MinuteGame> bugs_, dig_;
  std::shared_ptr<Play::Time::FishingGame> fishing_;
  std::shared_ptr<Play::Plant> plant_;
  std::unique_ptr<Play::Time::SavesExchange> exchange_;
};

// The run's play time (made on first use from the data folder).
PlayTime& ProgramPlayTime();

// Follows whether one of the program's windows is active, and input in them (once per run).
void WatchOwnWindows();

// The main window's side: whether sessions are open and one of the program's windows is in
// front, the trip's minute timer while the trip's look is current and a session is open, and
// the trip's events as notifications. The neighbours go to the window's play events.
UI::PlayEvents::Neighbours WirePlayTime(UI::MainWindow* window);

// The neighbours for the account's play relay, with the question between two adventure saves
// shown over `owner` (after ProgramGames).
Play::PlaySaves ProgramPlaySaves(QWidget* owner);

// The world-trip design's painters: the dotted map behind the window and on its tile, the flight
// from this PC to the target on the connecting card, the ring step markers and the title globe
// in the colour of the laps done, all read from the program's trip.
void AddWorldTripDesign();

// What the trip's views read of the program's trip, and what its record may change.
Designs::TripFeed ProgramTripFeed();
UI::TripRecordServices ProgramTripRecord();

// The play records window of the program's play designs, kept by the main window (the home
// heading's design marks, the adventure's play card and the world trip's band open it); while it
// is in front it spends the watch minutes.
UI::PlayRecords* AttachPlayRecords(UI::MainWindow* window, const Play::Games& games);

// The text of a trip event's notification.
QString TripEventText(const Play::Time::TripEvent& event);

}  // namespace Pylonar
