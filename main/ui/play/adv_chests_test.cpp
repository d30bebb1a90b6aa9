// The chest window over a real adventure in a folder of its own, on the fake clock: the open-ten
// button from ten chests on, open-ten with fewer chests, buttons held while the opening runs,
// the results after it, the odds box, and one window at a time.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>

#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/art/adv_chest_fx.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/ui/play/adv_chests.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

struct AdvChestsTest : ::testing::Test, Tests::WithKitApp {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<Play::AdvGame> game;
  std::unique_ptr<Modal> dialog;

  // A hero with `flags` flag chests and `bosses` boss chests waiting.
  void Open(int flags, int bosses = 0) {
    Play::AdvState s;
    s.HeroClass = 1;
    s.HeroLevel = 12;
    s.Steps = 400;
    // Every quest done: no quest reward adds a chest while the test opens them.
    s.QuestsDone = (int64_t{1} << 40) - 1;
    for (int i = 0; i < flags; ++i) s.Chests.push_back({0, 0, 3, 0});
    for (int i = 0; i < bosses; ++i) s.Chests.push_back({2, 0, 10, 0});
    game = Tests::AdvGameWith(s);
    dialog.reset(AdvChestWin::Make(nullptr, game));
    ASSERT_TRUE(dialog);
    dialog->show();
  }
  // Refreshes leave the controls they replaced hidden until the event loop deletes them.
  bool Shown(const char* name) {
    for (auto* w : dialog->findChildren<QWidget*>(name))
      if (w->isVisible()) return true;
    return false;
  }
  QPushButton* Ten() {
    for (auto* b : dialog->findChildren<QPushButton*>("advChestOpenTen"))
      if (b->isVisible()) return b;
    return nullptr;
  }
  std::vector<QPushButton*> OpenButtons() {
    std::vector<QPushButton*> out;
    for (auto* b : dialog->findChildren<QPushButton*>("advChestOpen"))
      if (b->isVisible()) out.push_back(b);
    return out;
  }
  Play::AdvChestFx::ResultsPanel* Results() {
    for (auto* r : dialog->findChildren<Play::AdvChestFx::ResultsPanel*>("advChestResults"))
      if (r->isVisible()) return r;
    return nullptr;
  }
};

TEST_F(AdvChestsTest, OpenTenAppearsFromTenChestsAndOpensWhatThereIs) {
  Open(9);
  EXPECT_EQ(Ten(), nullptr) << "nine chests: no open-ten";
  dialog.reset();
  Open(10);
  ASSERT_NE(Ten(), nullptr);
  dialog.reset();

  Open(1, 2);
  EXPECT_EQ(Ten(), nullptr);
  EXPECT_EQ(OpenButtons().size(), 2u) << "one row per waiting kind";
  // The first boss chest opens; while the opening runs every open button is held.
  OpenButtons()[1]->click();
  EXPECT_EQ(game->Current().Chests.size(), 2u);
  for (auto* b : OpenButtons()) EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(Results(), nullptr) << "no results before the opening ends";
  OpenButtons()[0]->click();
  EXPECT_EQ(game->Current().Chests.size(), 2u) << "a click during the opening does nothing";
  clock->Advance(1000);
  QImage mid = dialog->findChild<QWidget*>("advChestCanvas")->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  mid.save(QString(PYLONAR_SHOTS) + "/adv-chest-opening.png");
  EXPECT_TRUE(Tests::NotBlank(mid));
  clock->Advance(800);
  ASSERT_NE(Results(), nullptr);
  EXPECT_EQ(Results()->Rows(), 1);
  for (auto* b : OpenButtons()) EXPECT_TRUE(b->isEnabled());
}

TEST_F(AdvChestsTest, OpenTenWithThreeLeftOpensThreeAndTheOddsBoxToggles) {
  Open(10);
  ASSERT_NE(Ten(), nullptr);
  // The window shows the state of its last refresh; seven chests go elsewhere meanwhile.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(game->OpenChest(0));
  Ten()->click();
  EXPECT_TRUE(game->Current().Chests.empty());
  clock->Advance(1800);
  ASSERT_NE(Results(), nullptr);
  EXPECT_EQ(Results()->Rows(), 3);
  EXPECT_TRUE(Shown("advChestNone"));
  EXPECT_EQ(Ten(), nullptr);
  EXPECT_EQ(AdvChestWin::Make(nullptr, game), nullptr) << "one window at a time";

  auto* odds = dialog->findChild<QPushButton*>("advChestOdds");
  odds->click();
  EXPECT_EQ(odds->text(), Tr("확률 숨기기"));
  EXPECT_TRUE(Shown("advChestOddsBox"));
  ASSERT_NE(Results(), nullptr) << "the results are rebuilt with the odds box";
  QImage shot = dialog->Content()->grab().toImage();
  shot.save(QString(PYLONAR_SHOTS) + "/adv-chest-results.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
}

TEST(AdvChestOdds, ShowTheBaseChancesOfEachKind) {
  struct Case {
    int kind;
    int entries;
    const char* has;
  } cases[] = {{0, 3, "67.47"}, {3, 3, "8.43"}, {1, 2, "74.07"}, {2, 1, "100.00"}};
  for (const auto& c : cases) {
    const QString t = AdvChestWin::OddsText(c.kind);
    EXPECT_EQ(t.count("%"), c.entries) << t.toStdString();
    EXPECT_TRUE(t.contains(c.has)) << t.toStdString();
  }
}

}  // namespace
}  // namespace Pylonar::UI
