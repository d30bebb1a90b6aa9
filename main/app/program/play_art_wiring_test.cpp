// The main window's bug card draws the catch from the bug hunt's own sheet.
#include "main/app/program/play_art_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QImage>
#include <QPainter>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "main/app/program/program_window_test_support.h"
#include "main/base/prefs.h"
#include "main/designs/art/design_connect_art.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/ui/play/bug_band.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/connecting/connect_art.h"
#include "main/kit/dialog_test_support.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_sound.h"
#include "main/app/program/play_run_wiring.h"
#include "main/ui/play/adv_band.h"
#include "main/ui/play/adv_chests.h"
#include "main/ui/play/adv_deco_win.h"
#include "main/ui/play/adv_ending.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/bug_room.h"
#include "main/ui/play/dig_band.h"
#include "main/ui/play/dig_museum.h"
#include "main/ui/play/aquarium_view.h"
#include "main/ui/play/aquarium_window.h"
#include "main/ui/play/fish_dex.h"
#include "main/ui/play/records_window.h"
#include "main/kit/ui.h"
#include "main/designs/registry/design_table.h"
#include "main/base/lang.h"
#include "main/base/storage.h"
#include <fstream>
#include "main/ui/play/fish_dex.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/settings_window.h"
#include "main/kit/ui.h"
#include "main/ui/play/play_test_games.h"
#include "main/ui/shell/toast_host.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

// The adventure design chosen and the adventure's save at `state` in the data folder, where the
// program's adventure reads it, for a window offscreen.
bool UseAdventure(const Play::AdvState& state) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::Look::DesignKey, Play::AdventureDesign);
  Base::Storage::WriteFileAtomic(Base::Storage::DataFolder() / Play::AdvSaveFile::FileName,
                                 nlohmann::json{{"state", nlohmann::json::parse(state.ToJson())}}.dump());
  return true;
}

// Keeps a picture in the shots folder.
void KeepShot(const QImage& image, const QString& name) {
  std::filesystem::create_directories("shots");
  image.save("shots/" + name);
}

int Coloured(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y).saturation() > 90 && img.pixelColor(x, y).alpha() > 200;
  return n;
}

// Runs `open` and grabs the program's modal dialog once `showing` holds and it has faded in,
// then closes it; a null picture when none came.
QImage GrabModal(const std::function<bool()>& showing, const std::function<void()>& open) {
  QImage shot;
  int looks = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    ++looks;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* modal = dynamic_cast<UI::Modal*>(w);
      if (!modal || !modal->isVisible() || !showing()) continue;
      // The dialog fades in: it is looked at once it is fully shown and its picture shows something.
      if (modal->windowOpacity() < 1 && looks < 400) return;
      shot = modal->grab().toImage();
      if (!Tests::NotBlank(shot) && looks < 400) return;
      modal->Close(std::nullopt);
      watch.stop();
      return;
    }
    if (looks > 400) watch.stop();  // the dialog never came: the caller's test fails
  });
  watch.start(25);
  open();
  // A strip's click opens its window once the click has been delivered.
  Tests::PumpUntil([&] { return !watch.isActive(); });
  watch.stop();
  return shot;
}

// A shown control of the adventure's strip on the home screen, or none.
template <class W>
W* BandControl(QWidget* window, const char* name) {
  for (auto* band : window->findChildren<UI::AdvBand*>("advBand"))
    for (auto* w : band->findChildren<W*>(name))
      if (w->isVisible()) return w;
  return nullptr;
}

