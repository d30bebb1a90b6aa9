#include "main/app/program/play_art_wiring.h"

#include "main/app/program/play_run_wiring.h"
#include "main/play/time/trip_views.h"
#include "main/ui/play/trip_record.h"
#include "main/base/lang.h"
#include "main/base/storage.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/style_art.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_link.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/adventure/art/adv_design_art.h"
#include "main/designs/art/pattern_art.h"
#include "main/play/bugs/art/bug_connect_scene.h"
#include "main/play/bugs/art/bug_design_art.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/dig/art/dig_sprites.h"
#include "main/play/dig/art/fossil_design_art.h"
#include "main/play/dig/dig_link.h"
#include "main/play/fish/art/fish_connect_scene.h"
#include "main/play/fish/art/fish_design_art.h"
#include "main/play/fish/art/fish_pixel_scene.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/look.h"
#include "main/cloud/cloud_sync.h"
#include "main/play/adventure/adv_boss.h"
#include "main/ui/play/adv_band.h"
#include "main/ui/play/adv_battle.h"
#include "main/ui/play/adv_card.h"
#include "main/ui/play/adv_blessing.h"
#include "main/ui/play/adv_hunt.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/adv_talent.h"
#include "main/ui/play/adv_chests.h"
#include "main/ui/play/adv_deco_win.h"
#include "main/ui/play/adv_ending.h"
#include "main/ui/play/adv_card_art.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/adv_records.h"
#include "main/ui/play/bug_band.h"
#include "main/ui/play/bug_room.h"
#include "main/ui/play/dig_band.h"
#include "main/ui/play/dig_museum.h"
#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/aquarium_desk.h"
#include "main/ui/play/aquarium_wallpaper.h"
#include "main/ui/play/aquarium_window.h"
#include "main/ui/play/fish_dex.h"
#include "main/ui/settings/pages/page_services.h"
#include <algorithm>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QPainter>
#include <thread>

#include "platform/clock.h"

namespace Pylonar {

namespace {

// The pictures of the games' cards, over the run's play objects `play`.
class GamesArt final : public UI::PlayArt {
 public:
  GamesArt(std::shared_ptr<ProgramPlay> play, std::shared_ptr<Play::Fossils::DigGame> dig)
      : play_(std::move(play)), dig_(std::move(dig)) {}
  void DrawAdventure(QPainter& p, const Play::AdventureToast& toast, QRectF box) override {
    Designs::PainterCanvas c(p);
    UI::AdvCardArt::DrawToast(c, play_->Adventure()->Current(), toast, box);
  }
  void DrawBug(QPainter& p, const Play::BugFind& find, QRectF box) override {
    Designs::PainterCanvas c(p);
    if (find.kind) Play::Bugs::BugSprites::DrawSpecimen(c, find.kindIndex, box, find.kind->tier, find.flags[0], 1);
    else Play::Bugs::BugSprites::DrawJunk(c, find.kindIndex, box);
  }
  // The found fossil as it stands now: its found pieces over the flat colour of the missing ones.
  void DrawDig(QPainter& p, const Play::DigFind& find, QRectF box) override {
    if (!find.kind) return;
    Designs::PainterCanvas c(p);
    const Play::Fossils::DigEntry* entry = nullptr;
    Play::Fossils::DigLog log;
    if (dig_) {
      log = dig_->Current();
      entry = log.EntryOf(find.kind->number);
    }
    Play::Fossils::DigSprites::Draw(c, find.kind->number, box, entry ? std::optional<int>(entry->Mask) : std::nullopt);
  }
  void DrawDigSprite(QPainter& p, int sprite, QRectF box, double opacity) override {
    Designs::PainterCanvas c(p);
    Play::Fossils::DigSprites::Draw(c, sprite, box, std::nullopt, opacity);
  }
  QWidget* CatchCard(const Play::FishCatch& fish) override {
    if (fish.kindId <= 0 && fish.junk < 0) return nullptr;
    return UI::FishDex::CatchCard(FishingLink::FromCard(fish));
  }
  // The boss card's fight opens the battle window over the main window.
  void ShowBossLive(QWidget* window, std::shared_ptr<Play::BossLive> live) override {
    auto fight = std::dynamic_pointer_cast<Play::AdvBossLive>(live);
    live.reset();
    if (fight) UI::AdvBattle::Show(window, std::move(fight), AdventureWindowSounds(*play_));
  }
  void ShowEnding(QWidget* window) override { ShowAdventureEnding(*play_, window); }

