#include "main/app/program/play_art_wiring.h"

#include <QPainter>

#include "main/designs/art/canvas.h"
#include "main/app/program/play_wiring.h"
#include "main/designs/art/design_connect_art.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/bugs/art/bug_connect_scene.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/kit/look.h"
#include "main/ui/play/adv_card_art.h"
#include "main/ui/play/bug_band.h"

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
  void ShowBossLive(QWidget*, std::shared_ptr<Play::BossLive>) override {}
  void ShowEnding(QWidget*) override {}
};

}  // namespace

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

void AddBugStrip(UI::HomePane* home, const Play::Games& games) {
  auto link = std::dynamic_pointer_cast<Play::Bugs::BugHuntLink>(games.bugs);
  if (!home || !link) return;
  home->AddStrip([game = link->Game()]() -> QWidget* {
    if (UI::Look::Current()->Design() != Play::BugDesign) return nullptr;
    return new UI::BugBand(game);
  });
}

}  // namespace Pylonar