QImage Card(const Play::BugFind& find) {
  QImage img(56, 56, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  QPainter p(&img);
  ProgramPlayArt(ProgramPlay::Make(), Play::Games{})->DrawBug(p, find, QRectF(6, 5, 42, 44));
  return img;
}

TEST(ProgramPlayArt, TheBugCardShowsTheCaughtKindOrItsJunk) {
  Tests::KitApp();
  Play::BugFind bug;
  bug.kind = Play::BugKind{"", 4, false, 12};
  bug.kindIndex = 12;
  const QImage caught = Card(bug);
  KeepShot(caught.scaled(224, 224), "bug-card-sprite.png");
  EXPECT_GT(Coloured(caught), 150) << "the sprite's own colours";

  Play::BugFind junk;
  junk.kindIndex = 2;  // the leaf
  const QImage leaf = Card(junk);
  EXPECT_GT(Coloured(leaf), 100);
  EXPECT_NE(caught, leaf);
}

// The adventure's boss card shows the zone's boss, and the adventure design's connecting card
// draws the hero at the chest in the zone, inside the scene's rounded frame.
TEST(ProgramPlayArt, TheAdventureCardAndConnectingSceneDrawFromTheGame) {
  Tests::KitApp();
  auto play = ProgramPlay::Make();
  QImage card(56, 56, QImage::Format_ARGB32_Premultiplied);
  card.fill(0);
  {
    QPainter p(&card);
    ProgramPlayArt(play, Play::Games{})->DrawAdventure(p, {Play::AdventureToast::Kind::BossReady, 2, 0}, QRectF(6, 5, 42, 44));
  }
  KeepShot(card.scaled(224, 224), "adventure-card-boss.png");
  int opaque = 0;
  for (int y = 0; y < card.height(); ++y)
    for (int x = 0; x < card.width(); ++x) opaque += qAlpha(card.pixel(x, y)) == 255;
  EXPECT_GT(opaque, 500) << "the boss sprite fills most of the box";
  EXPECT_EQ(card.pixel(1, 1), 0u) << "and stays inside it";

  AddAdventureDesignScene(*play);
  QImage scene(220, 199, QImage::Format_ARGB32_Premultiplied);
  scene.fill(0);
  bool drawn = false;
  {
    QPainter p(&scene);
    UI::SceneArgs args;
    args.design = Play::AdventureDesign;
    args.t = 12;
    drawn = Designs::DesignConnectArt().DrawConnectScene(p, args);
  }
  KeepShot(scene, "adventure-connect-scene.png");
  ASSERT_TRUE(drawn);
  EXPECT_NE(scene.pixel(110, 40), 0u) << "the zone's sky";
  EXPECT_NE(scene.pixel(110, 170), 0u) << "and its ground";
  EXPECT_EQ(scene.pixel(2, 2), 0u) << "inside the scene's rounded frame";
  EXPECT_EQ(scene.pixel(110, 190), 0u);
}

// With the bug design chosen, the home screen carries the bug hunt's strip, and a left click on it
// opens the collection room over the window.
TEST(ProgramBugStrip, TheBugDesignsHomeScreenShowsTheStripThatOpensTheRoom) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::Look::DesignKey, Play::BugDesign);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  UI::BugBand* band = nullptr;
  ASSERT_TRUE(Tests::PumpUntil([&] { return (band = program.window->findChild<UI::BugBand*>("BugBand")) != nullptr; }));

  const QPointF at(40, band->height() / 2);
  const QImage room = GrabModal([] { return UI::BugRoom::Showing(); }, [&] {
    QMouseEvent press(QEvent::MouseButtonPress, at, band->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, band->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(band, &press);
    QCoreApplication::sendEvent(band, &release);
  });
  ASSERT_FALSE(room.isNull()) << "the room opened from the strip";
  KeepShot(room, "bug-room-from-the-strip.png");
  EXPECT_TRUE(Tests::NotBlank(room));
  EXPECT_GT(room.width(), 900);
  EXPECT_FALSE(UI::BugRoom::Showing()) << "closing the room clears its guard";
}