 private:
  std::shared_ptr<ProgramPlay> play_;
  std::shared_ptr<Play::Fossils::DigGame> dig_;
};

}  // namespace

// The holder `play` is kept to the end of the process: what these windows keep may reach it.
UI::AdvBattle::Services AdventureWindowSounds(ProgramPlay& play) {
  UI::AdvBattle::Services s;
  s.game = play.Adventure();
  s.play = [play = &play](Play::AdvSound::Sfx effect, double volume) { play->AdventureSound().Play(effect, volume); };
  s.music = [play = &play](const std::string& track) {
    play->AdventureSound().Music("battle", track, [] { return true; });
  };
  s.stopMusic = [play = &play] { play->AdventureSound().StopMusic("battle"); };
  s.cardButton = [play = &play](int milestone) -> QWidget* {
    return UI::AdvCardWin::MomentButton(AdventureCardServices(*play), milestone);
  };
  return s;
}

std::shared_ptr<UI::PlayArt> ProgramPlayArt(std::shared_ptr<ProgramPlay> play, const Play::Games& games) {
  return std::make_shared<GamesArt>(std::move(play), DigGameOf(games));
}

void AddFossilDesignScene() {
  namespace Art = Play::Fossils::FossilDesignArt;
  Designs::StyleArt::Register(
      Play::DigDesign, Designs::StyleArt::Route::Style,
      {.backdrop = Art::DrawBackdrop,
       .mini = [](Designs::Canvas& c, QSizeF size, bool) { Art::DrawMini(c, size); },
       .scene = [](Designs::Canvas& c, const UI::SceneArgs& a) { Art::DrawConnectScene(c, a.t, a.terminal); },
       .stepMark = [](Designs::Canvas& c, const UI::StepMarkArgs& a) { Art::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
       .titleMarks = Art::TitleMarks});
}

void AddDigStrip(UI::HomePane* home, const Play::Games& games) {
  auto dig = DigGameOf(games);
  if (!home || !dig) return;
  home->AddStrip([game = dig]() -> QWidget* {
    if (UI::Look::Current()->Design() != Play::DigDesign) return nullptr;
    return new UI::DigBand(game);
  });
}

UI::AdvRecord::Services AdventureRecords(ProgramPlay& play) {
  UI::AdvRecord::Services s;
  s.game = play.Adventure();
  s.sound = &play.AdventureSound();
  auto game = s.game;
  if (!game) return s;
  s.openTalents = [game](QWidget* owner) { UI::AdvInsWin::Show(owner, game); };
  s.openDex = [game](QWidget* owner) { UI::AdvDex::Show(owner, game); };
  s.openHunt = [game](QWidget* owner, int area) { UI::AdvHuntWin::Show(owner, game, area); };
  s.openCard = [play = &play](QWidget* owner, const std::optional<Play::AdvJournal::Moment>& moment) {
    UI::AdvCardWin::Show(owner, AdventureCardServices(*play), moment);
  };
  s.talentPanel = [game](const Play::AdvState& st, QWidget* owner, std::function<void()> refresh) {
    return UI::AdvInsWin::Card(st, owner, game, std::move(refresh));
  };
  s.decoPanel = [game](const Play::AdvState& st, QWidget* owner, std::function<void()> refresh) {
    return UI::AdvDecoWin::Summary(st, owner, game, std::move(refresh));
  };
  s.dexProgress = [](const Play::AdvState& st, bool dark) { return UI::AdvDex::CompletionBar(st, !dark); };
  s.dexKills = [game](const Play::AdvState& st, QWidget* owner) { return UI::AdvDex::Card(st, owner, game); };
  // The gear grid's two extra cells are the blessings, the main one and the second.
  s.gearCell = [game](int kind, QWidget* owner, std::function<void()> refresh) {
    return UI::AdvBlessWin::Tile(game->Current(), kind == 1, owner, game, std::move(refresh));
  };
  return s;
}

UI::AdvCardWin::Services AdventureCardServices(ProgramPlay& play) {
  UI::AdvCardWin::Services s;
  s.game = play.Adventure();
  s.pickFile = [](QWidget* owner, const QString& title, const QString& name) -> std::optional<std::filesystem::path> {
    QString path = QFileDialog::getSaveFileName(owner, title, name, UI::Tr("PNG 그림 (*.png)"));
    if (path.isEmpty()) return std::nullopt;
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
    return std::filesystem::path(path.toStdString());
  };
  return s;
}

// What opens the adventure's records window of `play` over an owner.
std::function<void(QWidget*)> AdventureRecordsOpener(ProgramPlay& play) {
  return [play = &play](QWidget* owner) { UI::AdvRecord::Open(owner, AdventureRecords(*play)); };
}

void ShowAdventureEnding(ProgramPlay& play, QWidget* window) {
  UI::AdvEndingWin::Services s;
  s.card = AdventureCardServices(play);
  if (!s.card.game) return;
  s.openNewGame = [game = s.card.game](QWidget* owner) { UI::AdvPick::Open(owner, game, UI::AdvPick::Mode::NewAdventure); };
  s.openRecords = AdventureRecordsOpener(play);
  UI::AdvEndingWin::Show(window, s);
}


void AddBugDesignScene() {
  namespace Art = Play::Bugs::BugDesignArt;
  Designs::StyleArt::Register(
      Play::BugDesign, Designs::StyleArt::Route::Style,
      {.backdrop = Designs::PatternArt::DrawGrid,
       .mini = [](Designs::Canvas& c, QSizeF size, bool) { Art::DrawMini(c, size); },
       .scene = [](Designs::Canvas& c, const UI::SceneArgs& a) { Play::Bugs::BugConnectScene::Draw(c, a.t, a.terminal); },
       .stepMark = [](Designs::Canvas& c, const UI::StepMarkArgs& a) { Art::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
       .titleMarks = Art::TitleMarks});
}

void AddAdventureDesignScene(ProgramPlay& play) {
  auto current = [play = &play] {
    auto adventure = play->Adventure();
    return adventure ? adventure->Current() : Play::AdvState{};
  };
  Designs::StyleArt::Register(
      Play::AdventureDesign, Designs::StyleArt::Route::Style,
      {.backdrop = Play::AdvDesignArt::DrawBackdrop,
       .mini = Play::AdvDesignArt::DrawMini,
       .scene = [current](Designs::Canvas& c,
                          const UI::SceneArgs& a) { Play::AdvDesignArt::DrawConnectScene(c, current(), a.t, a.terminal); },
       .stepMark = [](Designs::Canvas& c,
                      const UI::StepMarkArgs& a) { Play::AdvDesignArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
       .titleMarks = [current] { return Play::AdvDesignArt::TitleMarks(current()); }});
}

void AddFishDesignScene(ProgramPlay& play) {
  namespace Art = Play::Fish::FishDesignArt;
  if (!Play::Fish::FishLake::Installed()) Play::Fish::FishLake::Install(std::make_shared<Play::Fish::PixelLake>());
  Designs::StyleArt::Register(
      Play::Fish::FishGame::Design, Designs::StyleArt::Route::Style,
      {.backdrop = Art::DrawBackdrop,
       .mini = [play = &play](Designs::Canvas& c, QSizeF size, bool light) {
         Art::DrawMini(c, size, light, play->Fish()->CurrentColour());
       },
       .titleMarks = [play = &play] {
         auto game = play->Fish();
         return Art::TitleMarks(game->Current(), game->CurrentColour());
       }});
  Designs::DesignConnectArt::AddScene(
      Play::Fish::FishGame::Design,
      [](Designs::Canvas& c, const UI::SceneArgs& a) { Play::Fish::FishConnectScene::Draw(c, a.t, a.terminal, a.clockSeconds); },
      [](Designs::Canvas& c, const UI::StepMarkArgs& a) {
        Play::Fish::FishConnectScene::DrawStep(c, a.centre, a.index, a.current, a.age);
      });
}

std::shared_ptr<UI::DeskWallpaper> MakeProgramWallpaper(std::shared_ptr<Play::Fish::FishGame> fish,
                                                        std::function<bool()> rdpConnected) {
  UI::DeskWallpaper::Services wallpaper;
  wallpaper.game = fish;
  wallpaper.native = UI::X11DeskWallpaper({.streaming = {}, .rdpHost = std::move(rdpConnected)});
  wallpaper.confirm = [](QWidget* owner) {
    const QString title = QString::fromStdString(Base::Lang::Tr("아쿠아리움을 배경화면으로 쓰기"));
    return UI::Dialogs::Ask(owner, title,
                            QString::fromStdString(Base::Lang::Tr("바탕 화면 맨 아래에 아쿠아리움 창을 깔아요. 아이콘을 보여 주는 프로그램에 따라 아이콘이 가려질 수 있어요.")),
                            title);
  };
  return std::make_shared<UI::DeskWallpaper>(std::move(wallpaper));
}

namespace {

// The games whose progress the looks page shows and opens, with the run's play objects (kept to
// the end of the process).
struct ProgressGames {
  ProgramPlay* play = nullptr;
  std::shared_ptr<Play::Fish::FishGame> fish;
  UI::FishDex::Pieces fishDex;  // the index's live aquarium card
  std::shared_ptr<Play::Bugs::BugGame> bugs;
  std::shared_ptr<Play::Fossils::DigGame> dig;
};

UI::PlayFacts PlayFactsOf(const ProgressGames& g) {
  UI::PlayFacts f;
  f.design = UI::Look::Current()->Design();
  if (auto adventure = g.play->Adventure()) {
    const Play::AdvState s = adventure->Current();
    if (s.HeroClass >= 0) {
      f.adventureStage = s.Zone;
      f.adventureLevel = s.HeroLevel;
    }
  }
  if (g.fish) f.fishCaught = g.fish->Current().Caught();
  f.fishKinds = Play::Fish::FishKinds::Count;
  const Play::Time::TripState trip = g.play->Time().trip->CurrentState();
  f.tripProgress = double(trip.Meters);
  f.tripSummary = Play::Time::TripViews::Summary(trip);
  if (g.bugs) f.bugsCollected = g.bugs->Current().KindsCaught();
  f.bugKinds = Play::Bugs::BugKinds::Count;
  if (g.dig) f.fossilsFound = g.dig->Current().CountKinds();
  f.fossilKinds = Play::Fossils::DigKinds::Count;
  return f;
}

// The game of the page's row `index` over `owner`.
void OpenProgressGame(const ProgressGames& g, int index, QWidget* owner) {
  // The adventure: a new person picks a hero first; with a hero its records window opens.
  if (index == 0)
    if (auto adventure = g.play->Adventure()) {
      if (adventure->Current().HeroClass < 0) UI::AdvPick::Open(owner, adventure, UI::AdvPick::Mode::FirstPick);
      else UI::AdvRecord::Open(owner, AdventureRecords(*g.play));
    }
  if (index == 1 && g.fish) UI::FishDex::Open(owner, g.fish, g.fishDex);
  if (index == 2) UI::TravelRecord::Show(owner, ProgramTripRecord(g.play->Time()));
  if (index == 3 && g.bugs) UI::BugRoom::Open(owner, g.bugs);
  if (index == 4 && g.dig) UI::DigMuseum::Open(owner, g.dig);
}

}  // namespace

void AddGameProgress(ProgramPlay& play, UI::SettingsServices& services, const Play::Games& games,
                     std::shared_ptr<UI::DeskWallpaper> wallpaper) {
  auto fish = play.Fish();
  UI::FishDex::Pieces dex = UI::Aquarium::DexPieces(fish, std::move(wallpaper));
  const ProgressGames progress{&play, std::move(fish), std::move(dex), BugGameOf(games), DigGameOf(games)};
  services.playFacts = [progress] { return PlayFactsOf(progress); };
  services.openGame = [progress](int index, QWidget* owner) { OpenProgressGame(progress, index, owner); };
}

void AddBugStrip(UI::HomePane* home, const Play::Games& games) {
  auto bugs = BugGameOf(games);
  if (!home || !bugs) return;
  home->AddStrip([game = bugs]() -> QWidget* {
    if (UI::Look::Current()->Design() != Play::BugDesign) return nullptr;
    return new UI::BugBand(game);
  });
}

void AddAdventureStrip(ProgramPlay& play, UI::HomePane* home, Cloud::CloudSync* cloud,
                       std::function<void(QWidget*)> openPlay) {
  if (!home) return;
  home->AddStrip([play = &play, cloud, openPlay, music = std::make_shared<FieldMusicOwner>()]() -> QWidget* {
    auto game = play->Adventure();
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
    s.openPlay = openPlay;
    s.openRecords = AdventureRecordsOpener(*play);
    s.play = [play](Play::AdvSound::Sfx effect, double volume) { play->AdventureSound().Play(effect, volume); };
    auto* band = new UI::AdvBand(std::move(s));
    PlayFieldMusic(play->AdventureSound(), music, band, game);
    return band;
  });
}

void PlayFieldMusic(Play::AdvSound& sounds, const std::shared_ptr<FieldMusicOwner>& owner, QWidget* strip,
                    std::shared_ptr<Play::AdvGame> game) {
  if (!owner || !strip || !game) return;
  owner->strip = strip;
  Play::AdvSound* sound = &sounds;
  QPointer<QWidget> shown(strip);
  auto follow = [owner, sound, shown, game] {
    if (!shown || owner->strip != shown.data()) return;
    sound->FieldMusic(game->Current().Zone, [shown] { return shown && shown->isVisible(); });
  };
  follow();
  // The adventure changes on its own threads; the music is asked for on the UI thread.
  game->Notices().OnChanged([follow] { UI::UiTimer::Post(follow); });
  QObject::connect(strip, &QObject::destroyed, [owner, sound](QObject* gone) {
    if (owner->strip != gone) return;
    owner->strip = nullptr;
    sound->StopMusic(Play::AdvSound::FieldOwner);
  });
}

}  // namespace Pylonar
