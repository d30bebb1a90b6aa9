// The journal card: folded by default and shared by every card of the run, the figures (the end
// date only after the end, the toughest boss, the tower, all saves), moments by time then kind.
#include "main/ui/play/adv_journal_card.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/adv_records_testing.h"

namespace Pylonar::UI {
namespace {

struct AdvJournalCardTest : ::testing::Test, Tests::WithKitApp {
  // The flag lives as long as the process, so it is folded before each test, whatever ran earlier,
  // and again afterwards so that no later test inherits an open card.
  void SetUp() override { AdvJournalWin::Opened() = false; }
  void TearDown() override { AdvJournalWin::Opened() = false; }
  // Keeps the labels only, for the checks that ask whether a row is there whatever its value.
  static std::vector<QString> Labels(const Play::AdvState& s, const std::vector<Play::AdvSlotInfo>& saves = {}) {
    std::vector<QString> out;
    for (const auto& [label, value] : AdvJournalWin::Figures(s, saves)) out.push_back(label);
    return out;
  }
  static bool Has(const std::vector<QString>& labels, const char* label) {
    return std::find(labels.begin(), labels.end(), Tr(label)) != labels.end();
  }
};

TEST_F(AdvJournalCardTest, AnEmptyJournalOpensOnItsFiguresAndTheNoMomentsLine) {
  Play::AdvState s;
  int cards = 0;
  // The opener only counts its calls, so a click on the whole-adventure button shows up as exactly
  // one.
  std::unique_ptr<QWidget> card(AdvJournalWin::Card(s, {}, nullptr, [&](QWidget*, const auto&) { ++cards; }));
  auto* content = card->findChild<QWidget*>("advJournalContent");
  // The card is never shown on screen, so isVisible would be false in either state; isHidden tells
  // whether the content itself was folded away.
  EXPECT_TRUE(content->isHidden());
  EXPECT_TRUE(card->findChild<TextBlock*>("advJournalCount")->FullText().startsWith("0/"));
  Tests::ReleaseOn(card->findChild<AdvBox*>("advJournalHeader"));
  EXPECT_FALSE(content->isHidden());
  EXPECT_NE(card->findChild<TextBlock*>("advJournalNone"), nullptr);
  card->findChild<QPushButton*>("advJournalWhole")->click();
  EXPECT_EQ(cards, 1);

  // The choice holds for the next card of the run.
  std::unique_ptr<QWidget> next(AdvJournalWin::Card(s, {}, nullptr, {}));
  // Nothing was released on this card: it opens because the first card left the flag on. Its own
  // release then folds the third.
  EXPECT_FALSE(next->findChild<QWidget*>("advJournalContent")->isHidden());
  Tests::ReleaseOn(next->findChild<AdvBox*>("advJournalHeader"));
  std::unique_ptr<QWidget> third(AdvJournalWin::Card(s, {}, nullptr, {}));
  EXPECT_TRUE(third->findChild<QWidget*>("advJournalContent")->isHidden());
}

TEST_F(AdvJournalCardTest, TheFiguresShowWhatTheAdventureHolds) {
  Play::AdvState s;
  auto labels = Labels(s);
  EXPECT_FALSE(Has(labels, "끝까지 간 날"));
  EXPECT_FALSE(Has(labels, "탑 최고 층"));
  EXPECT_FALSE(Has(labels, "가장 힘들었던 보스"));
  EXPECT_FALSE(Has(labels, "모든 모험"));

  // Two entries of kind 8, at 5000 and 9000, to show that the end date comes from the first. The
  // entry of kind 3 before them must be passed over.
  s.Journal = {{3, 1000, 0, 0, 0}, {8, 5000, 0, 0, 0}, {8, 9000, 0, 0, 0}};
  s.BestFloor = 12;
  s.BossLosses[4] = 2;
  Play::AdvSlotInfo a, b;
  a.Steps = 100;
  b.Steps = 50;
  a.Kills = 7;
  b.Kills = 5;
  const auto rows = AdvJournalWin::Figures(s, {a, b});
  labels.clear();
  for (const auto& r : rows) labels.push_back(r.first);
  EXPECT_TRUE(Has(labels, "끝까지 간 날"));
  EXPECT_TRUE(Has(labels, "탑 최고 층"));
  for (const auto& [label, value] : rows) {
    if (label == Tr("끝까지 간 날")) {
      EXPECT_EQ(value, AdvJournalWin::FormatDate(5000)) << "the first end";
    } else if (label == Tr("가장 힘들었던 보스")) {
      // Index 4 is shown as zone 5, and two losses make the next attempt the 3rd.
      EXPECT_TRUE(value.contains("5") && value.contains("3")) << value.toStdString();
    } else if (label == Tr("모든 모험")) {
      // The kills of both saves, 7 + 5, have to be added up.
      EXPECT_TRUE(value.contains("12")) << value.toStdString();
    }
  }
  // The same state with a single save must lose exactly one row, the totals.
  EXPECT_EQ(Labels(s, {a}).size() + 1, rows.size()) << "one save: no totals";
}

TEST_F(AdvJournalCardTest, MomentsComeByTimeThenKind) {
  Play::AdvState s;
  // Stored out of order, with two moments at the same time 2000, so that both the time and the
  // tie-break by kind are needed to reach 1, 4, 9.
  s.Journal = {{9, 2000, 0, 0, 0}, {4, 2000, 0, 0, 0}, {1, 1000, 0, 0, 0}};
  std::vector<int> kinds;
  for (const auto& m : AdvJournalWin::Sorted(s)) kinds.push_back(m.Kind);
  EXPECT_EQ(kinds, (std::vector<int>{1, 4, 9}));
  EXPECT_EQ(AdvJournalWin::FormatDate(0), QStringLiteral("—"));
  EXPECT_EQ(AdvJournalWin::FormatDate(0, false), QString());
}

}  // namespace
}  // namespace Pylonar::UI