// With the fossil design chosen, the home screen carries the dig's strip; a left click opens the
// museum, and the fossil design paints the connecting card's dig.
TEST(ProgramDigStrip, TheFossilDesignsHomeScreenShowsTheStripThatOpensTheMuseum) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::Look::DesignKey, Play::DigDesign);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  UI::DigBand* band = nullptr;
  ASSERT_TRUE(Tests::PumpUntil([&] {
    band = program.window->findChild<UI::DigBand*>("DigBand");
    return band && band->isVisible() && band->height() > 40;
  }));
  const QImage home = program.window->grab().toImage();
  KeepShot(home, "dig-strip-home.png");
  const QImage strip = home.copy(QRect(band->mapTo(program.window, QPoint(0, 0)), band->size()));
  EXPECT_TRUE(Tests::NotBlank(strip)) << "the strip shows on the home screen";

  const QPointF at(40, band->height() / 2);
  const QImage museum = GrabModal([] { return UI::DigMuseum::Showing(); }, [&] {
    QMouseEvent press(QEvent::MouseButtonPress, at, band->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, band->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(band, &press);
    QCoreApplication::sendEvent(band, &release);
  });
  ASSERT_FALSE(museum.isNull()) << "the museum opened from the strip";
  KeepShot(museum, "dig-museum-from-the-strip.png");
  EXPECT_TRUE(Tests::NotBlank(museum));
  EXPECT_GT(museum.width(), 900);
  EXPECT_FALSE(UI::DigMuseum::Showing()) << "closing the museum clears its guard";

  // The looks page's game progress counts the complete fossils, and its fossil row opens the
  // museum too.
  auto& services = *program.app->Settings()->Services();
  ASSERT_TRUE(services.playFacts && services.openGame);
  EXPECT_EQ(services.playFacts().fossilKinds, 60);
  EXPECT_EQ(services.playFacts().fossilsFound, 0);
  const QImage fromLooks = GrabModal([] { return UI::DigMuseum::Showing(); }, [&] { services.openGame(4, program.window); });
  EXPECT_FALSE(fromLooks.isNull()) << "the looks page's row opened the museum";

  QImage scene(220, 199, QImage::Format_ARGB32_Premultiplied);
  scene.fill(0);
  bool drawn = false;
  {
    QPainter p(&scene);
    UI::SceneArgs args;
    args.design = Play::DigDesign;
    args.t = 2;
    drawn = Designs::DesignConnectArt().DrawConnectScene(p, args);
  }
  KeepShot(scene, "dig-connect-scene.png");
  ASSERT_TRUE(drawn);
  EXPECT_NE(scene.pixel(20, 150), 0u) << "the soil";
}

// With the adventure design chosen, the home screen carries the adventure's strip; its chest card
// opens the chest window over the window.
TEST(ProgramAdventureStrip, TheAdventureDesignsHomeScreenShowsTheStripThatOpensTheChests) {
  Play::AdvState s;
  s.HeroClass = 0;
  s.HeroLevel = 5;
  s.Steps = 400;
  s.Chests = {{0, 0, 2, 0}, {3, 0, 0, 0}};
  ASSERT_TRUE(UseAdventure(s));
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  QWidget* card = nullptr;
  ASSERT_TRUE(Tests::PumpUntil([&] { return (card = BandControl<QWidget>(program.window, "advBandChests")) != nullptr; }));
  const QImage chests = GrabModal([] { return UI::AdvChestWin::Showing(); }, [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QCoreApplication::sendEvent(card, &press);
  });
  ASSERT_FALSE(chests.isNull()) << "the chest window opened from the strip";
  KeepShot(chests, "adventure-chests-from-the-strip.png");
  EXPECT_TRUE(Tests::NotBlank(chests));
  EXPECT_GT(chests.width(), 400);
  EXPECT_FALSE(UI::AdvChestWin::Showing()) << "closing the window clears its guard";
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
}

// The strip asks for the field music of its zone while it lives; the newest strip owns it, and
// the music request goes with the strip that owns it.
TEST(ProgramAdventureStrip, TheStripAsksForTheFieldMusicWhileItLives) {
  Tests::KitApp();
  Play::AdvState s;
  s.HeroClass = 0;
  s.Zone = 2;
  ASSERT_TRUE(UseAdventure(s));
  auto play = ProgramPlay::Make();
  Play::AdvSound& sound = play->AdventureSound();
  EXPECT_FALSE(sound.InUse());
  // The strips of one home page share their owner of the music.
  auto owner = std::make_shared<FieldMusicOwner>();
  auto first = std::make_unique<QWidget>();
  PlayFieldMusic(sound, owner, first.get(), play->Adventure());
  EXPECT_TRUE(sound.InUse());
  auto second = std::make_unique<QWidget>();
  PlayFieldMusic(sound, owner, second.get(), play->Adventure());
  first.reset();
  Tests::PumpPosted();
  EXPECT_TRUE(sound.InUse()) << "the older strip going leaves the newer one's music";
  // A change of the adventure asks again, on the UI thread, for the same strip.
  play->Adventure()->ChooseClass(1);
  Tests::PumpPosted();
  EXPECT_TRUE(sound.InUse());
  second.reset();
  Tests::PumpPosted();
  EXPECT_FALSE(sound.InUse());
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
}

