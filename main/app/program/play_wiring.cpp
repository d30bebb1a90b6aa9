#include "main/app/program/play_wiring.h"

#include <functional>
#include <memory>

#include "main/app/program/plant_wiring.h"
#include "main/app/program/play_run_wiring.h"
#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_link.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/dig/dig_game.h"
#include "main/play/dig/dig_link.h"
#include "main/play/plant/plant.h"
#include "main/kit/look.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/play_events.h"

namespace Pylonar {

namespace {

class ProgramPlayServices final : public Play::PlayServices {
 public:
  void FlushAdventure() override { ProgramAdventure()->Flush(); }
  void RegisterSaves() override {}
};

// A minute game's neighbours as the program's play-time rules answer them: idle time of its own
// windows and linked devices, and watch minutes.
template <class Find>
void UsePlayTime(Play::GameFile::MinuteNeighbours<Find>& neighbours, const char* design) {
  neighbours.designCurrent = [design] { return UI::Look::Current()->Design() == design; };
  neighbours.idleMs = [] { return ProgramPlayTime().use.IdleMs(); };
  neighbours.sessionCounts = [] { return ProgramPlayTime().watch.SessionCounts(); };
  neighbours.postToUi = [](std::function<void()> step) { UI::UiTimer::Post(std::move(step)); };
}

// The bug hunt over its save in the data folder: its finds reach the companion devices and the
// main window's card.
std::shared_ptr<Play::Bugs::BugHuntLink> ProgramBugs() {
  using Play::Bugs::BugGame;
  using Play::Bugs::BugHuntLink;
  auto link = std::make_shared<std::weak_ptr<BugHuntLink>>();
  BugGame::Neighbours neighbours;
  UsePlayTime(neighbours, Play::BugDesign);
  neighbours.tellCompanions = [](const Play::Bugs::BugFind& find) {
    ProgramPlayTime().companions(BugHuntLink::Notice(find));
  };
  neighbours.showFind = [link](const Play::Bugs::BugFind& find) {
    if (auto l = link->lock()) l->Show(find);
  };
  auto game = std::make_shared<BugGame>(Base::Storage::DataFolder() / BugGame::SaveName, std::move(neighbours), nullptr);
  ProgramPlayTime().SetBugGame(game);
  auto bugs = std::make_shared<BugHuntLink>(game);
  *link = bugs;
  return bugs;
}

// The fossil dig over its save in the data folder: its finds reach the companion devices and
// the main window's card.
std::shared_ptr<Play::Fossils::DigLink> ProgramDig() {
  using Play::Fossils::DigGame;
  using Play::Fossils::DigLink;
  auto link = std::make_shared<std::weak_ptr<DigLink>>();
  DigGame::Neighbours neighbours;
  UsePlayTime(neighbours, Play::DigDesign);
  neighbours.tellCompanions = [link](const Play::Fossils::DigFind& find) {
    if (auto l = link->lock()) ProgramPlayTime().companions(DigLink::Notice(find, l->Game()->Current()));
  };
  neighbours.showFind = [link](const Play::Fossils::DigFind& find) {
    if (auto l = link->lock()) l->Show(find);
  };
  auto game = std::make_shared<DigGame>(Base::Storage::DataFolder() / DigGame::SaveName, std::move(neighbours), nullptr);
  ProgramPlayTime().SetDigGame(game);
  auto dig = std::make_shared<DigLink>(game);
  *link = dig;
  return dig;
}

// The adventure as the main window shows it; its level-up card plays the level sound.
std::shared_ptr<Play::AdventureLink> ProgramAdventureLink() {
  auto adventure = std::make_shared<Play::AdventureLink>(ProgramAdventure(), ProgramAdventureWindow());
  adventure->play = [](const std::string& sound) {
    if (sound == UI::PlayEvents::LevelSound) ProgramAdventureSound().Play(Play::AdvSound::Sfx::Level, 0.6);
  };
  return adventure;
}

}  // namespace

std::shared_ptr<Play::PlayServices> ProgramPlay() { return std::make_shared<ProgramPlayServices>(); }

Play::Games ProgramGames() {
  Play::Games games;
  games.bugs = ProgramBugs();
  games.dig = ProgramDig();
  games.adventure = ProgramAdventureLink();
  ProgramPlayTime().SetAdventure(ProgramAdventure());
  games.fishing = ProgramFishing();
  ProgramPlayTime().SetFishingGame(ProgramFishing());
  auto plant = MakeProgramPlant();
  ProgramPlayTime().SetPlant(plant);
  games.plants = plant;
  return games;
}

}  // namespace Pylonar
