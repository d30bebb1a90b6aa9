// The battle window over a real adventure in a folder of its own, played on the fake clock: the
// clock's speeds, the dodge button and the space key, the log without the end lines, the result
// panel, the notice of a win closed early, and one window at a time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPushButton>
#include <filesystem>

#include "main/base/storage.h"
#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_link.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_battle.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

using Play::AdvBoss::Line;

// A hero waiting before the boss of zone 0, written as the save of a fresh folder.
std::shared_ptr<Play::AdvGame> GameWithBoss(int level) {
  Play::AdvState s;
  s.HeroClass = 0;
  s.HeroLevel = level;
  s.Steps = 200;
  s.Stage = 10;
  s.BossReady = true;
  return Tests::AdvGameWith(s);
}

struct AdvBattleTest : ::testing::Test, Tests::WithKitApp {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<Play::AdvGame> game;
  std::vector<Play::AdvToast> toasts;
  std::vector<Play::AdvSound::Sfx> sounds;
  std::vector<int> cardAsks;
  std::unique_ptr<Modal> dialog;
  std::shared_ptr<Play::BossSim> sim;
  int level = 0;
  // Every listed line is the text of a log line that is neither the win nor the loss.
  void ExpectListedFromTheLog() {
    for (const char* name : {"advBattleLine", "advBattleLineDanger"})
      for (auto* l : dialog->findChildren<TextBlock*>(name)) {
        if (!l->isVisible()) continue;
        const auto& lines = sim->Lines();
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const Line& x) {
          return x.Kind != 4 && x.Kind != 5 && AdvBattle::LineText(x, 0, level, AdvBattle::BossName(0, 0)) == l->FullText();
        });
        EXPECT_TRUE(found) << l->FullText().toStdString();
      }
  }

  std::shared_ptr<Play::AdvBossLive> Start(int level) {
    game = GameWithBoss(level);
    std::shared_ptr<Play::AdvBossLive> live;
    game->Notices().OnFightStarted([&](const Play::AdvBoss::Live& f) {
      live = std::make_shared<Play::AdvBossLive>(game, f);
      sim = f.Sim;
    });
    game->Notices().OnToast([this](const Play::AdvToast& t) { toasts.push_back(t); });
    EXPECT_FALSE(game->FightBoss(true));
    return live;
  }
  AdvBattle::Services Services() {
    AdvBattle::Services s;
    s.game = game;
    s.play = [this](Play::AdvSound::Sfx e, double) { sounds.push_back(e); };
    s.cardButton = [this](int milestone) -> QWidget* {
      cardAsks.push_back(milestone);
      auto* b = new QPushButton("card");
      b->setObjectName("advTestCard");
      return b;
    };
    return s;
  }
  void Open(int heroLevel) {
    level = heroLevel;
    auto live = Start(heroLevel);
    dialog.reset(AdvBattle::Make(nullptr, std::move(live), Services()));
    ASSERT_TRUE(dialog);
    dialog->show();
  }
  // The window's content as drawn now (the dialog itself shows its opening picture until its
  // motion has run).
  QImage Shot() {
    QWidget* c = dialog->Content();
    c->adjustSize();
    return c->grab().toImage();
  }
  QPushButton* Button(const char* name) { return dialog->findChild<QPushButton*>(name); }
  double DodgeOpacity() {
    return static_cast<QGraphicsOpacityEffect*>(Button("advBattleDodge")->graphicsEffect())->opacity();
  }
  // Runs the window's timer until the result panel shows (or ten minutes pass).
  bool PlayToResult() {
    for (int i = 0; i < 20000 && !dialog->findChild<QWidget*>("advBattleResult"); ++i) clock->Advance(33);
    return dialog->findChild<QWidget*>("advBattleResult") != nullptr;
  }
  int BossWonNotices() {
    return static_cast<int>(std::count_if(toasts.begin(), toasts.end(), [](const Play::AdvToast& t) {
      return t.What == Play::AdvToast::Kind::BossWon;
    }));
  }
};

