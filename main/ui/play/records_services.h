// What the play records window and its scenes read and open: the play feed and the watch, the
// games (any of them may be none when it is not part of the program), the clocks, and the
// windows the cards open. The program hands one in; tests give theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/play/time/art/trip_controls.h"
#include "main/play/play_games.h"
#include "main/play/time/play_feed.h"
#include "main/play/time/play_use.h"
#include "main/play/time/trip.h"

class QWidget;

namespace Pylonar::Play {
class AdvGame;
namespace Bugs {
class BugGame;
}
namespace Fish {
class FishGame;
}
}  // namespace Pylonar::Play

namespace Pylonar::UI {

class DeskWallpaper;

struct RecordsServices {
  Play::Time::PlayFeed* feed = nullptr;
  Play::Time::PlayWatch* watch = nullptr;
  // One watch minute of the current design.
  std::function<void()> watchMinute;
  std::shared_ptr<Play::Time::Trip> trip;
  ::Pylonar::Play::Time::TripFeed tripFeed;
  std::shared_ptr<Play::Fish::FishGame> fish;
  // The live wallpaper the aquarium window switches (none: the window shows no switch).
  std::shared_ptr<DeskWallpaper> wallpaper;
  std::shared_ptr<Play::Bugs::BugGame> bugs;
  std::shared_ptr<Play::AdvGame> adventure;
  std::shared_ptr<Play::PlantRecord> plant;
  std::shared_ptr<Play::DigRecord> dig;
  // The current look's design.
  std::function<std::string()> design;
  std::function<int64_t()> unixMs;
  std::function<int64_t()> tickMs;
  std::function<int()> hour;  // local, 0..23
  // The dig's museum and one fossil's page, over the owner; the main window to the front.
  std::function<void(QWidget*)> openMuseum;
  std::function<void(QWidget*, int kind)> openFossil;
  std::function<void()> raiseMainWindow;
  // How long ago a Unix time was, as the home page says it.
  std::function<std::string(int64_t)> ago;
};

}  // namespace Pylonar::UI