// The watched fight that beats the last zone's boss: closing the battle window plays it out,
// then the ending window comes over the main window; its card button shows the ending's card.
TEST(ProgramAdventureEnding, TheBattleThatFinishesTheStoryIsFollowedByTheEndingAndItsCard) {
  Play::AdvState s;
  s.HeroClass = 0;
  s.HeroLevel = 100;
  s.Weapons[0] = Play::Item{0, 0, 7, 4, 200000, 0, false};
  s.Zone = 7;
  s.Stage = 10;
  s.BossReady = true;
  s.Steps = 100;
  s.QuestsDone = (int64_t{1} << 40) - 1;
  ASSERT_TRUE(UseAdventure(s));
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  QPushButton* fight = nullptr;
  ASSERT_TRUE(
      Tests::PumpUntil([&] { return (fight = BandControl<QPushButton>(program.window, "advBandFight")) != nullptr; }));
  QImage ending, card;
  bool battleClosed = false, endingDone = false;
  // A button of the dialog itself, not of a dialog it owns.
  auto own = [](UI::Modal* modal, const char* name) -> QPushButton* {
    auto* b = modal->findChild<QPushButton*>(name);
    return b && b->window() == modal ? b : nullptr;
  };
  int looks = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    ++looks;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* modal = dynamic_cast<UI::Modal*>(w);
      if (!modal || !modal->isVisible()) continue;
      const bool faded = modal->windowOpacity() < 1;  // still fading in: not grabbed yet
      if (own(modal, "advCardSave")) {
        if (!card.isNull() || faded) continue;
        const QImage shot = modal->grab().toImage();
        if (!Tests::NotBlank(shot) && looks < 1000) return;  // not painted yet
        card = shot;
        modal->Close(std::nullopt);
        return;
      }
      if (auto* close = own(modal, "advEndingClose")) {
        if (ending.isNull()) {
          if (faded) continue;
          const QImage shot = modal->grab().toImage();
          if (!Tests::NotBlank(shot) && looks < 1000) return;
          ending = shot;
          auto* cardButton = modal->findChild<QPushButton*>("advEndingCard");
          ASSERT_NE(cardButton, nullptr) << "the journal holds the ending";
          QTimer::singleShot(0, cardButton, [cardButton] { cardButton->click(); });
          return;
        }
        if (!card.isNull() && !UI::AdvCardWin::Showing()) {
          endingDone = true;
          QTimer::singleShot(0, close, [close] { close->click(); });
          return;
        }
        continue;  // the card window over it is looked at on its own
      }
      if (!battleClosed && !UI::AdvEndingWin::Showing()) {
        battleClosed = true;
        modal->Close(std::nullopt);  // before the end: the fight is played out
        return;
      }
    }
    if (looks > 1200) {  // something never came: every window goes, so the test ends
      watch.stop();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* modal = dynamic_cast<UI::Modal*>(w); modal && modal->isVisible()) modal->Close(std::nullopt);
    }
  });
  watch.start(25);
  fight->click();
  ASSERT_TRUE(Tests::PumpUntil([&] { return endingDone && !UI::AdvEndingWin::Showing(); }, 40000))
      << "battle closed " << battleClosed << ", ending " << !ending.isNull() << ", card " << !card.isNull() << ", looks "
      << looks << ", ascended " << program.app->RunPlay()->Adventure()->Current().Ascended;
  watch.stop();
  EXPECT_TRUE(battleClosed);
  EXPECT_TRUE(program.app->RunPlay()->Adventure()->Current().Ascended);
  KeepShot(ending, "adventure-ending-after-the-battle.png");
  KeepShot(card, "adventure-ending-card.png");
  EXPECT_TRUE(Tests::NotBlank(ending));
  EXPECT_TRUE(Tests::NotBlank(card));
  EXPECT_GT(card.height(), 540) << "the card's preview is 540 high";
  EXPECT_FALSE(program.app->RunPlay()->Adventure()->TakeEnding()) << "the ending was taken once";
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
}

