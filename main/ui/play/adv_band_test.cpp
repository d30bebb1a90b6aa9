// The adventure's home strip over a real adventure in a folder of its own, on the fake clock:
// the invitation before a hero, rebuilds only on a changed signature, the boss card's win
// chance (a stale one dropped) and fight, the pop badge's two seconds, the recap's minute, the
// compact setting across a restart, and the cards that open the chest window and the pick.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <filesystem>

#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_band.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

// Runs a strip over a real game and records what it asks of its surroundings: windows to open go
// into opened as names, and win-chance requests wait in chances until a test answers them. Start
// makes a game and a strip over it; Make puts a new strip over the existing game. Time moves only
// through the fake clock. The strip hears of game changes by posted calls, so a test must call
// PumpPosted between changing the game and looking at the strip.
struct AdvBandTest : ::testing::Test, Tests::WithKitApp {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<Play::AdvGame> game;
  std::vector<std::string> opened;
  // Win-chance requests held until the test answers them.
  std::vector<std::pair<Play::AdvState, std::function<void(double)>>> chances;
  std::unique_ptr<AdvBand> band;

  void Start(const Play::AdvState& s, std::optional<Play::AdvRecap> recap = std::nullopt) {
    game = Tests::AdvGameWith(s, recap);
    Make();
  }
  // Called alone after band.reset(), this stands for a restart: the game stays and the strip is
  // new. openPlay and play are left empty, so a press on the party scene falls back to the records
  // and no sounds are cued.
  void Make() {
    AdvBand::Services sv;
    sv.game = game;
    sv.winChance = [this](Play::AdvState st, std::function<void(double)> done) { chances.emplace_back(st, done); };
    sv.signedIn = [] { return false; };
    sv.openPick = [this](QWidget*) { opened.push_back("pick"); };
    sv.openChests = [this](QWidget*) { opened.push_back("chests"); };
    sv.openRecords = [this](QWidget*) { opened.push_back("records"); };
    band = std::make_unique<AdvBand>(sv);
    band->resize(380, 400);
    band->show();
  }
  // Only visible widgets count, so a null result means the strip does not show that part now.
  QWidget* Shown(const char* name) {
    for (auto* w : band->findChildren<QWidget*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QWidget* Card(const char* kind) {
    for (auto* w : band->findChildren<QWidget*>("advBandCard"))
      if (w->isVisible() && w->property("card").toString() == kind) return w;
    return nullptr;
  }
  // Sends the press straight to the widget's handler without a hit test. It runs before sendEvent
  // returns, so effects that are not posted can be checked right away.
  static void Press(QWidget* w) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static Play::AdvState Hero() {
    Play::AdvState s;
    s.HeroClass = 2;
    s.HeroLevel = 14;
    s.Steps = 300;
    s.Gold = 1200;
    s.Stage = 4;
    s.StageProgress = 20;
    return s;
  }
};

TEST_F(AdvBandTest, BeforeAHeroOnlyTheInvitationShowsAndOpensThePick) {
  Start(Play::AdvState{});
  ASSERT_NE(Card("intro"), nullptr);
  EXPECT_EQ(Card("party"), nullptr);
  Press(Card("intro"));
  EXPECT_EQ(opened, std::vector<std::string>{"pick"});
}

TEST_F(AdvBandTest, OnlyAChangedSignatureRebuildsAndTheChestCardOpensTheChestWindow) {
  Play::AdvState s = Hero();
  s.Chests.push_back({0, 0, 2, 0});
  Start(s);
  ASSERT_NE(Card("party"), nullptr);
  const int builds = band->Builds();
  band->Refresh();
  // Fires the regular refresh as well, so neither a direct call nor the timer may rebuild an
  // unchanged strip.
  clock->Advance(AdvBand::RefreshMs);
  EXPECT_EQ(band->Builds(), builds) << "nothing changed: nothing rebuilt";
  EXPECT_TRUE(static_cast<TextBlock*>(Shown("advBandName"))->FullText().contains(AdvPick::ClassName(2)));
  EXPECT_NE(Shown("advBandSignIn"), nullptr);
  ASSERT_NE(Shown("advBandChests"), nullptr);
  Press(Shown("advBandChests"));
  EXPECT_EQ(opened.back(), "chests");
  // An opened chest changes the game, which rebuilds the strip without the chest card.
  ASSERT_TRUE(game->OpenChest(0));
  // The game's notice only posts the refresh; until it is pumped the old chest card would still be
  // there.
  Tests::PumpPosted();
  EXPECT_GT(band->Builds(), builds);
  EXPECT_EQ(Shown("advBandChests"), nullptr);
  const QImage shot = band->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/adv-band-party.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
}

TEST_F(AdvBandTest, TheBossCardDropsAStaleChanceAndItsButtonStartsTheFight) {
  Play::AdvState s = Hero();
  s.Stage = 10;
  s.BossReady = true;
  Start(s);
  ASSERT_NE(Card("boss"), nullptr);
  // Building the boss card asks exactly once; the request stays open, so the card shows the
  // ellipsis for a chance not yet known.
  ASSERT_EQ(chances.size(), 1u);
  auto odds = [this] { return static_cast<TextBlock*>(Shown("advBandOdds"))->FullText(); };
  EXPECT_TRUE(odds().contains(AdvBand::ChanceText(-1)));
  // The boss situation changes (a level) before the first answer comes.
  game->RunSteps(0);
  s.HeroLevel = 15;
  {
    // A second strip over a state with another key asks again; the first answer is then stale.
    band.reset();
    Start(s);
  }
  ASSERT_EQ(chances.size(), 2u);
  // The strip that asked this is destroyed, so its lifetime check already drops the answer, and
  // the new strip's chance stays at -1.
  chances[0].second(0.99);
  Tests::PumpPosted();
  EXPECT_DOUBLE_EQ(band->Chance(), -1) << "an answer for another boss situation is dropped";
  chances[1].second(0.6);
  Tests::PumpPosted();
  EXPECT_DOUBLE_EQ(band->Chance(), 0.6);
  EXPECT_TRUE(odds().contains("60%")) << odds().toStdString();
  const QImage shot = band->grab().toImage();
  shot.save(QString(PYLONAR_SHOTS) + "/adv-band-boss.png");
  EXPECT_TRUE(Tests::NotBlank(shot));

  bool started = false;
  game->Notices().OnFightStarted([&](const Play::AdvBoss::Live&) { started = true; });
  auto* fight = static_cast<QPushButton*>(Shown("advBandFight"));
  ASSERT_NE(fight, nullptr);
  ASSERT_TRUE(fight->isEnabled());
  fight->click();
  EXPECT_TRUE(started);
}

TEST_F(AdvBandTest, ThePopBadgeShowsAfterALevelAndGoesTwoSecondsLater) {
  Play::AdvState s = Hero();
  s.HeroLevel = 1;
  s.Stage = 1;
  Start(s);
  EXPECT_EQ(Shown("advBandPop"), nullptr) << "the first refresh only records";
  // Goes step by step and stops at the first new level; the limit of 50 keeps the test from
  // hanging if none comes.
  for (int i = 0; i < 50 && game->Current().HeroLevel == 1; ++i) game->RunSteps(1);
  Tests::PumpPosted();
  ASSERT_GT(game->Current().HeroLevel, 1);
  // The badge belongs to the party card, so a waiting boss would hide it and make the next check
  // meaningless.
  ASSERT_FALSE(game->Current().BossReady);
  ASSERT_NE(Shown("advBandPop"), nullptr);
  EXPECT_TRUE(static_cast<TextBlock*>(Shown("advBandPop"))->FullText().contains(QString::number(game->Current().HeroLevel)));
  // At 2050 ms the badge timer fires, 50 ms after the badge ran out, and its refresh takes the
  // badge away.
  clock->Advance(AdvBand::PopRefreshMs);
  EXPECT_EQ(Shown("advBandPop"), nullptr);
}

TEST_F(AdvBandTest, TheRecapGoesAfterAMinuteOrWhenPressed) {
  Play::AdvRecap r;
  r.Minutes = 90;
  r.Levels = 2;
  r.Closed = true;
  Start(Hero(), r);
  ASSERT_NE(Shown("advBandRecap"), nullptr);
  // The regular refresh runs at 15, 30 and 45 seconds on the way here and must not restart the
  // recap's minute. At 59.9 seconds the card still stands; the next 100 ms complete the 60.
  clock->Advance(AdvBand::RecapMs - 100);
  Tests::PumpPosted();
  EXPECT_NE(Shown("advBandRecap"), nullptr);
  clock->Advance(100);
  Tests::PumpPosted();
  EXPECT_FALSE(game->CurrentRecap() && game->CurrentRecap()->Showable());
  EXPECT_EQ(Shown("advBandRecap"), nullptr);

  // A new game and strip bring the recap back, now to be cleared by a press instead of the timer.
  Start(Hero(), r);
  Press(Shown("advBandRecap"));
  Tests::PumpPosted();
  EXPECT_EQ(opened.back(), "records");
  EXPECT_EQ(Shown("advBandRecap"), nullptr);
  EXPECT_EQ(AdvBand::RecapLines(r).size(), 2);
}

TEST_F(AdvBandTest, CompactHidesTheFiguresAndSurvivesARestart) {
  // The setting is stored outside the strip, so it is put into a known state first.
  Base::Prefs::SetBool(AdvBand::CompactKey, false);
  Start(Hero());
  ASSERT_NE(Shown("advBandBar"), nullptr);
  // No pump is needed: the toggle calls Refresh directly, unlike a change in the game.
  Press(Shown("advBandCompact"));
  EXPECT_EQ(Shown("advBandBar"), nullptr);
  EXPECT_EQ(Shown("advBandFigures"), nullptr);
  EXPECT_EQ(Shown("advBandStatus"), nullptr);
  band.reset();
  Make();
  EXPECT_EQ(Shown("advBandBar"), nullptr) << "the setting outlives the strip";
  Press(Shown("advBandCompact"));
  EXPECT_NE(Shown("advBandBar"), nullptr);
}

TEST(AdvBandRules, BarChanceAndPlace) {
  Play::AdvState s;
  s.Zone = 1;
  // Half filled, so zone 1's stage length is 125.
  s.StageProgress = 62.5;
  EXPECT_DOUBLE_EQ(AdvBand::BarFraction(s), 0.5);
  EXPECT_EQ(AdvBand::BarMarks(s), 3);
  s.InTower = true;
  // Twice the 145 that fills a floor, so the raw fraction is 2.
  s.FloorProgress = 290;
  EXPECT_DOUBLE_EQ(AdvBand::BarFraction(s), 1.0) << "clamped";
  EXPECT_EQ(AdvBand::BarMarks(s), 0) << "no checkpoints in the tower";
  s.InTower = false;
  // Outside the tower an ascended hero has a full bar, though StageProgress is still 62.5.
  s.Ascended = true;
  EXPECT_DOUBLE_EQ(AdvBand::BarFraction(s), 1.0);
  struct Case {
    double x;
    const char* has;
  } cases[] = {{0.85, "85%"}, {0.849, "84%"}, {0.2, "20%"}, {0.0, "0%"}, {1e12, "2147483647%"}};
  for (const auto& c : cases) EXPECT_TRUE(AdvBand::ChanceText(c.x).contains(c.has)) << c.x;
  // These lie on either side of a band's edge, so the word changes along with the number.
  EXPECT_NE(AdvBand::ChanceText(0.85), AdvBand::ChanceText(0.84));
  EXPECT_EQ(AdvBand::ChanceText(-1), AdvBand::ChanceText(-0.5));
}

}  // namespace
}  // namespace Pylonar::UI
