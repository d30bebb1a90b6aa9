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
  explicit ProgramPlayServices(std::shared_ptr<ProgramPlay> play) : play_(std::move(play)) {}
  void FlushAdventure() override { play_->Adventure()->Flush(); }
  void RegisterSaves() override {}

 private:
  std::shared_ptr<ProgramPlay> play_;
};

// A minute game's neighbours as the program's play-time rules answer them: idle time of its own
// windows and linked devices, and watch minutes (of `play`, kept to the end of the process
// with its holder).
template <class Find>
void UsePlayTime(Play::GameFile::MinuteNeighbours<Find>& neighbours, PlayTime* play, const char* design) {
  neighbours.designCurrent = [design] { return UI::Look::Current()->Design() == design; };
  neighbours.idleMs = [play] { return play->use.IdleMs(); };
  neighbours.sessionCounts = [play] { return play->watch.SessionCounts(); };
  neighbours.postToUi = [](std::function<void()> step) { UI::UiTimer::Post(std::move(step)); };
}

// The bug hunt over its save in the data folder: its finds reach the companion devices and the
// main window's card.
std::shared_ptr<Play::Bugs::BugHuntLink> ProgramBugs(PlayTime* play) {
  using Play::Bugs::BugGame;
  using Play::Bugs::BugHuntLink;
  auto link = std::make_shared<std::weak_ptr<BugHuntLink>>();
  BugGame::Neighbours neighbours;
  UsePlayTime(neighbours, play, Play::BugDesign);
  neighbours.tellCompanions = [play](const Play::Bugs::BugFind& find) { play->companions(BugHuntLink::Notice(find)); };
  neighbours.showFind = [link](const Play::Bugs::BugFind& find) {
    if (auto l = link->lock()) l->Show(find);
  };
  auto game = std::make_shared<BugGame>(Base::Storage::DataFolder() / BugGame::SaveName, std::move(neighbours), nullptr);
  play->SetBugGame(game);
  auto bugs = std::make_shared<BugHuntLink>(game);
  *link = bugs;
  return bugs;
}

// The fossil dig over its save in the data folder: its finds reach the companion devices and
// the main window's card.
std::shared_ptr<Play::Fossils::DigLink> ProgramDig(PlayTime* play) {
  using Play::Fossils::DigGame;
  using Play::Fossils::DigLink;
  auto link = std::make_shared<std::weak_ptr<DigLink>>();
  DigGame::Neighbours neighbours;
  UsePlayTime(neighbours, play, Play::DigDesign);
  neighbours.tellCompanions = [play, link](const Play::Fossils::DigFind& find) {
    if (auto l = link->lock()) play->companions(DigLink::Notice(find, l->Game()->Current()));
  };
  neighbours.showFind = [link](const Play::Fossils::DigFind& find) {
    if (auto l = link->lock()) l->Show(find);
  };
  auto game = std::make_shared<DigGame>(Base::Storage::DataFolder() / DigGame::SaveName, std::move(neighbours), nullptr);
  play->SetDigGame(game);
  auto dig = std::make_shared<DigLink>(game);
  *link = dig;
  return dig;
}

// The adventure as the main window shows it; its level-up card plays the level sound.
std::shared_ptr<Play::AdventureLink> ProgramAdventureLink(ProgramPlay& play) {
  auto adventure = std::make_shared<Play::AdventureLink>(play.Adventure(), play.AdventureWindow());
  // The holder is kept to the end of the process.
  adventure->play = [play = &play](const std::string& sound) {
    if (sound == UI::PlayEvents::LevelSound) play->AdventureSound().Play(Play::AdvSound::Sfx::Level, 0.6);
  };
  return adventure;
}

}  // namespace

std::shared_ptr<Play::PlayServices> PlayServicesOf(std::shared_ptr<ProgramPlay> play) {
  return std::make_shared<ProgramPlayServices>(std::move(play));
}

Play::Games ProgramGames(ProgramPlay& play) {
  PlayTime* time = &play.Time();
  Play::Games games;
  games.bugs = ProgramBugs(time);
  games.dig = ProgramDig(time);
  games.adventure = ProgramAdventureLink(play);
  time->SetAdventure(play.Adventure());
  games.fishing = play.Fishing();
  time->SetFishingGame(play.Fishing());
  auto plant = MakeProgramPlant();
  time->SetPlant(plant);
  games.plants = plant;
  return games;
}

}  // namespace Pylonar