// A decoration that a tower floor gave shows its card among the main window's cards; pressing
// the card opens the decoration window, where it can be put in its place.
TEST(ProgramAdventureDecorations, TheDecorationCardOpensTheDecorationWindow) {
  Play::AdvState s;
  s.HeroClass = 1;
  s.HeroLevel = 90;
  s.Ascended = true;
  s.BestFloor = 25;
  s.DecosOwned = int64_t{1} << 24;  // the cape of floor 25
  s.QuestsDone = (int64_t{1} << 40) - 1;
  ASSERT_TRUE(UseAdventure(s));
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.app->RunPlay()->Adventure()->Notices().Raise({Play::AdvToast::Kind::Deco, 24, 0});
  QWidget* card = nullptr;
  ASSERT_TRUE(Tests::PumpUntil([&] {
    card = program.window->Toasts()->findChild<QWidget*>("AdventureCard");
    return card && card->isVisible();
  }));
  const QImage decorations = GrabModal([] { return UI::AdvDecoWin::Showing(); }, [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QCoreApplication::sendEvent(card, &press);
  });
  ASSERT_FALSE(decorations.isNull()) << "the decoration window opened from the card";
  KeepShot(decorations, "adventure-decorations-from-the-card.png");
  EXPECT_TRUE(Tests::NotBlank(decorations));
  EXPECT_GT(decorations.height(), 300);
  EXPECT_FALSE(UI::AdvDecoWin::Showing());
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
}

// The program's looks page counts the fish caught, and its index button opens the fish index;
// the fish design's connecting card draws the lake scene and the float markers.
TEST(ProgramFishIndex, TheLooksPageOpensTheIndexAndTheCardShowsTheLake) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::Look::DesignKey, Play::Fish::FishGame::Design);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  auto& services = *program.app->Settings()->Services();
  ASSERT_TRUE(services.playFacts && services.openGame);
  const UI::PlayFacts facts = services.playFacts();
  EXPECT_EQ(facts.fishKinds, 100);
  EXPECT_EQ(facts.fishCaught, program.app->RunPlay()->Fish()->Current().Caught());

  const QImage dex = GrabModal([] { return UI::FishDex::Showing(); }, [&] { services.openGame(1, program.window); });
  ASSERT_FALSE(dex.isNull()) << "the index opened";
  KeepShot(dex, "fish-index-from-the-looks-page.png");
  EXPECT_GT(dex.width(), 600);
  EXPECT_FALSE(UI::FishDex::Showing());

  auto& art = UI::ConnectArt::Current();
  EXPECT_TRUE(art.HasStyleArt(Play::Fish::FishGame::Design));
  QImage card(220, 200, QImage::Format_ARGB32_Premultiplied);
  card.fill(0);
  {
    QPainter p(&card);
    UI::SceneArgs scene;
    scene.design = Play::Fish::FishGame::Design;
    EXPECT_TRUE(art.DrawConnectScene(p, scene));
    UI::StepMarkArgs mark;
    mark.design = Play::Fish::FishGame::Design;
    mark.centre = {110, 15};
    EXPECT_TRUE(art.DrawStepMark(p, mark));
  }
  KeepShot(card, "fish-connecting-scene.png");
  EXPECT_TRUE(Tests::NotBlank(card.copy(0, 30, 220, 160)));
  // The float's white bottom row (row 4 of the sprite) at the marker.
  EXPECT_EQ(card.pixel(109, 16), 0xFFF4F4F4u);
}

// All catches of the fishing log: every kind's count and every junk count.
int Catches(const Play::Fish::FishLog& log) {
  int n = 0;
  for (const auto& [id, e] : log.Entries) n += e.Count;
  for (const auto& [junk, count] : log.Junk) n += count;
  return n;
}

// What the newest catch's card shows as its title, read from the log's change; empty when the
// catch was a kind caught before (its length is not in the log).
QString NewestTitle(const Play::Fish::FishLog& before, const Play::Fish::FishLog& after) {
  for (const auto& [id, e] : after.Entries) {
    const auto* old = before.EntryOf(id);
    if (!old)
      return QString::fromStdString(Play::Fish::FishKinds::Find(id)->Name() + " " +
                                    Play::Fish::FishRules::FormatNumber(e.Best));
    if (old->Count != e.Count) return {};
  }
  for (const auto& [junk, count] : after.Junk)
    if (before.JunkCount(junk) != count) return QString::fromStdString(Play::Fish::FishKinds::JunkName(junk));
  return {};
}

QStringList CardTitles(UI::MainWindow* window) {
  QStringList titles;
  for (auto* card : window->Toasts()->findChildren<QWidget*>("FishCatchCard"))
    if (auto* title = card->findChild<UI::TextBlock*>("FishCatchTitle")) titles << title->FullText();
  return titles;
}