TEST(AdvBattleClock, RunsTheIntroAtFullSpeedTheFightAt45AndTheEndSlower) {
  struct Case {
    double now, elapsed;
    int speed;
    double end, expected;
  } cases[] = {
      {-1400, 1000, 2, 30000, 600},   // intro: 2000 ms
      {0, 1000, 2, 30000, 900},       // fight: 45 %
      {29500, 1000, 2, 30000, 29815}, // last 700 ms: a further 35 %
      {0, 1000, 1, 30000, 450},
      {-100, 1000, 1, 30000, 900},    // the step that leaves the intro is counted at full speed
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(AdvBattle::Advance(c.now, c.elapsed, c.speed, c.end), c.expected) << c.now << " x" << c.speed;
}

struct AdvBattleBar : ::testing::Test, Tests::WithKitApp {};

TEST_F(AdvBattleBar, ShieldSitsBesideTheHealthOnEitherSide) {
  EXPECT_EQ(AdvBattle::HpBar::HealthSpan(0.5, true, 100), std::make_pair(50.0, 50.0));
  EXPECT_EQ(AdvBattle::HpBar::ShieldSpan(0.5, 0.2, true, 100), std::make_pair(30.0, 20.0));
  EXPECT_EQ(AdvBattle::HpBar::ShieldSpan(1.0, 0.3, true, 100), std::make_pair(0.0, 30.0));
  EXPECT_EQ(AdvBattle::HpBar::ShieldSpan(0.5, 0.2, false, 100), std::make_pair(50.0, 20.0));
  EXPECT_EQ(AdvBattle::HpBar::HealthSpan(1.7, false, 100), std::make_pair(0.0, 100.0));
  AdvBattle::HpBar bar(false, Ui::OkTone);
  EXPECT_EQ(bar.sizeHint(), QSize(200, 7));
}

TEST_F(AdvBattleTest, AWonFightDodgesWithSpaceListsNoEndLineAndShowsItsResult) {
  Open(80);
  auto* dodge = Button("advBattleDodge");
  EXPECT_FALSE(dodge->isEnabled());
  EXPECT_DOUBLE_EQ(DodgeOpacity(), AdvBattle::IdleDodgeOpacity);
  // Wait for the first wind-up, dodge it with the space key, and try again.
  bool dodged = false;
  for (int i = 0; i < 20000 && !dialog->findChild<QWidget*>("advBattleResult"); ++i) {
    clock->Advance(33);
    if (!dodged && dodge->isEnabled()) {
      EXPECT_DOUBLE_EQ(DodgeOpacity(), 1.0);
      QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
      QApplication::sendEvent(dialog.get(), &space);
      dodged = true;
      EXPECT_FALSE(dodge->isEnabled()) << "a dodged attack cannot be dodged again";
      EXPECT_TRUE(dodge->text().startsWith(Tr("피했다!")));
      dodge->click();
    }
    ExpectListedFromTheLog();
  }
  ASSERT_TRUE(dialog->findChild<QWidget*>("advBattleResult"));
  EXPECT_FLOAT_EQ(static_cast<float>(dialog->findChild<AdvBattle::HpBar*>("advBattleBossBar")->Fraction), 0.0f)
      << "the bars follow the log to its end";
  const Play::AdvState s = game->Current();
  EXPECT_FALSE(s.BossReady);
  EXPECT_EQ(s.Zone, 1) << "the win was settled into the state";
  if (dodged) {
    EXPECT_GE(s.BossDodges, 1);
  }
  EXPECT_NE(std::find(sounds.begin(), sounds.end(), Play::AdvSound::Sfx::Win), sounds.end());
  EXPECT_EQ(cardAsks, std::vector<int>{0}) << "the zone's milestone card";
  EXPECT_NE(dialog->findChild<QWidget*>("advBattleResult")->findChild<QPushButton*>("advTestCard"), nullptr);
  // The result's lines appear one every 400 ms.
  EXPECT_EQ(dialog->findChildren<QWidget*>("advBattleResultLine").size(), 0u);
  clock->Advance(1700);
  EXPECT_EQ(dialog->findChildren<QWidget*>("advBattleResultLine").size(), 4u);
  // The notice is not raised for a result that was seen.
  dialog->adjustSize();
  const QImage shot = Shot();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/adv-battle-result.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  dialog->findChild<QPushButton*>("advBattleResultButton")->click();
  EXPECT_EQ(BossWonNotices(), 0);
}

TEST_F(AdvBattleTest, ClosingAfterTheWinBeforeTheResultRaisesTheNoticeOnce) {
  Open(80);
  auto* win = Button("advBattleSpeed");
  win->click();
  EXPECT_EQ(win->text(), Tr("2배속"));
  // Play until the fight is settled, but not yet 500 ms past its end.
  for (int i = 0; i < 20000 && game->Current().BossReady; ++i) clock->Advance(33);
  ASSERT_FALSE(game->Current().BossReady);
  ASSERT_FALSE(dialog->findChild<QWidget*>("advBattleResult"));
  QImage shot = Shot();
  shot.save(QString(PYLONAR_SHOTS) + "/adv-battle-fight.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  Button("advBattleClose")->click();
  clock->Advance(1000);
  EXPECT_EQ(BossWonNotices(), 1);
  dialog.reset();
  EXPECT_EQ(BossWonNotices(), 1);
}

TEST_F(AdvBattleTest, ASecondWindowOnlyLetsItsFightGoAndClosingEarlySettlesTheFight) {
  Open(80);
  // A second fight handed over while one window is open is not shown; it is played out.
  auto other = GameWithBoss(80);
  std::shared_ptr<Play::AdvBossLive> live;
  other->Notices().OnFightStarted([&](const Play::AdvBoss::Live& f) { live = std::make_shared<Play::AdvBossLive>(other, f); });
  other->FightBoss(true);
  ASSERT_TRUE(live);
  EXPECT_EQ(AdvBattle::Make(nullptr, std::move(live), {}), nullptr);
  EXPECT_FALSE(other->Current().BossReady);
  EXPECT_EQ(other->Current().Zone, 1);

  // Closing during the intro settles the fight as it stands (no re-roll): the win is kept.
  clock->Advance(330);
  dialog->Close(true);
  dialog.reset();
  EXPECT_FALSE(game->Current().BossReady);
  EXPECT_EQ(BossWonNotices(), 1);
  // The mark is gone with the window: a new one can open.
  Open(80);
}

TEST_F(AdvBattleTest, ALostFightShowsTheRetryAndTheDangerLines) {
  Open(1);
  bool danger = false;
  for (int i = 0; i < 20000 && !dialog->findChild<QWidget*>("advBattleResult"); ++i) {
    clock->Advance(33);
    danger = danger || !dialog->findChildren<TextBlock*>("advBattleLineDanger").isEmpty();
  }
  ASSERT_TRUE(dialog->findChild<QWidget*>("advBattleResult"));
  EXPECT_TRUE(danger) << "the boss's hits are listed in the danger colour";
  EXPECT_EQ(dialog->findChild<TextBlock*>("advBattleResultTitle")->FullText(), Tr("패배"));
  EXPECT_TRUE(cardAsks.empty()) << "a lost fight has no card";
  EXPECT_TRUE(game->Current().BossReady);
  EXPECT_GT(game->Current().BossRetryAt, 0);
  dialog->adjustSize();
  Shot().save(QString(PYLONAR_SHOTS) + "/adv-battle-lost.png");
}

// The victory picture glows in the aura decoration's colour and rings it with dots; an entry in
// the aura's place that the rules do not allow (another place's decoration, one not owned) reads
// as an empty place.
TEST(AdvBattleResult, TheVictoryAuraFollowsOnlyAPlacedAuraDecoration) {
  Tests::KitApp();
  Play::AdvBoss::BossResult won;
  won.Won = true;
  auto picture = [&](int owned, int placed) {
    Play::AdvState s;
    s.HeroClass = 0;
    if (owned >= 0) s.DecosOwned = int64_t{1} << owned;
    s.DecoPlaced[4] = placed;
    std::unique_ptr<QWidget> panel(AdvBattle::ResultPanel(won, s, true, [] {}, nullptr));
    auto* drawn = panel->findChild<QWidget*>("advBattleResultPicture");
    EXPECT_NE(drawn, nullptr);
    QImage out(96, 96, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (drawn) drawn->render(&out);
    return out.convertToFormat(QImage::Format_ARGB32);
  };
  const QImage empty = picture(-1, -1);
  const QImage aura = picture(20, 20);
  // The ring's first dot sits right of the centre, clear of the sprite.
  EXPECT_EQ(aura.pixel(90, 48), Play::AdvDeco::Color(20, 0));
  EXPECT_NE(empty.pixel(90, 48), Play::AdvDeco::Color(20, 0));
  EXPECT_NE(aura.pixel(48, 4), empty.pixel(48, 4)) << "the glow takes the decoration's colour";
  EXPECT_EQ(picture(0, 0), empty) << "a cape in the aura's place";
  EXPECT_EQ(picture(-1, 20), empty) << "an aura decoration not owned";
}

TEST(AdvBattleText, LinesNameWhoDidWhat) {
  const QString boss = AdvBattle::BossName(0, 0);
  EXPECT_FALSE(boss.isEmpty());
  EXPECT_TRUE(AdvBattle::BossName(0, 20).contains("20"));
  Line hit{100, 2, 37};
  EXPECT_TRUE(AdvBattle::LineText(hit, 0, 10, boss).contains(boss));
  EXPECT_TRUE(AdvBattle::LineText(hit, 0, 10, boss).contains("37"));
  Line crit{100, 0, 55, -1, true};
  EXPECT_TRUE(AdvBattle::LineText(crit, 0, 10, boss).contains("55"));
  Line dodged{100, 7, 12, -1, true};
  EXPECT_FALSE(AdvBattle::LineText(dodged, 0, 10, boss).contains(boss));
}

}  // namespace
}  // namespace Pylonar::UI
