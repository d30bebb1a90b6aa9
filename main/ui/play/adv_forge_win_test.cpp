// The forge window over a real adventure in a folder of its own, on the fake clock: a success at
// level 9 reaches the maximum and holds the button, a failure fills the pity bar, the button is
// held while the strike runs, the cost shows the gems to buy, and the picture after a success
// keeps its glow.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>

#include "main/base/storage.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_game.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_forge_win.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

struct AdvForgeWinTest : ::testing::Test, Tests::WithKitApp {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<Play::AdvGame> game;
  std::unique_ptr<Modal> dialog;

  void Open(int level, int bonus, int64_t gold, int gems, int slot = 1) {
    Play::AdvState s;
    s.HeroClass = 0;
    s.HeroLevel = 40;
    s.Steps = 500;
    // Every quest done: none pays gems on loading.
    s.QuestsDone = (int64_t{1} << 40) - 1;
    s.Gold = gold;
    s.Gems = gems;
    Play::Item helmet;
    helmet.Slot = 1;
    helmet.Kind = 3;
    helmet.Rarity = 2;
    helmet.Power = 120;
    s.Gear[1] = helmet;
    s.Enhance[static_cast<size_t>(slot)] = level;
    s.EnhanceBonus[static_cast<size_t>(slot)] = bonus;
    game = Tests::AdvGameWith(s);
    dialog.reset(AdvForgeWin::Make(nullptr, game, slot));
    ASSERT_TRUE(dialog);
    dialog->show();
  }
  QPushButton* Forge() { return dialog->findChild<QPushButton*>("advForgeButton"); }
  TextBlock* Shown(const char* name) {
    for (auto* w : dialog->findChildren<TextBlock*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QWidget* ShownWidget(const char* name) {
    for (auto* w : dialog->findChildren<QWidget*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
};

TEST_F(AdvForgeWinTest, ASuccessAtLevelNineReachesTheMaximumAndHoldsTheButton) {
  // A bonus of 80 on level 9's 20 makes the success certain.
  Open(9, 80, 10'000'000, 50);
  ASSERT_TRUE(Forge()->isEnabled());
  EXPECT_EQ(Shown("advForgeOutcome"), nullptr) << "no outcome before an attempt";
  Forge()->click();
  EXPECT_EQ(game->Current().Enhance[1], 10);
  EXPECT_FALSE(Forge()->isEnabled()) << "held while the strike runs";
  EXPECT_EQ(Shown("advForgeOutcome"), nullptr) << "the outcome waits for the strike";
  Forge()->click();
  EXPECT_EQ(game->Current().Enhance[1], 10);
  EXPECT_EQ(AdvForgeWin::Make(nullptr, game, 2), nullptr) << "one forge window at a time";
  clock->Advance(AdvForgeWin::StrikeMs + AdvForgeWin::TickMs);
  ASSERT_NE(Shown("advForgeOutcome"), nullptr);
  EXPECT_TRUE(Shown("advForgeOutcome")->FullText().contains("10"));
  EXPECT_NE(Shown("advForgeMax"), nullptr);
  EXPECT_EQ(Shown("advForgeCost"), nullptr);
  EXPECT_FALSE(Forge()->isEnabled());
  QImage shot = dialog->Content()->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/adv-forge-max.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
}

TEST_F(AdvForgeWinTest, AFailureFillsThePityBarAndTheCostShowsTheGemsToBuy) {
  // Level 6 (65 %) with the bonus of one failure: the bar shows 5 of the 35 missing points.
  Open(6, 5, 10'000'000, 0);
  ASSERT_EQ(game->Current().Gems, 0);
  auto* pity = ShownWidget("advForgePity");
  ASSERT_NE(pity, nullptr);
  EXPECT_DOUBLE_EQ(pity->property("fraction").toDouble(), 5.0 / 35);
  EXPECT_NE(Shown("advForgeMissing"), nullptr) << "no gems in stock: they are bought";
  dialog.reset();
  Open(3, 0, 1'000'000, 0);
  EXPECT_EQ(ShownWidget("advForgePity"), nullptr);
  EXPECT_TRUE(Shown("advForgeCost")->FullText().contains("1,688") || Shown("advForgeCost")->FullText().contains("1688"))
      << Shown("advForgeCost")->FullText().toStdString();
  EXPECT_TRUE(Shown("advForgeMissing")->FullText().contains("300"));
  dialog.reset();
  // Not enough gold: the button is held.
  Open(3, 0, 10, 0);
  EXPECT_FALSE(Forge()->isEnabled());
}

TEST(AdvForgeScene, TheGlowStaysAfterASuccessAndGrowsForADouble) {
  EXPECT_EQ(AdvForgeWin::Glow(1, 1), std::make_pair(56.0, 86));
  EXPECT_EQ(AdvForgeWin::Glow(2, 1).second, 86);
  EXPECT_NEAR(AdvForgeWin::Glow(2, 1).first, 66.4, 1e-9);
  EXPECT_EQ(AdvForgeWin::Glow(0, 1).first, 0) << "a failure smokes";
  EXPECT_EQ(AdvForgeWin::Glow(1, 0).first, 0) << "nothing before the reveal";
}

}  // namespace
}  // namespace Pylonar::UI