// Under the fishing look, a session that opens to a saved host lands a catch: the main window
// shows its card, and the fish index's log holds it. A catch of the watch minutes shows its card
// the same way.
TEST(ProgramFishing, ASessionUnderTheFishingLookCatchesAndShowsTheCard) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::Look::DesignKey, Play::Fish::FishGame::Design);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  ASSERT_EQ(UI::Look::Current()->Design(), Play::Fish::FishGame::Design);
  const Play::Fish::FishLog before = program.app->RunPlay()->Fish()->Current();

  auto view = std::make_unique<Tests::PlayFakes::View>("fish-host", "office");
  auto* raw = view.get();
  program.window->AddTab(std::move(view), "fish-host");
  raw->SetState(UI::ISessionView::Connected);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !CardTitles(program.window).isEmpty(); }, 10000))
      << "the catch card came up";
  const Play::Fish::FishLog after = program.app->RunPlay()->Fish()->Current();
  ASSERT_EQ(Catches(after), Catches(before) + 1);
  auto* card = program.window->Toasts()->findChild<QWidget*>("FishCatchCard");
  const QString title = CardTitles(program.window).first();
  EXPECT_FALSE(title.isEmpty());
  if (const QString expected = NewestTitle(before, after); !expected.isEmpty()) {
    EXPECT_EQ(title, expected);
  }
  Tests::PumpUntil([&] { return card->isVisible() && card->width() > 100; }, 3000);
  const QImage shot = card->grab().toImage();
  KeepShot(shot, "fish-catch-card-after-connect.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  EXPECT_GT(shot.width(), 150);
  EXPECT_GT(shot.height(), 40);
  KeepShot(program.window->Toasts()->grab().toImage(), "fish-catch-card-in-the-window.png");

  // The watch minutes' catch reaches the window through the same card.
  const int cards = static_cast<int>(program.window->Toasts()->findChildren<QWidget*>("FishCatchCard").size());
  auto fishing = program.app->RunPlay()->Time().Games().fishing;
  ASSERT_TRUE(fishing);
  ASSERT_TRUE(fishing->CatchNow("watch"));
  EXPECT_EQ(Catches(program.app->RunPlay()->Fish()->Current()), Catches(before) + 2);
  EXPECT_TRUE(Tests::PumpUntil(
      [&] {
        const auto now = program.window->Toasts()->findChildren<QWidget*>("FishCatchCard");
        return static_cast<int>(now.size()) != cards || (!now.isEmpty() && now.last() != card);
      },
      10000));
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
}

// The fish index of a person who caught fish shows the live aquarium card; a click on it opens
// the aquarium window with the fish swimming in it.
TEST(ProgramAquarium, TheFishIndexCardOpensTheAquarium) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  std::ofstream(Base::Storage::DataFolder() / Play::Fish::FishGame::FileName)
      << R"({"fish":{"61":{"count":1,"best":40,"first":1},"62":{"count":2,"best":30,"first":2}}})";
  ASSERT_EQ(program.app->RunPlay()->Fish()->Current().Caught(), 2);
  QImage shot;
  bool clicked = false, grabbed = false;
  int looks = 0, aquariumLooks = 0;
  QTimer watch;
  bool wallButton = false;  // the window switches the program's live wallpaper
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (++looks > 600) return watch.stop();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* modal = dynamic_cast<UI::Modal*>(w);
      if (!modal || !modal->isVisible() || modal->windowOpacity() < 1) continue;
      if (UI::Aquarium::Showing() && modal->objectName() == "AquariumWindow") {
        if (grabbed || ++aquariumLooks < 20) return;  // closing, or still fading in
        shot = modal->grab().toImage();
        if (!Tests::NotBlank(shot) && looks < 400) return;  // not painted yet
        grabbed = true;
        wallButton = modal->findChild<QWidget*>("AquariumWallpaper") != nullptr;
        modal->Close(std::nullopt);
        return;
      }
      if (UI::FishDex::Showing() && !UI::Aquarium::Showing()) {
        QWidget* card = modal->findChild<QWidget*>("AquariumCard");
        if (!card || clicked) {
          if (grabbed) modal->Close(std::nullopt), watch.stop();
          continue;
        }
        clicked = true;
        // The card's clickable layer fills it; the click runs from the loop, not inside this watch.
        QWidget* layer = card->childAt(card->width() / 2, card->height() / 2);
        while (layer && layer->parentWidget() != card) layer = layer->parentWidget();
        ASSERT_NE(layer, nullptr);
        QTimer::singleShot(0, layer, [layer] {
          const QPointF at(layer->width() / 2.0, layer->height() / 2.0);
          QMouseEvent press(QEvent::MouseButtonPress, at, layer->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
          QMouseEvent release(QEvent::MouseButtonRelease, at, layer->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
          QApplication::sendEvent(layer, &press);
          QApplication::sendEvent(layer, &release);
        });
        return;
      }
    }
  });
  watch.start(25);
  auto& services = *program.app->Settings()->Services();
  ASSERT_TRUE(services.openGame);
  services.openGame(1, program.window);
  watch.stop();
  EXPECT_TRUE(clicked) << "the index showed the aquarium card";
  ASSERT_FALSE(shot.isNull()) << "the aquarium opened from the card";
  EXPECT_TRUE(wallButton);
  KeepShot(shot, "aquarium-from-the-fish-index.png");
  EXPECT_GE(shot.width(), 900);
  EXPECT_TRUE(Tests::NotBlank(shot));
  EXPECT_FALSE(UI::Aquarium::Showing());
}

