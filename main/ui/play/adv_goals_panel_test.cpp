// The goals panel: nothing without a hero, the next goals with their dots, rows that open their
// window (and then let the host rebuild) only for the kinds that have one, and the goal texts.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <memory>

#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/adv_goals_panel.h"

namespace Pylonar::UI {
namespace {

struct AdvGoalsPanelTest : ::testing::Test, Tests::WithKitApp {
  static void Release(QWidget* w) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(AdvGoalsPanelTest, NoHeroNoGoals) {
  Play::AdvState none;
  EXPECT_EQ(AdvGoalsWin::Panel(none, nullptr, [](int, QWidget*) {}), nullptr);
  EXPECT_FALSE(AdvGoalsWin::TopLine(none));
}

TEST_F(AdvGoalsPanelTest, RowsOpenTheirWindowOnlyWhenTheirKindHasOne) {
  Play::AdvState s;
  s.HeroClass = 0;
  s.HeroLevel = 40;
  s.Steps = 2000;
  const auto goals = AdvGoalsWin::Goals(s, 3);
  ASSERT_FALSE(goals.empty());
  ASSERT_TRUE(AdvGoalsWin::TopLine(s));
  EXPECT_TRUE(AdvGoalsWin::TopLine(s)->contains(AdvGoalsWin::GoalText(goals[0], 0)));
  std::vector<int> openedKinds;
  int after = 0;
  std::unique_ptr<QWidget> panel(AdvGoalsWin::Panel(
      s, nullptr, [&](int kind, QWidget*) { openedKinds.push_back(kind); }, [&] { ++after; }));
  ASSERT_TRUE(panel);
  const auto opening = panel->findChildren<QWidget*>("advGoalRowOpens");
  const auto plain = panel->findChildren<QWidget*>("advGoalRow");
  EXPECT_EQ(opening.size() + plain.size(), goals.size());
  for (auto* row : plain) Release(row);
  EXPECT_TRUE(openedKinds.empty()) << "a goal without a window ignores clicks";
  for (auto* row : opening) {
    Release(row);
    EXPECT_EQ(openedKinds.back(), row->property("kind").toInt());
    EXPECT_TRUE(AdvGoalsWin::CanOpen(openedKinds.back()));
  }
  EXPECT_EQ(after, static_cast<int>(opening.size()));
  for (int k = 0; k < 14; ++k)
    EXPECT_EQ(AdvGoalsWin::CanOpen(k), k == 1 || k == 2 || k == 5 || k == 6 || k == 10 || k == 11 || k == 13) << k;
}

TEST(AdvGoalsText, ASetGoalListsItsMissingPiecesInOrder) {
  Play::AdvGoals::Goal g;
  g.Kind = 10;
  g.Step = 3;
  g.Detail = 0b10010;
  const QString t = AdvGoalsWin::GoalText(g);
  const int first = t.indexOf(AdvGoalsWin::PieceName(1)), second = t.indexOf(AdvGoalsWin::PieceName(4));
  EXPECT_GE(first, 0);
  EXPECT_GT(second, first);
  EXPECT_EQ(t.indexOf(AdvGoalsWin::PieceName(0)), -1);
  g.Kind = 20;  // an unknown kind reads like a session mastery
  g.Subject = 1;
  EXPECT_TRUE(AdvGoalsWin::GoalText(g).contains("SSH"));
}

// A collection goal and a session mastery goal name their stamp tier as the collection window does.
TEST(AdvGoalsText, TierGoalsNameTheCollectionsTiers) {
  Play::AdvGoals::Goal g;
  g.Subject = 4;
  g.Detail = 12;
  for (int kind : {11, 12})
    for (int step : {1, 2, 3}) {
      g.Kind = kind;
      g.Step = step;
      const QString t = AdvGoalsWin::GoalText(g);
      EXPECT_TRUE(t.contains(AdvDex::TierName(step))) << kind << " " << step << ": " << t.toStdString();
      for (int other : {1, 2, 3}) {
        if (other != step) {
          EXPECT_FALSE(t.contains(AdvDex::TierName(other))) << kind << " " << step;
        }
      }
    }
}

}  // namespace
}  // namespace Pylonar::UI
