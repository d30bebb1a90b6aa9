#include "main/app/program/play_wiring.h"

#include <memory>

#include "main/app/program/playtime_wiring.h"
#include "main/base/storage.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/ui_timer.h"

namespace Pylonar {

Play::Games ProgramGames() {
  using Play::Bugs::BugGame;
  using Play::Bugs::BugHuntLink;
  auto link = std::make_shared<std::weak_ptr<BugHuntLink>>();
  BugGame::Hooks hooks;
  hooks.designCurrent = [] { return UI::Look::Current()->Design() == Play::BugDesign; };
  // Minutes count by the program's play-time rules: idle time of its own windows and linked
  // devices, and watch minutes.
  hooks.idleMs = [] { return ProgramPlayTime().use.IdleMs(); };
  hooks.sessionCounts = [] { return ProgramPlayTime().watch.SessionCounts(); };
  hooks.postToUi = [](std::function<void()> step) { UI::UiTimer::Post(std::move(step)); };
  hooks.showFind = [link](const Play::Bugs::BugFind& find) {
    if (auto l = link->lock()) l->Show(find);
  };
  auto game = std::make_shared<BugGame>(Base::Storage::DataFolder() / BugGame::SaveName, std::move(hooks), nullptr);
  ProgramPlayTime().SetBugGame(game);
  auto bugs = std::make_shared<BugHuntLink>(game);
  *link = bugs;
  Play::Games games;
  games.bugs = bugs;
  return games;
}

}  // namespace Pylonar
