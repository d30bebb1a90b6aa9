// The quest panel and window: the completion banner for five seconds (and the last three of a
// check only), the progress rows and the track's fill, the rows that open another window, the
// all-done state, and one window at a time.
#include "main/ui/play/adv_quest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "main/play/adventure/adv_rules.h"
#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_records_testing.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

Play::AdvState Hero(int heroClass = 0) { return Tests::HeroState(heroClass); }

struct AdvQuestTest : ::testing::Test, Tests::WithKitApp {
  // Reads the quest property of the panel's descendants with this object name, in the order
  // findChildren returns them, so one comparison covers both which quests show and their order.
  static std::vector<int> Quests(QWidget* panel, const char* name) {
    std::vector<int> out;
    for (auto* w : panel->findChildren<QWidget*>(name)) out.push_back(w->property("quest").toInt());
    return out;
  }
};

TEST_F(AdvQuestTest, TheBannerShowsTheLastThreeQuestsOfACheckForFiveSeconds) {
  Tests::ScopedFakeClock clock;
  const int64_t now = clock->TickMs();
  // The check is 4999 ms old, so one of the banner's 5000 ms is left: the panel must still show
  // it, and one more tick must end it.
  const Play::AdvGame::QuestNote four{true, {0, 1, 2, 3}, now - 4999};
  std::unique_ptr<QWidget> panel(AdvQuestWin::Panel(Hero(), four, 1, nullptr, {}, {}, {}, now));
  panel->show();
  auto* banner = panel->findChild<QWidget*>("advQuestBanner");
  ASSERT_NE(banner, nullptr);
  // Four quests were completed at once; the first, quest 0, is the one dropped.
  EXPECT_EQ(Quests(panel.get(), "advQuestDone"), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(banner->isVisible());
  clock->Advance(1);
  EXPECT_FALSE(banner->isVisible()) << "it hides itself when the five seconds are over";

  // At exactly 5000 ms the time is already up, so the banner is not even built.
  const Play::AdvGame::QuestNote old{true, {0}, now - 5000};
  panel.reset(AdvQuestWin::Panel(Hero(), old, 1, nullptr, {}, {}, {}, now));
  EXPECT_EQ(panel->findChild<QWidget*>("advQuestBanner"), nullptr);
}

TEST_F(AdvQuestTest, ProgressRowsAndTheTrackFill) {
  Play::AdvState s = Hero();
  // Seven different kinds with one entry each give quest 30 the figure 7 out of 100, hence the
  // fraction 0.07 below.
  for (int i = 0; i < 7; ++i) s.DexCounts[static_cast<size_t>(i)] = 1;
  EXPECT_EQ(AdvQuestWin::ProgressRow(s, 9, 1, false), nullptr) << "a target of 1 shows no track";
  std::unique_ptr<QWidget> row(AdvQuestWin::ProgressRow(s, 30, 1, false));  // 100 kinds of monsters
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<TextBlock*>("advQuestCount")->FullText(), "7 / 100");
  auto* track = row->findChild<AdvTrack*>();
  EXPECT_DOUBLE_EQ(track->Fraction(), 0.07);
  // The cases in turn: 200 * 0.07 is 14; 40 * 0.07 is 2.8 and is raised to the minimum of 5; a
  // fraction of 0 stays without a fill despite that minimum; 1.5 is cut at the full width of 200.
  for (const auto& [width, fraction, fill] :
       std::vector<std::tuple<double, double, double>>{{200, 0.07, 14}, {40, 0.07, 5}, {200, 0, 0}, {200, 1.5, 200}})
    EXPECT_DOUBLE_EQ(AdvTrack::FillWidth(width, fraction), fill) << width << " " << fraction;

  // The drawn fill: 14 of 200 wide in the fill colour, the rest the track's.
  AdvTrack drawn(0.07, 0xFFFF0000u);
  // The fill ends at x = 14, so pixel 7 lies inside it and pixel 30 well past it; y = 2 is the
  // middle of the five rows.
  drawn.resize(200, 5);
  const QImage shot = drawn.grab().toImage();
  EXPECT_EQ(shot.pixel(7, 2), 0xFFFF0000u);
  EXPECT_NE(shot.pixel(30, 2), 0xFFFF0000u);
}

