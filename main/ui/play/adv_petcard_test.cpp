// The pet card and window: a fresh adventure's faint egg and hints, the egg with the fewest
// steps left, choosing an owned pet (the grid is filled again and the new pet carries the
// accent border), and one window at a time.
#include "main/ui/play/adv_petcard.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_rules.h"
#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/adv_records_testing.h"
#include "main/ui/play/adv_test_game.h"

namespace Pylonar::UI {
namespace {

Play::AdvState Hero(int heroClass = 0) { return Tests::HeroState(heroClass); }

struct AdvPetCardTest : ::testing::Test, Tests::WithKitApp {
  // Hidden cells are skipped, so a cell taken out of the grid but not yet deleted is not found.
  // isHidden suits a window that is built but not shown, where isVisible would be false for every
  // cell.
  static AdvBox* CellOf(QWidget* in, int pet) {
    for (auto* c : in->findChildren<AdvBox*>("advPetCell"))
      if (c->property("pet").toInt() == pet && !c->isHidden()) return c;
    return nullptr;
  }
};

TEST_F(AdvPetCardTest, AFreshAdventureShowsFaintEggsAndWhereTheyComeFrom) {
  auto game = Tests::AdvGameWith(Hero());
  std::unique_ptr<QWidget> card(AdvPetWin::Panel(Hero(), nullptr, game, {}));
  EXPECT_DOUBLE_EQ(card->findChild<QWidget*>("advPetCardPicture")->property("eggOpacity").toDouble(), 0.3);
  EXPECT_EQ(card->findChild<TextBlock*>("advPetCardTitle")->FullText(), Tr("함께하는 펫이 없어요"));
  std::unique_ptr<Modal> m(AdvPetWin::Make(nullptr, game));
  for (int pet = 0; pet < 12; ++pet) {
    auto* cell = CellOf(m.get(), pet);
    ASSERT_NE(cell, nullptr) << pet;
    EXPECT_FALSE(cell->Clickable());
    const QString detail = cell->findChild<TextBlock*>("advPetDetail")->FullText();
    if (pet >= 8) {
      // The floors are listed from pet 8 on, so pet 9 must mention 30.
      EXPECT_TRUE(detail.contains(QString::number(std::array{10, 30, 60, 100}[static_cast<size_t>(pet - 8)]))) << pet;
    }
  }
}

TEST_F(AdvPetCardTest, TheCardTellsTheTimeOfTheEggWithTheFewestStepsLeft) {
  Play::AdvState s = Hero();
  // The egg with less time left sits at the higher index, which makes FirstEgg and SoonestEgg give
  // different answers.
  s.EggTimers[5] = 61;
  s.EggTimers[2] = 600;
  EXPECT_EQ(AdvPetWin::FirstEgg(s), 2);
  EXPECT_EQ(AdvPetWin::SoonestEgg(s), 5);
  EXPECT_EQ(AdvPetWin::StatusLine(s), QString::fromStdString(Play::AdvPets::TimeText(61)));
  s.EggTimers[5] = 30;
  s.EggTimers[2] = 30;
  EXPECT_EQ(AdvPetWin::SoonestEgg(s), 2) << "the lower pet on a tie";
  // The null game is enough here because the card is only built and never pressed.
  std::unique_ptr<QWidget> card(AdvPetWin::Panel(s, nullptr, nullptr, {}));
  EXPECT_DOUBLE_EQ(card->findChild<QWidget*>("advPetCardPicture")->property("eggOpacity").toDouble(), 1.0);
}

TEST_F(AdvPetCardTest, PressingAnOwnedPetMakesItActiveAndRefillsTheGrid) {
  Play::AdvState s = Hero();
  // Bits 1 and 3 are set, so pets 1 and 3 are owned; pet 1 is active and pet 3 can be chosen.
  s.Pets = 0b1010;
  s.ActivePet = 1;
  auto game = Tests::AdvGameWith(s);
  std::unique_ptr<Modal> m(AdvPetWin::Make(nullptr, game));
  EXPECT_FALSE(CellOf(m.get(), 1)->Clickable()) << "the active pet";
  auto* other = CellOf(m.get(), 3);
  ASSERT_TRUE(other->Clickable());
  Tests::ReleaseOn(other);
  EXPECT_EQ(game->Current().ActivePet, 3);
  // The cell is looked up again because the press rebuilt the grid, so the earlier pointer no
  // longer stands for what is shown. It serves below only as an address to compare.
  auto* now = CellOf(m.get(), 3);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, other) << "the grid was filled again";
  EXPECT_TRUE(now->property("active").toBool());
  EXPECT_EQ(now->GetStyle().thickness, 2);
  EXPECT_FALSE(CellOf(m.get(), 1)->property("active").toBool());
}

TEST_F(AdvPetCardTest, TheCardOpensOneWindowThenRefreshes) {
  auto game = Tests::AdvGameWith(Hero());
  int refreshed = 0;
  std::unique_ptr<QWidget> card(AdvPetWin::Panel(Hero(), nullptr, game, [&] { ++refreshed; }));
  bool seen = false, second = false;
  // The release returns only after the window has closed, so these steps are queued first and run
  // from the event loop while the window is open. They must close it themselves, or the release
  // would not come back.
  QTimer::singleShot(0, [&] {
    Modal* m = Tests::ShownModal();
    seen = m != nullptr;
    AdvPetWin::Open(nullptr, game);
    // Reached while the first window is still open only if the second Open returns without showing
    // another.
    second = true;
    if (m) m->Close(std::nullopt);
  });
  Tests::ReleaseOn(card.get());
  EXPECT_TRUE(seen);
  EXPECT_TRUE(second);
  // One refresh for two calls of Open: the one made directly carries no refresh callback.
  EXPECT_EQ(refreshed, 1);
}

}  // namespace
}  // namespace Pylonar::UI
