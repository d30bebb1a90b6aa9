// The blessing windows over a real adventure in a folder of its own: the rows a zone unlocks,
// the second window's rules and its remove button, one window of either kind at a time, and the
// tile with and without a choice.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_rules.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_blessing.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_card_test_kit.h"
#include "main/ui/play/adv_test_game.h"

namespace Pylonar::UI {
namespace {

struct AdvBlessingTest : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<Play::AdvGame> game;
  std::unique_ptr<Modal> dialog;

  void Open(int zone, int blessing, int second, bool secondWindow) {
    Play::AdvState s;
    s.HeroClass = 1;
    s.HeroLevel = 30;
    s.Zone = zone;
    s.Blessing = blessing;
    s.SecondBlessing = second;
    s.QuestsDone = (int64_t{1} << 40) - 1;
    game = Tests::AdvGameWith(s);
    dialog.reset(AdvBlessWin::Make(nullptr, game, secondWindow));
    ASSERT_TRUE(dialog);
  }
  std::vector<AdvFrame*> Rows() { return Tests::Live<AdvFrame>(dialog.get(), "advBlessRow"); }
  struct Row {
    int blessing;
    bool canChoose, chosen;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Summary() {
    std::vector<Row> out;
    for (auto* r : Rows())
      out.push_back({r->property("blessing").toInt(), r->property("canChoose").toBool(), r->property("chosen").toBool()});
    return out;
  }
  AdvFrame* RowOf(int blessing) {
    for (auto* r : Rows())
      if (r->property("blessing").toInt() == blessing) return r;
    return nullptr;
  }
  static QString Text(QWidget* w, const char* name) {
    auto found = Tests::Live<TextBlock>(w, name);
    return found.empty() ? QString() : found.front()->FullText();
  }
};

TEST_F(AdvBlessingTest, ZoneThreeUnlocksTheFirstThreeZoneBlessingsAndAChoiceMovesTheMark) {
  Open(3, -1, -1, false);
  EXPECT_EQ(Summary(), (std::vector<Row>{{9, true, false}, {8, true, false}, {0, true, false}, {1, true, false},
                                         {2, true, false}, {3, false, false}, {4, false, false}, {5, false, false},
                                         {6, false, false}, {7, false, false}}));
  for (int b = 3; b <= 7; ++b)
    EXPECT_EQ(Text(RowOf(b), "advBlessReason"), QString("%1지역 보스를 쓰러뜨리면 열립니다").arg(b + 1)) << b;
  EXPECT_TRUE(Tests::Live(RowOf(3), "advBlessChoose").empty()) << "a locked row offers no button";
  EXPECT_EQ(dialog->findChild<QPushButton*>("advBlessClear"), nullptr) << "the main window removes nothing";

  Tests::Live<QPushButton>(RowOf(1), "advBlessChoose").front()->click();
  EXPECT_EQ(game->Current().Blessing, 1);
  EXPECT_EQ(RowOf(1)->property("chosen").toBool(), true);
  EXPECT_FALSE(Text(RowOf(1), "advBlessChosen").isEmpty());
  EXPECT_TRUE(Tests::Live(RowOf(1), "advBlessChoose").empty()) << "the chosen row is not offered again";
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(dialog.get(), "adv-blessing", 480)));
}

TEST_F(AdvBlessingTest, TheSecondWindowLeavesOutTheMainBlessingAndRefusesExclusiveKinds) {
  // Zone 5: blessings 0..4 are open; 3 and 4 carry a kind that only a main blessing may give.
  Open(5, 0, -1, true);
  EXPECT_EQ(RowOf(0), nullptr) << "the main blessing is not listed";
  EXPECT_EQ(Rows().size(), 9u);
  for (int b : {3, 4}) {
    EXPECT_FALSE(RowOf(b)->property("canChoose").toBool()) << b;
    EXPECT_EQ(Text(RowOf(b), "advBlessReason"), AdvBlessWin::SecondRule()) << b;
  }
  EXPECT_TRUE(AdvBlessWin::SecondRule().contains("두 번째 축복이 될 수 없습니다"));
  auto* clear = dialog->findChild<QPushButton*>("advBlessClear");
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(clear->isHidden()) << "nothing to remove yet";

  EXPECT_EQ(AdvBlessWin::Make(nullptr, game, false), nullptr) << "a main window waits for the second to close";
  EXPECT_EQ(AdvBlessWin::Make(nullptr, game, true), nullptr);

  Tests::Live<QPushButton>(RowOf(2), "advBlessChoose").front()->click();
  EXPECT_EQ(game->Current().SecondBlessing, 2);
  EXPECT_FALSE(clear->isHidden());
  clear->click();
  EXPECT_EQ(game->Current().SecondBlessing, -1);
  EXPECT_TRUE(clear->isHidden());
  for (const auto& r : Summary()) EXPECT_FALSE(r.chosen) << r.blessing;

  dialog.reset();
  EXPECT_FALSE(AdvBlessWin::Showing());
  std::unique_ptr<Modal> again(AdvBlessWin::Make(nullptr, game, false));
  EXPECT_NE(again, nullptr) << "closed: it opens again";
}

TEST_F(AdvBlessingTest, TheTileShowsTheChoiceOrAPromptAndOpensTheWindow) {
  Play::AdvState s;
  s.HeroClass = 0;
  s.Zone = 2;
  game = Tests::AdvGameWith(s);
  std::unique_ptr<QWidget> tile(AdvBlessWin::Tile(s, false, nullptr, game));
  auto icons = Tests::Live(tile.get(), "advBlessIcon");
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0]->property("blessing").toInt(), 0);
  EXPECT_FALSE(icons[0]->property("bright").toBool());
  EXPECT_FALSE(Text(tile.get(), "advBlessTilePrompt").isEmpty());
  EXPECT_TRUE(Tests::Live(tile.get(), "advBlessTileName").empty());

  s.Blessing = 1;
  tile.reset(AdvBlessWin::Tile(s, false, nullptr, game));
  icons = Tests::Live(tile.get(), "advBlessIcon");
  EXPECT_EQ(icons[0]->property("blessing").toInt(), 1);
  EXPECT_TRUE(icons[0]->property("bright").toBool());
  EXPECT_EQ(Text(tile.get(), "advBlessTileName"), QString::fromStdString(Play::AdvBless::Name(1)));
  EXPECT_EQ(Text(tile.get(), "advBlessTileDescription"), QString::fromStdString(Play::AdvBless::Describe(1)));
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(tile.get(), "adv-blessing-tile", 120)));

  bool after = false;
  EXPECT_TRUE(Tests::OpensModal([&] { tile.reset(AdvBlessWin::Tile(s, false, nullptr, game, [&] { after = true; }));
  Tests::ReleaseOn(tile.get()); }));
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace Pylonar::UI
