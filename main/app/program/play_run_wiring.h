// The play objects of one run that the games, their art and the play time all reach: the play
// time with its world trip, the adventure and its sounds, the fishing game and the design packs.
// The application holds them in one ProgramPlay and hands it to the wiring that uses them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <boost/signals2/signal.hpp>

#include "main/play/time/art/trip_controls.h"
#include "main/play/adventure/adv_link.h"
#include "main/play/fish/fish_game.h"
#include "main/play/play_games.h"
#include "main/play/time/play_feed.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/play_use.h"
#include "main/play/time/saves_exchange.h"
#include "main/play/time/trip.h"
#include "main/play/time/trip_visits.h"
#include "main/ui/play/trip_record.h"

namespace Pylonar {

namespace Designs {
class ThemePacks;
}
namespace Play {
class AdvGame;
class AdvSound;
class Plant;
}  // namespace Play
namespace Play::Bugs {
class BugGame;
}
namespace Play::Fossils {
class DigGame;
}
namespace UI {
class MainWindow;
}

// The run's play time: the idle and session rules every play game asks, the watch minutes, the
// world trip, the play feed the companion host fills, and the play games' side of the account's
// save exchange.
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
  // The games' events for the paired devices (a find, a boss ready), from any thread; the
  // companion host hears them.
  boost::signals2::signal<void(const nlohmann::json&)> companions;
  // The tick of the last keyboard or mouse input in the program's own windows (none yet: 0);
  // the X server's idle time cannot be read on every desktop.
  std::atomic<int64_t> lastOwnInput{0};

  // The games the exchange and the watch minutes reach (the trip and, once made, the adventure,
  // the bug hunt, the fossil dig, the fishing game and the plant).
  Play::Time::PlayGameSet Games();
  Play::Time::PlayShows Shows();
  void SetAdventure(std::shared_ptr<Play::AdvGame> game);
  void SetBugGame(std::shared_ptr<Play::Bugs::BugGame> game);
  void SetDigGame(std::shared_ptr<Play::Fossils::DigGame> game);
  void SetFishingGame(std::shared_ptr<Play::Time::FishingGame> game) { fishing_ = std::move(game); }
  void SetPlant(std::shared_ptr<Play::Plant> plant);
  std::shared_ptr<Play::Plant> Plant() const { return plant_; }
  // Made on first use with the games known then: the program's games are made first.
  Play::Time::SavesExchange& Exchange();

 private:
  std::shared_ptr<Play::Time::AdventureGame> adventure_;
  std::shared_ptr<Play::Time::MinuteGame> bugs_, dig_;
  std::shared_ptr<Play::Time::FishingGame> fishing_;
  std::shared_ptr<Play::Plant> plant_;
  std::unique_ptr<Play::Time::SavesExchange> exchange_;
};

// Follows whether one of the program's windows is active, and input in them, for `play` (once
// per application).
void WatchOwnWindows(PlayTime& play);

// The text of a trip event's notification.
QString TripEventText(const Play::Time::TripEvent& event);
// Tells a trip event as a notification on the main window of `play` (posted to the UI thread).
void ShowTripEvent(PlayTime& play, const Play::Time::TripEvent& event);

// What the trip's views read of the trip of `play`, and what its record may change.
Play::Time::TripFeed ProgramTripFeed(PlayTime& play);
UI::TripRecordServices ProgramTripRecord(PlayTime& play);

// The fishing game as the main window (a catch when a session to a saved host opens) and the
// play-time rules (watch-minute catches, the saves exchange) use it. Watch-minute catches reach
// the window through the catch callback.
class FishingLink final : public Play::Fishing, public Play::Time::FishingGame {
 public:
  explicit FishingLink(std::shared_ptr<Play::Fish::FishGame> game) : game_(std::move(game)) {}
  std::optional<Play::FishCatch> CatchAt(const std::string& hostId, const std::string& hostTitle) override;
  void OnCatch(std::function<void(const Play::FishCatch&)> caught) override;
  std::optional<Play::FishCatch> CatchNow(const std::string& source) override;
  std::optional<nlohmann::ordered_json> ExportJson() override { return game_->ExportJson(); }
  bool ImportJson(const nlohmann::json& save) override { return game_->ImportJson(save); }
  // Every kind's count and every junk count.
  int64_t Progress(const nlohmann::json& save) override { return Play::Fish::FishGame::Progress(save); }

  static Play::FishCatch ToCard(const Play::Fish::Catch& c);
  static Play::Fish::Catch FromCard(const Play::FishCatch& card);

 private:
  std::shared_ptr<Play::Fish::FishGame> game_;
  std::mutex lock_;
  std::function<void(const Play::FishCatch&)> caught_;
};
// The play objects of one run: each is made on first use (any thread) from the run's data
// folder. The holder and all it made are kept to the end of the process, as timers, threads and
// posted steps of its run may still reach them after the application that made it went.
class ProgramPlay {
 public:
  static std::shared_ptr<ProgramPlay> Make();
  ProgramPlay(const ProgramPlay&) = delete;
  ProgramPlay& operator=(const ProgramPlay&) = delete;

  // The play time.
  PlayTime& Time();
  // The adventure, the window its link shows it in, and its sounds (which play the music pack
  // of the design packs).
  std::shared_ptr<Play::AdvGame> Adventure();
  std::shared_ptr<Play::AdventureLink::Window> AdventureWindow();
  Play::AdvSound& AdventureSound();
  // The fishing game's state in the data folder; it catches while the fishing look is current.
  std::shared_ptr<Play::Fish::FishGame> Fish();
  // The fishing link over Fish.
  std::shared_ptr<FishingLink> Fishing();
  // The design packs.
  Designs::ThemePacks& Packs();

 private:
  ProgramPlay() = default;
  template <class T>
  struct Made {
    std::once_flag once;
    std::shared_ptr<T> object;
  };
  template <class T, class Make>
  static const std::shared_ptr<T>& Once(Made<T>& made, Make make) {
    std::call_once(made.once, [&] { made.object = make(); });
    return made.object;
  }
  Made<PlayTime> time_;
  Made<Play::AdventureLink::Window> adventureWindow_;
  Made<Play::AdvGame> adventure_;
  Made<Play::AdvSound> sound_;
  Made<Play::Fish::FishGame> fish_;
  Made<FishingLink> fishing_;
  Made<Designs::ThemePacks> packs_;
};

// The bug hunt and the fossil dig among `games`, none without them.
std::shared_ptr<Play::Bugs::BugGame> BugGameOf(const Play::Games& games);
std::shared_ptr<Play::Fossils::DigGame> DigGameOf(const Play::Games& games);

}  // namespace Pylonar
