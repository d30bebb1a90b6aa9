#include "main/app/program/play_wiring.h"

#include "main/app/program/per_run.h"

#include <QApplication>
#include <QWidget>
#include <memory>
#include <vector>

#include "main/app/program/designs_wiring.h"
#include "main/app/program/plant_wiring.h"
#include "main/app/program/play_art_wiring.h"
#include "main/app/program/playtime_wiring.h"
#include "main/base/storage.h"
#include "main/designs/packs/theme_packs.h"
#include "main/instance/idle.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_link.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/dig/dig_game.h"
#include "main/play/dig/dig_link.h"
#include "main/play/plant/plant.h"
#include "main/serve/listener/companion_host.h"
#include "main/ui/kit/look.h"
#include "main/ui/play/play_events.h"
#include "main/ui/kit/ui_timer.h"

namespace Pylonar {

namespace {

// The music pack's file of a track file.
std::optional<std::string> PackNameOf(const std::string& file) {
  const auto& files = Designs::PackTable::Adventure().files;
  const auto at = Play::AdvSound::TrackIndex(file);
  if (!at || static_cast<size_t>(*at) >= files.size()) return std::nullopt;
  return files[static_cast<size_t>(*at)].name;
}

bool AppActive() {
  const QWidget* w = QApplication::activeWindow();
  return w && !w->isMinimized();
}

std::shared_ptr<Play::AdventureLink::Window> AdventureWindow() {
  static auto window = std::make_shared<Play::AdventureLink::Window>();
  return window;
}

class ProgramPlayServices final : public Play::PlayServices {
 public:
  void FlushAdventure() override { ProgramAdventure()->Flush(); }
  void RegisterSaves() override {}
};

}  // namespace

namespace {
PerRun<Play::AdvGame> RunAdventure([] {
  Play::AdvGame::Neighbours h;
  h.designCurrent = [] { return UI::Look::Current()->Design() == Play::AdventureDesign; };
  h.idleMs = [] { return static_cast<int64_t>(Idle::Milliseconds()); };
  h.playFeed = [](const nlohmann::json& event) { ProgramPlayTime().feed.Push(event); };
  h.playEvent = [](int zone, int floor) {
    Companion::CompanionHost::PlayEvent({{"game", Play::AdventureDesign}, {"event", 0}, {"zone", zone}, {"floor", floor}});
  };
  Play::UseWindow(h, AdventureWindow());
  return std::make_shared<Play::AdvGame>(Base::Storage::DataFolder(), std::move(h));
});
}  // namespace

std::shared_ptr<Play::AdvGame> ProgramAdventure() { return RunAdventure.Get(); }

Play::AdvSound& ProgramAdventureSound() {
  static Play::AdvSound sound = [] {
    Play::AdvSound::Neighbours h;
    h.appActive = AppActive;
    h.packFile = [](const std::string& file) -> std::optional<std::filesystem::path> {
      const auto name = PackNameOf(file);
      return name ? DesignPacks().PathOf(Designs::PackTable::Adventure(), *name) : std::nullopt;
    };
    h.ensurePack = [](const std::string& file) { DesignPacks().Start(Designs::PackTable::Adventure(), PackNameOf(file), false); };
    h.postToUi = [](std::function<void()> step) { UI::UiTimer::Post(std::move(step)); };
    return Play::AdvSound(Base::Storage::DataFolder(), Play::SystemSoundOut(), std::move(h));
  }();
  return sound;
}

std::shared_ptr<Play::PlayServices> ProgramPlay() { return std::make_shared<ProgramPlayServices>(); }

namespace {
// The fossil dig over its save in the data folder: its finds reach the companion devices and
// the main window's card.
std::shared_ptr<Play::Fossils::DigLink> ProgramDig() {
  using Play::Fossils::DigGame;
  using Play::Fossils::DigLink;
  auto link = std::make_shared<std::weak_ptr<DigLink>>();
  DigGame::Neighbours neighbours;
  neighbours.designCurrent = [] { return UI::Look::Current()->Design() == Play::DigDesign; };
  neighbours.idleMs = [] { return ProgramPlayTime().use.IdleMs(); };
  neighbours.sessionCounts = [] { return ProgramPlayTime().watch.SessionCounts(); };
  neighbours.postToUi = [](std::function<void()> step) { UI::UiTimer::Post(std::move(step)); };
  neighbours.tellCompanions = [link](const Play::Fossils::DigFind& find) {
    if (auto l = link->lock()) Companion::CompanionHost::PlayEvent(DigLink::Notice(find, l->Game()->Current()));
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
}  // namespace

Play::Games ProgramGames() {
  using Play::Bugs::BugGame;
  using Play::Bugs::BugHuntLink;
  auto link = std::make_shared<std::weak_ptr<BugHuntLink>>();
  BugGame::Neighbours neighbours;
  neighbours.designCurrent = [] { return UI::Look::Current()->Design() == Play::BugDesign; };
  // Minutes count by the program's play-time rules: idle time of its own windows and linked
  // devices, and watch minutes.
  neighbours.idleMs = [] { return ProgramPlayTime().use.IdleMs(); };
  neighbours.sessionCounts = [] { return ProgramPlayTime().watch.SessionCounts(); };
  neighbours.postToUi = [](std::function<void()> step) { UI::UiTimer::Post(std::move(step)); };
  neighbours.tellCompanions = [](const Play::Bugs::BugFind& find) {
    Companion::CompanionHost::PlayEvent(BugHuntLink::Notice(find));
  };
  neighbours.showFind = [link](const Play::Bugs::BugFind& find) {
    if (auto l = link->lock()) l->Show(find);
  };
  auto game = std::make_shared<BugGame>(Base::Storage::DataFolder() / BugGame::SaveName, std::move(neighbours), nullptr);
  ProgramPlayTime().SetBugGame(game);
  auto bugs = std::make_shared<BugHuntLink>(game);
  *link = bugs;
  Play::Games games;
  games.bugs = bugs;
  games.dig = ProgramDig();
  auto adventure = std::make_shared<Play::AdventureLink>(ProgramAdventure(), AdventureWindow());
  adventure->play = [](const std::string& sound) {
    if (sound == UI::PlayEvents::LevelSound) ProgramAdventureSound().Play(Play::AdvSound::Sfx::Level, 0.6);
  };
  games.adventure = adventure;
  games.fishing = ProgramFishing();
  ProgramPlayTime().SetFishingGame(ProgramFishing());
  auto plant = MakeProgramPlant();
  ProgramPlayTime().SetPlant(plant);
  games.plants = plant;
  return games;
}

}  // namespace Pylonar