TEST_F(AdvQuestTest, RowsOfAnotherWindowsFigureOpenItThenRefresh) {
  Play::AdvState s = Hero();
  // Quest 7 stays open between done ones, so the next three open quests are 7, 9 and 10, which
  // also shows that the done quest 8 is skipped.
  for (int q : {0, 1, 2, 3, 4, 5, 6, 8}) s.QuestsDone |= int64_t{1} << q;
  int pets = 0, refreshed = 0;
  AdvOpeners open;
  // The pets opener is the only one set, so a row that needs a different window has nothing to
  // open.
  open.pets = [&](QWidget*) { ++pets; };
  std::unique_ptr<QWidget> panel(AdvQuestWin::Panel(
      s, {}, 1, nullptr, open, {}, [&] { ++refreshed; }, 0));
  const auto rows = panel->findChildren<AdvBox*>("advQuestOpen");
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(Quests(panel.get(), "advQuestOpen"), (std::vector<int>{7, 9, 10}));
  EXPECT_FALSE(rows[0]->Clickable()) << "quest 7 measures the weapon: no window";
  Tests::ReleaseOn(rows[0]);
  EXPECT_EQ(refreshed, 0);
  Tests::ReleaseOn(rows[1], Qt::RightButton);
  EXPECT_EQ(pets, 0);
  Tests::ReleaseOn(rows[1]);
  EXPECT_EQ(pets, 1);
  EXPECT_EQ(refreshed, 1);
  EXPECT_FALSE(rows[2]->Clickable()) << "the monster index is not there";
}

TEST_F(AdvQuestTest, AllDoneAndNoHero) {
  EXPECT_EQ(AdvQuestWin::Panel(Play::AdvState{}, {}, 1, nullptr, {}, {}, {}, 0), nullptr);
  Play::AdvState s = Hero();
  // Shifting 1 by Count and subtracting 1 sets exactly the lowest Count bits, one for each quest.
  s.QuestsDone = (int64_t{1} << Play::AdvQuest::Count) - 1;
  std::unique_ptr<QWidget> panel(AdvQuestWin::Panel(s, {}, 1, nullptr, {}, {}, {}, 0));
  EXPECT_NE(panel->findChild<TextBlock*>("advQuestAllDone"), nullptr);
  EXPECT_TRUE(panel->findChildren<AdvBox*>("advQuestOpen").isEmpty());

  // The window: two sections, each only its expander, which unfolds the done quests.
  std::unique_ptr<Modal> m(AdvQuestWin::Make(nullptr, s, 1));
  EXPECT_EQ(m->findChildren<AdvBox*>("advQuestSection").size(), 2);
  // The rows of the done quests are built while still folded away; findChildren finds hidden
  // widgets too.
  EXPECT_TRUE(m->findChildren<QWidget*>("advQuestRow").size() == 40);
  const auto folded = m->findChildren<QWidget*>("advQuestFolded");
  ASSERT_EQ(folded.size(), 2);
  // The window is never shown here, so isVisible would be false for both groups; isHidden tells
  // whether the group itself was folded.
  EXPECT_TRUE(folded[0]->isHidden());
  Tests::ReleaseOn(m->findChildren<AdvBox*>("advQuestExpander")[0]);
  EXPECT_FALSE(folded[0]->isHidden());
  EXPECT_TRUE(folded[1]->isHidden());
}

TEST_F(AdvQuestTest, OneQuestWindowAtATime) {
  auto game = Tests::AdvGameWith(Hero());
  bool seen = false, secondReturned = false;
  // Open does not return before its window closes, so the second call is queued first and runs
  // from the event loop of the first.
  QTimer::singleShot(0, [&] {
    Modal* m = Tests::ShownModal();
    seen = m != nullptr;
    AdvQuestWin::Open(nullptr, game);
    secondReturned = true;
    // Closing the first window lets the outer Open return; without it the test would not end.
    if (m) m->Close(std::nullopt);
  });
  AdvQuestWin::Open(nullptr, game);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(secondReturned);
}

}  // namespace
}  // namespace Pylonar::UI
