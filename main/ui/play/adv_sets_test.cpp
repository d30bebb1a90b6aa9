// The sets window: the sprite cells of pieces and legendaries, a set's two bonus lines and
// border by pieces owned, the summary's lines.
#include "main/ui/play/adv_sets.h"

#include <gtest/gtest.h>

#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/adv_records_testing.h"

namespace Pylonar::UI {
namespace {

struct AdvSetsTest : ::testing::Test, Tests::WithKitApp {};

TEST_F(AdvSetsTest, LegendaryCellsOfAClassOneHeroUseTheirRows) {
  for (int n = 0; n < 16; ++n) {
    const auto [row, column] = AdvSetsWin::LegendSprite(n, 1);
    // The odd legendaries alternate by column: n = 1 is column 0 and row 7, n = 3 is column 1 and
    // row 8.
    const int expected = n % 2 == 0 ? 1 : (n % 4 == 1 ? 7 : 8);
    EXPECT_EQ(row, expected) << n;
    EXPECT_EQ(column, n / 2) << n;
  }
  // The first and last piece pin the slot table through the offset of 2: slots 1 and 6 become rows
  // 3 and 8.
  EXPECT_EQ(AdvSetsWin::PieceSprite(3, 0), std::make_pair(3, 3));
  EXPECT_EQ(AdvSetsWin::PieceSprite(3, 4), std::make_pair(8, 3));
}

TEST_F(AdvSetsTest, ASetsLinesAndBorderFollowThePiecesOwned) {
  struct Row {
    int pieces;
    bool three, five;
    int border;
  };
  // The counts sit on both sides of the two thresholds; 4 shows that only the fifth piece thickens
  // the border.
  for (const Row& r :
       std::vector<Row>{{0, false, false, 1}, {3, true, false, 1}, {4, true, false, 1}, {5, true, true, 2}}) {
    Play::AdvState s;
    // Each set has five bits, so set 2 starts at bit 10. For 3 pieces, (1 << 3) - 1 = 7 sets bits
    // 10 to 12.
    s.Pieces = ((int64_t{1} << r.pieces) - 1) << 10;  // set 2
    std::unique_ptr<QWidget> card(AdvSetsWin::SetCard(s, 2));
    EXPECT_EQ(card->findChild<TextBlock*>("advSetThree")->property("full").toBool(), r.three) << r.pieces;
    EXPECT_EQ(card->findChild<TextBlock*>("advSetFive")->property("full").toBool(), r.five) << r.pieces;
    EXPECT_EQ(static_cast<AdvBox*>(card.get())->GetStyle().thickness, r.border) << r.pieces;
    int shown = 0;
    for (auto* item : card->findChildren<QWidget*>("advSetsItem")) shown += item->property("opacity").toDouble() == 1.0;
    EXPECT_EQ(shown, r.pieces);
  }
}

TEST_F(AdvSetsTest, TheSummaryShowsTheBonusLineOnlyWithACompleteSet) {
  Play::AdvState s;
  // Null owner and game will do here, since the button is never clicked.
  std::unique_ptr<QWidget> summary(AdvSetsWin::Summary(s, nullptr, nullptr));
  EXPECT_EQ(summary->findChild<TextBlock*>("advSetsBonus"), nullptr);
  EXPECT_TRUE(Tests::HasText(summary.get(), AdvSetsWin::PiecesText(s)));
  std::unique_ptr<Modal> m(AdvSetsWin::Make(nullptr, s));
  EXPECT_EQ(m->findChildren<QWidget*>("advSetCard").size(), 8);
  EXPECT_EQ(m->findChildren<QWidget*>("advLegendCell").size(), 16);
  // Ten low bits are two full sets of five, hence the expected bonus of 2.
  s.Pieces = 0x3FF;  // sets 0 and 1
  summary.reset(AdvSetsWin::Summary(s, nullptr, nullptr));
  ASSERT_NE(summary->findChild<TextBlock*>("advSetsBonus"), nullptr);
  EXPECT_EQ(summary->findChild<TextBlock*>("advSetsBonus")->FullText(), AdvSetsWin::BonusLine(2));
}

}  // namespace
}  // namespace Pylonar::UI