// A new person's adventure has no hero: the looks page's adventure row opens the hero pick, and
// the hero chosen there starts the adventure the page then counts.
TEST(ProgramAdventurePick, TheLooksPageOpensTheHeroPickForANewPerson) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::Look::DesignKey, Play::AdventureDesign);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  auto& services = *program.app->Settings()->Services();
  ASSERT_TRUE(services.playFacts && services.openGame);
  ASSERT_LT(program.app->RunPlay()->Adventure()->Current().HeroClass, 0);
  EXPECT_EQ(services.playFacts().adventureStage, -1);
  bool shown = false;
  Tests::OnNextDialog([&](UI::Modal* m) {
    shown = true;
    auto cards = m->findChildren<QWidget*>("advPickCard");
    ASSERT_EQ(cards.size(), 3);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), cards[1]->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(cards[1], &press);
    m->findChild<QPushButton*>("advPickOk")->click();
  }, 50);
  services.openGame(0, program.window);
  EXPECT_TRUE(shown);
  EXPECT_EQ(program.app->RunPlay()->Adventure()->Current().HeroClass, 1);
  EXPECT_GE(services.playFacts().adventureStage, 0);
}

}  // namespace
// The play records window of the plant and fossil designs, opened by the marks after the home
// heading, shows the program's own plant and dig: their panels, not the note of a missing game.
TEST(ProgramPlayRecords, ThePlantAndDigDesignsOpenTheirRecordsOfTheProgramsGames) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* design : {Designs::DesignTable::Plant, Play::DigDesign}) {
    SCOPED_TRACE(design);
    Base::Prefs::SetString(UI::Look::DesignKey, design);
    auto program = Tests::ProgramWindow::Start();
    ASSERT_NE(program.window, nullptr);
    program.window->resize(1200, 800);
    UI::Look::Set(design, UI::Look::Dark);
    QWidget* marks = nullptr;
    ASSERT_TRUE(Tests::PumpUntil([&] {
      marks = program.window->findChild<QWidget*>("playRecordsClickable");
      return marks && marks->isVisible();
    })) << "the heading carries the design's marks";
    const QPointF at(marks->width() / 2.0, marks->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, marks->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, marks->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(marks, &press);
    QCoreApplication::sendEvent(marks, &release);
    UI::RecordsWindow* records = nullptr;
    ASSERT_TRUE(Tests::PumpUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = dynamic_cast<UI::RecordsWindow*>(w); r && r->isVisible()) records = r;
      return records != nullptr;
    })) << "the marks open the records window";
    EXPECT_EQ(records->Design(), design);
    Tests::PumpPosted();
    const QImage shot = records->grab().toImage();
    KeepShot(shot, QString("records-of-the-program-%1.png").arg(design));
    EXPECT_TRUE(Tests::NotBlank(shot));
    size_t texts = 0;
    for (auto* text : records->findChildren<UI::TextBlock*>()) {
      ++texts;
      EXPECT_NE(text->FullText().toStdString(), Base::Lang::Tr("화석 발굴이 아직 없어요"));
      EXPECT_NE(text->FullText().toStdString(), Base::Lang::Tr("식물이 아직 없어요"));
    }
    EXPECT_GT(texts, 3u) << "the panels' texts";
    records->close();
    Tests::PumpPosted();
  }
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
}

}  // namespace Pylonar
