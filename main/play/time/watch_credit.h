// The games the play-time rules move, and what is shown of their results. Each game may be
// none (not part of the program); the show neighbours post to the UI thread themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "main/play/play_games.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/trip.h"

namespace Pylonar::Play::Time {

class PlayWatch;

struct PlayGameSet {
  std::shared_ptr<Trip> trip;
  std::shared_ptr<AdventureGame> adventure;
  std::shared_ptr<PlantGame> plant;
  std::shared_ptr<FishingGame> fishing;
  std::shared_ptr<MinuteGame> bug;
  std::shared_ptr<MinuteGame> dig;
};

struct PlayShows {
  std::function<void(const TripEvent&)> tripEvent;
  std::function<void(int stage)> plantStage;
  std::function<void(const FishCatch&)> fishCatch;
  std::function<void()> redraw;
};

// Spends one watch minute of the current design and credits its game with it. Plant and
// fishing step only when the watch counter wraps (every PlayWatch::CounterWrap minutes).
class WatchCredit {
 public:
  WatchCredit(PlayWatch& watch, PlayGameSet games, PlayShows shows, std::string source)
      : watch_(watch), games_(std::move(games)), shows_(std::move(shows)), source_(std::move(source)) {}
  void Tick();
  // The set holds the game of that design.
  static bool Reaches(const PlayGameSet& g, const std::string& design);

 private:
  PlayWatch& watch_;
  PlayGameSet games_;
  PlayShows shows_;
  std::string source_;
};

}  // namespace Pylonar::Play::Time
