
#include "main/app/program/play_art_wiring.h"
#include "main/app/program/play_wiring.h"
#include "main/base/storage.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/design_connect_art.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_link.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/bugs/art/bug_connect_scene.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/fish/art/fish_connect_scene.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/kit/look.h"
#include "main/cloud/cloud_sync.h"
#include "main/play/adventure/adv_boss.h"
#include "main/ui/play/adv_band.h"
#include "main/ui/play/adv_battle.h"
#include "main/ui/play/adv_chests.h"
#include "main/ui/play/adv_card_art.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/bug_band.h"
#include "main/ui/play/bug_room.h"
#include "main/ui/play/fish_dex.h"
#include "main/ui/settings/pages/page_services.h"
#include <QPainter>
#include <thread>

namespace Pylonar {

namespace {

// The program's games are the adventure and the bug hunt so far: the other games' pictures have
// no game to come from, and their cards are never raised.
class GamesArt final : public UI::PlayArt {
 public:
  void DrawAdventure(QPainter& p, const Play::AdventureToast& toast, QRectF box) override {
    Designs::PainterCanvas c(p);
    UI::AdvCardArt::DrawToast(c, ProgramAdventure()->Current(), toast, box);
  }
  void DrawBug(QPainter& p, const Play::BugFind& find, QRectF box) override {
    Designs::PainterCanvas c(p);
    if (find.kind) Play::Bugs::BugSprites::DrawSpecimen(c, find.kindIndex, box, find.kind->tier, find.flags[0], 1);
    else Play::Bugs::BugSprites::DrawJunk(c, find.kindIndex, box);
  }
  void DrawDig(QPainter&, const Play::DigFind&, QRectF) override {}
  void DrawDigSprite(QPainter&, int, QRectF, double) override {}
  QWidget* CatchCard(const Play::FishCatch&) override { return nullptr; }
  // The boss card's fight opens the battle window over the main window.
  void ShowBossLive(QWidget* window, std::shared_ptr<Play::BossLive> live) override {
    auto fight = std::dynamic_pointer_cast<Play::AdvBossLive>(live);
    live.reset();
    if (fight) UI::AdvBattle::Show(window, std::move(fight), AdventureWindowSounds());
  }
  void ShowEnding(QWidget*) override {}
};

}  // namespace

UI::AdvBattle::Services AdventureWindowSounds() {
  UI::AdvBattle::Services s;
  s.game = ProgramAdventure();
  s.play = [](Play::AdvSound::Sfx effect, double volume) { ProgramAdventureSound().Play(effect, volume); };
  s.music = [](const std::string& track) { ProgramAdventureSound().Music("battle", track, [] { return true; }); };
  s.stopMusic = [] { ProgramAdventureSound().StopMusic("battle"); };
  return s;
}

std::shared_ptr<UI::PlayArt> ProgramPlayArt() { return std::make_shared<GamesArt>(); }

void AddBugDesignScene() {
  Designs::DesignConnectArt::AddScene(Play::BugDesign, [](Designs::Canvas& c, const UI::SceneArgs& a) {
    Play::Bugs::BugConnectScene::Draw(c, a.t, a.terminal);
  });
}

void AddAdventureDesignScene() {
  Designs::DesignConnectArt::AddScene(Play::AdventureDesign, [](Designs::Canvas& c, const UI::SceneArgs& a) {
    UI::AdvCardArt::DrawConnect(c, ProgramAdventure()->Current(), a.t, UI::Look::Current()->IsLight());
  });
}

void AddFishDesignScene() {
  Designs::DesignConnectArt::AddScene(
      Play::Fish::FishGame::Design,
      [](Designs::Canvas& c, const UI::SceneArgs& a) { Play::Fish::FishConnectScene::Draw(c, a.t, a.terminal, a.clockSeconds); },
      [](Designs::Canvas& c, const UI::StepMarkArgs& a) {
        Play::Fish::FishConnectScene::DrawStep(c, a.centre, a.index, a.current, a.age);
      });
}

std::shared_ptr<Play::Fish::FishGame> ProgramFishGame() {
  static auto game = std::make_shared<Play::Fish::FishGame>(Base::Storage::DataFolder() / Play::Fish::FishGame::FileName);
  return game;
}

void AddGameProgress(const Play::Games& games, std::shared_ptr<Play::Fish::FishGame> fish) {
  auto link = std::dynamic_pointer_cast<Play::Bugs::BugHuntLink>(games.bugs);
  std::shared_ptr<Play::Bugs::BugGame> bugs = link ? link->Game() : nullptr;
  auto& services = UI::SettingsPagesSetup::Services();
  services.playFacts = [fish, bugs] {
    UI::PlayFacts f;
    f.design = UI::Look::Current()->Design();
    if (auto adventure = ProgramAdventure()) {
      const Play::AdvState s = adventure->Current();
      if (s.HeroClass >= 0) {
        f.adventureStage = s.Zone;
        f.adventureLevel = s.HeroLevel;
      }
    }
    if (fish) f.fishCaught = fish->Current().Caught();
    f.fishKinds = Play::Fish::FishKinds::Count;
    if (bugs) f.bugsCollected = bugs->Current().KindsCaught();
    f.bugKinds = Play::Bugs::BugKinds::Count;
    return f;
  };
  services.openGame = [fish, bugs](int index, QWidget* owner) {
    // The adventure: a new person picks a hero first; with a hero the class can be changed.
    if (index == 0)
      if (auto adventure = ProgramAdventure())
        UI::AdvPick::Open(owner, adventure,
                          adventure->Current().HeroClass < 0 ? UI::AdvPick::Mode::FirstPick : UI::AdvPick::Mode::ChangeClass);
    if (index == 1 && fish) UI::FishDex::Open(owner, fish);
    if (index == 3 && bugs) UI::BugRoom::Open(owner, bugs);
  };
}

void AddBugStrip(UI::HomePane* home, const Play::Games& games) {
  auto link = std::dynamic_pointer_cast<Play::Bugs::BugHuntLink>(games.bugs);
  if (!home || !link) return;
  home->AddStrip([game = link->Game()]() -> QWidget* {
    if (UI::Look::Current()->Design() != Play::BugDesign) return nullptr;
    return new UI::BugBand(game);
  });
}

void AddAdventureStrip(UI::HomePane* home, Cloud::CloudSync* cloud) {
  if (!home) return;
  home->AddStrip([cloud]() -> QWidget* {
    auto game = ProgramAdventure();
    if (!game || UI::Look::Current()->Design() != Play::AdventureDesign) return nullptr;
    UI::AdvBand::Services s;
    s.game = game;
    // 200 silent fights on a copy of the state, away from the UI thread.
    s.winChance = [](Play::AdvState state, std::function<void(double)> done) {
      std::thread([state = std::move(state), done = std::move(done)] { done(Play::AdvBoss::WinChance(state)); }).detach();
    };
    s.signedIn = [cloud] { return cloud && cloud->IsSignedIn(); };
    s.openPick = [game](QWidget* owner) { UI::AdvPick::Open(owner, game, UI::AdvPick::Mode::FirstPick); };
    s.openChests = [game](QWidget* owner) { UI::AdvChestWin::Show(owner, game); };
    s.play = [](Play::AdvSound::Sfx effect, double volume) { ProgramAdventureSound().Play(effect, volume); };
    return new UI::AdvBand(std::move(s));
  });
}

}  // namespace Pylonar
