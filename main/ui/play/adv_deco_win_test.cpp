// The decoration window over a real adventure in a folder of its own: the locked shop, a buy
// that puts the decoration in its place, placing and emptying, what each entry offers, one
// window at a time, and the summary card.
#include <gtest/gtest.h>

#include <QTimer>

#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/adv_game.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_card_test_kit.h"
#include "main/ui/play/adv_deco_win.h"
#include "main/ui/play/adv_test_game.h"

namespace Pylonar::UI {
namespace {

struct AdvDecoWinTest : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<Play::AdvGame> game;
  std::unique_ptr<Modal> dialog;

  // Decoration 0 (the cape's first, 100 000 gold) is owned and worn.
  void Open(bool ascended, int64_t gold) {
    Play::AdvState s;
    s.HeroClass = 0;
    s.Ascended = ascended;
    s.Gold = gold;
    s.DecosOwned = 1;
    s.DecoPlaced[0] = 0;
    s.QuestsDone = (int64_t{1} << 40) - 1;
    game = Tests::AdvGameWith(s);
    dialog.reset(AdvDecoWin::Make(nullptr, game));
    ASSERT_TRUE(dialog);
  }
  AdvFrame* Entry(int k, int place) {
    for (auto* r : Tests::Live<AdvFrame>(dialog.get(), "advDecoRow"))
      if (r->property("deco").toInt() == k && r->property("place").toInt() == place) return r;
    return nullptr;
  }
  QString Badge(int k, int place) {
    auto b = Tests::Live<TextBlock>(Entry(k, place), "advDecoBadge");
    return b.empty() ? QString() : b.front()->FullText();
  }
};

TEST_F(AdvDecoWinTest, ALockedShopLeavesOnlyTheOwnedEntriesClickable) {
  Open(false, 1'000'000'000);
  EXPECT_EQ(Tests::Live<TextBlock>(dialog.get(), "advDecoWallet").front()->FullText(),
            "마지막 지역의 보스를 쓰러뜨리면 상점이 열립니다");
  for (auto* r : Tests::Live<AdvFrame>(dialog.get(), "advDecoRow")) {
    const bool ownedIdle = r->property("owned").toBool() && !r->property("selected").toBool();
    EXPECT_EQ(r->Clickable(), ownedIdle) << r->property("deco").toInt() << " in " << r->property("place").toInt();
  }
  EXPECT_TRUE(Entry(-1, 0)->Clickable()) << "the default cape can always be put back";
  Tests::ReleaseOn(Entry(-1, 0));
  EXPECT_EQ(game->Current().DecoPlaced[0], -1);
  EXPECT_EQ(Badge(-1, 0), "사용 중");
  EXPECT_EQ(Badge(0, 0), "보유");
  EXPECT_EQ(AdvDecoWin::Make(nullptr, game), nullptr) << "one decoration window at a time";
  dialog.reset();
  std::unique_ptr<QWidget> card(AdvDecoWin::Summary(game->Current(), nullptr, game));
  EXPECT_EQ(Tests::Live(card.get(), "advDecoLocked").size(), 1u);
}

TEST_F(AdvDecoWinTest, ABuyPutsTheDecorationInItsPlaceAndOffersEachEntryByItsState) {
  Open(true, 350'000);
  EXPECT_EQ(Badge(0, 0), "사용 중");
  EXPECT_EQ(Badge(1, 0), "구입") << "300 000 gold is enough";
  EXPECT_TRUE(Badge(2, 0).isEmpty()) << "1 000 000 is not";
  EXPECT_FALSE(Entry(2, 0)->Clickable());
  EXPECT_FALSE(Entry(24, 0)->Clickable()) << "a tower floor gives it, no gold buys it";
  QStringList hints;
  for (auto* t : Tests::Live<TextBlock>(Entry(24, 0), nullptr)) hints << t->FullText();
  EXPECT_TRUE(hints.contains("탑 25층에서 얻습니다")) << hints.join('|').toStdString();
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(dialog.get(), "adv-decorations", 520)));

  Tests::ReleaseOn(Entry(1, 0));
  const auto s = game->Current();
  EXPECT_TRUE(Play::AdvDeco::HasBit(s, 1));
  EXPECT_EQ(s.Gold, 50'000);
  EXPECT_EQ(s.DecoPlaced[0], 1);
  EXPECT_EQ(Badge(1, 0), "사용 중");
  EXPECT_EQ(Badge(0, 0), "보유") << "the one it replaced stays owned";
  Tests::ReleaseOn(Entry(0, 0));
  EXPECT_EQ(game->Current().DecoPlaced[0], 0);
  EXPECT_EQ(game->Current().Gold, 50'000) << "placing an owned one costs nothing";
}

TEST_F(AdvDecoWinTest, TheSummaryNamesEachPlacesDecorationAndOpensTheWindow) {
  Open(true, 0);
  dialog.reset();
  EXPECT_EQ(AdvDecoWin::DiscColours(-1, 1), std::make_pair(0xFFFF7A1Eu, 0xFFFFB040u));
  EXPECT_EQ(AdvDecoWin::DiscColours(-1, 4), std::make_pair(0xFFE0A526u, 0xFF9A6A10u));
  EXPECT_EQ(AdvDecoWin::DiscColours(0, 0), std::make_pair(Play::AdvDeco::Color(0, 0), Play::AdvDeco::Color(0, 1)));
  bool closed = false;
  std::unique_ptr<QWidget> card(AdvDecoWin::Summary(game->Current(), nullptr, game, [&] { closed = true; }));
  EXPECT_TRUE(Tests::Live(card.get(), "advDecoLocked").empty());
  QStringList placed;
  for (auto* t : Tests::Live<TextBlock>(card.get(), "advDecoPlaced")) placed << t->FullText();
  ASSERT_EQ(placed.size(), 5);
  EXPECT_EQ(placed[0], QString::fromStdString(Play::AdvDeco::Name(0)));
  EXPECT_EQ(placed[1], AdvDecoWin::EmptyLabel(1));
  EXPECT_NE(AdvDecoWin::EmptyLabel(0), AdvDecoWin::EmptyLabel(1)) << "an empty cape place wears the golden cape";
  EXPECT_TRUE(Tests::OpensModal([&] { Tests::ReleaseOn(card.get()); }));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace Pylonar::UI
