// The tower: zones by floor, the summary card locked and unlocked, the milestone chips, the
// perk list, a perk pick and the mode button through the game.
#include "main/ui/play/adv_tower_win.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/adv_records_testing.h"
#include "main/ui/play/adv_test_game.h"

namespace Pylonar::UI {
namespace {

// Starting state with the tower open: the last area's boss is beaten, but floor, best floor,
// offers and perks keep their defaults. The summary card reads that as a tower not climbed yet.
Play::AdvState Ascended() {
  Play::AdvState s;
  s.HeroClass = 0;
  s.Zone = 7;
  s.Ascended = true;
  return s;
}

struct AdvTowerWinTest : ::testing::Test, Tests::WithKitApp {};

TEST_F(AdvTowerWinTest, ZonesByFloor) {
  // With ten floors to a zone, the zone is (floor - 1) / 10, modulo 6. Floor 60 gives 59 / 10 = 5,
  // floor 61 gives 6, which wraps to 0, and floor 125 gives 12, which wraps to 0 as well.
  for (const auto& [floor, zone] :
       std::vector<std::pair<int, int>>{{1, 0}, {10, 0}, {11, 1}, {60, 5}, {61, 0}, {125, 0}})
    EXPECT_EQ(AdvTowerWin::ZoneOf(floor), zone) << floor;
}

TEST_F(AdvTowerWinTest, TheSummaryCardLockedNotStartedAndClimbing) {
  Play::AdvState locked;
  std::unique_ptr<QWidget> card(AdvTowerWin::Summary(locked, true, nullptr, nullptr, {}));
  EXPECT_DOUBLE_EQ(card->findChild<QWidget*>("advTowerIcon")->property("opacity").toDouble(), 0.35);
  // The cast is unchecked, so it relies on Summary building an AdvBox as its outermost widget
  // although it returns a plain QWidget.
  EXPECT_FALSE(static_cast<AdvBox*>(card.get())->Clickable());
  EXPECT_EQ(card->findChild<TextBlock*>("advTowerStatus")->FullText(), Tr("마지막 지역의 보스를 이기면 열려요"));

  Play::AdvState s = Ascended();
  card.reset(AdvTowerWin::Summary(s, true, nullptr, nullptr, {}));
  EXPECT_TRUE(static_cast<AdvBox*>(card.get())->Clickable());
  EXPECT_EQ(card->findChild<TextBlock*>("advTowerStatus")->FullText(), Tr("아직 오르지 않았어요"));
  EXPECT_EQ(card->findChild<TextBlock*>("advTowerMark"), nullptr);
  s.InTower = true;
  s.Floor = 12;
  s.TowerOffers = {1, 4, 7};
  card.reset(AdvTowerWin::Summary(s, true, nullptr, nullptr, {}));
  const QString status = card->findChild<TextBlock*>("advTowerStatus")->FullText();
  EXPECT_TRUE(status.contains("12") && status.contains(Tr("탑을 오르는 중"))) << status.toStdString();
  EXPECT_NE(card->findChild<TextBlock*>("advTowerMark"), nullptr);
}

TEST_F(AdvTowerWinTest, MilestoneChipsAtBest100AndThePerkList) {
  Play::AdvState s = Ascended();
  s.BestFloor = 100;
  std::unique_ptr<QWidget> chips(AdvTowerWin::Milestones(s));
  std::vector<int> reached;
  for (auto* chip : chips->findChildren<QWidget*>("advTowerChip"))
    if (chip->property("reached").toBool()) reached.push_back(chip->property("floor").toInt());
  // The best floor itself counts as reached, so 100 is in the list. Comparing vectors also fixes
  // the order of the chips.
  EXPECT_EQ(reached, (std::vector<int>{25, 50, 100}));

  std::unique_ptr<QWidget> perks(AdvTowerWin::PerkList(s));
  EXPECT_NE(perks->findChild<TextBlock*>("advTowerNoPerk"), nullptr);
  EXPECT_TRUE(perks->findChildren<QWidget*>("advTowerPerk").isEmpty());
  // The index is the perk's kind and the value how often it is owned; a kind left at 0 gets no
  // row.
  s.TowerUpgrades[2] = 3;
  s.TowerUpgrades[7] = 1;
  perks.reset(AdvTowerWin::PerkList(s));
  std::vector<int> kinds;
  for (auto* row : perks->findChildren<QWidget*>("advTowerPerk")) kinds.push_back(row->property("kind").toInt());
  EXPECT_EQ(kinds, (std::vector<int>{2, 7}));
}

TEST_F(AdvTowerWinTest, APerkPickAndTheModeButtonGoThroughTheGame) {
  Play::AdvState s = Ascended();
  s.InTower = true;
  s.TowerOffers = {4, 6};
  // Two are owned beforehand, so the 3 expected below shows that a pick adds to the count instead
  // of setting it to 1.
  s.TowerUpgrades[6] = 2;
  auto game = Tests::AdvGameWith(s);
  std::unique_ptr<Modal> m(AdvTowerWin::Make(nullptr, game));
  AdvBox* pick = nullptr;
  for (auto* b : m->findChildren<AdvBox*>("advTowerOffer"))
    if (b->property("kind").toInt() == 6) pick = b;
  ASSERT_NE(pick, nullptr);
  m->show();
  Tests::ReleaseOn(pick);
  EXPECT_EQ(game->Current().TowerUpgrades[6], 3);
  // One pick uses up the whole offer, including kind 4, which was not taken.
  EXPECT_TRUE(game->Current().TowerOffers.empty());
  EXPECT_EQ(m->Result(), std::optional<bool>(true)) << "a pick closes the window";

  // The second window is built from the game's state after the pick. The first one is deleted
  // here, so pick must not be used from now on.
  m.reset(AdvTowerWin::Make(nullptr, game));
  auto* mode = m->findChild<QPushButton*>("advTowerMode");
  EXPECT_EQ(mode->text(), Tr("탑에서 나가기"));
  mode->click();
  EXPECT_FALSE(game->Current().InTower);
}

}  // namespace
}  // namespace Pylonar::UI
