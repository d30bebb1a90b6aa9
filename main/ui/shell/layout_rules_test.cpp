// The main window's rules without a display: the side column table, placement text and fit,
// tab numbers, titles, widths and the neighbour chosen after a close.
#include "main/ui/shell/layout_rules.h"

#include <gtest/gtest.h>

namespace Pylonar::UI {

// Each row is one input with its expected layout, and the row's text is printed when a check
// fails. The rows come in pairs around a limit: 724 against 725 for a narrow window, 564 against
// 565 for the collapsed one.
TEST(SideRules, WidthTable) {
  struct Case {
    const char* what;
    SideInput in;
    bool shown, collapsed, rail, switchShown;
    // Expected width of the side column. It is compared only when the side does not stretch, so
    // the 0 in the 564 row is never checked.
    double column;
  } cases[] = {
      {"724 is narrow: a tab hides the side", {724, 300, true, false, false, false, false, "panel"}, false, false, false, false, 0},
      {"725 is not narrow", {725, 300, true, false, false, false, false, "panel"}, true, false, false, false, 300},
      {"narrow, home page: the side stays", {724, 300, false}, true, false, false, false, 300},
      {"narrow, keep side panel", {724, 300, true, false, true, false, false, "panel"}, true, false, false, false, 300},
      {"564 collapses", {564, 300, false}, true, true, false, true, 0},
      {"565 does not", {565, 300, false}, true, false, false, false, 300},
      {"setting 100 acts as 240", {900, 100, false}, true, false, false, false, 240},
      {"setting 900 acts as 560", {1400, 900, false}, true, false, false, false, 560},
      {"collapsed with the home view: the home page fills the body", {500, 300, false, false, false, false, true}, false, false, false, true, 0},
      {"rail while a tab is current", {1200, 480, true, false, false, false, false, "rail"}, false, false, true, false, 56},
      {"rail gives the panel back at home", {1200, 300, false, false, false, false, false, "rail"}, true, false, false, false, 300},
      {"edge peek hides the side", {1200, 300, true, false, false, true, false, "panel"}, false, false, false, false, 0},
      {"full screen hides everything", {1200, 300, true, true, false, false, false, "rail"}, false, false, false, false, 0},
      {"unmeasured window is never narrow", {0, 300, true, false, false, false, false, "panel"}, true, false, false, false, 300},
  };
  for (const auto& c : cases) {
    SideLayout o = SideRules::Layout(c.in);
    EXPECT_EQ(o.sideShown, c.shown) << c.what;
    EXPECT_EQ(o.collapsed, c.collapsed) << c.what;
    EXPECT_EQ(o.railShown, c.rail) << c.what;
    EXPECT_EQ(o.switchShown, c.switchShown) << c.what;
    if (!o.sideStretch) {
      EXPECT_EQ(o.sideColumn, c.column) << c.what;
    }
  }
  // In the collapsed window the side stretches over the whole body, so the main content is hidden
  // and its minimum width has to drop to 0.
  SideLayout collapsed = SideRules::Layout({564, 300, false});
  EXPECT_TRUE(collapsed.sideStretch);
  EXPECT_FALSE(collapsed.contentShown);
  EXPECT_EQ(collapsed.mainMinimum, 0);
  EXPECT_TRUE(SideRules::Layout({500, 300, false, false, false, false, true}).segmentFloats);
  // Watching for the edge peek needs a current tab: the same input with the third field false, the
  // home page, leaves it off.
  EXPECT_TRUE(SideRules::Layout({1200, 300, true, false, false, true, false, "panel"}).peekWatch);
  EXPECT_FALSE(SideRules::Layout({1200, 300, false, false, false, true, false, "panel"}).peekWatch);
  // The modes run in a circle, panel to rail to hidden and back to panel. A text that is none of
  // the three yields panel, so an unknown stored value still leads into the circle.
  EXPECT_EQ(SideRules::NextMode("panel"), "rail");
  EXPECT_EQ(SideRules::NextMode("rail"), "hidden");
  EXPECT_EQ(SideRules::NextMode("hidden"), "panel");
  EXPECT_EQ(SideRules::NextMode("something else"), "panel");
}

TEST(Placement, TextAndFit) {
  // Numbers are rounded to whole pixels, 10.4 to 10 and 20.6 to 21, and a true last field is
  // written as "max".
  EXPECT_EQ(Placement::Format({10.4, 20.6, 1320, 840, true}), "10,21,1320,840,max");
  // Parsing accepts blanks around a number, negative positions and fractions; "normal" gives a
  // window that is not maximized.
  auto p = Placement::Parse(" 10 , -20,1320.5,840,normal");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 10);
  EXPECT_EQ(p->y, -20);
  EXPECT_EQ(p->width, 1320.5);
  EXPECT_FALSE(p->maximized);
  // Rejected in turn: empty text, a missing fifth field, a word for a number, a number with a
  // trailing letter, infinity and the wrong separator. One bad field voids the whole placement.
  for (const char* bad : {"", "1,2,3,4", "1,2,x,4,max", "1,2,3,4e,max", "1,2,inf,4,max", "1;2;3;4;max"})
    EXPECT_FALSE(Placement::Parse(bad)) << bad;

  // Two screens side by side: their union is 1920 + 1280 = 3200 wide and, from the taller one,
  // 1080 high.
  std::vector<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  // On the second screen: kept.
  auto on = Placement::Fit({2000, 100, 1000, 700, false}, two, 1, 400, 420);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->x, 2000);
  // The monitor on the right was removed: the title strip lies off every screen.
  EXPECT_FALSE(Placement::Fit({2000, 100, 1000, 700, false}, {QRect(0, 0, 1920, 1080)}, 1, 400, 420));
  // Only the window's corners reach a screen: the strip between them must.
  EXPECT_FALSE(Placement::Fit({1890, 100, 1000, 700, false}, {QRect(0, 0, 1920, 1080)}, 1, 400, 420));
  // Wider than all screens together: cut to their union.
  auto wide = Placement::Fit({0, 0, 5000, 3000, true}, two, 1, 400, 420);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 3200);
  EXPECT_EQ(wide->height, 1080);
  // Cutting the size leaves the maximized flag as it was stored.
  EXPECT_TRUE(wide->maximized);
  EXPECT_FALSE(Placement::Fit({0, 0, 300, 700, false}, two, 1, 400, 420));  // below the minimum
  // With no screens at all nothing can fit, so there is no result.
  EXPECT_FALSE(Placement::Fit({0, 0, 1000, 700, false}, {}, 1, 400, 420));
  // A scaling multiplies the stored position.
  auto scaled = Placement::Fit({100, 50, 1000, 700, false}, two, 1.5, 400, 420);
  ASSERT_TRUE(scaled);
  // 100 at a scaling of 1.5 gives 150, which still lies on the first screen.
  EXPECT_EQ(scaled->x, 150);
}

TEST(WindowRules, FirstStartSize) {
  // The size is held to 1320 x 840 on a large screen. On 1280 x 720 the share of the screen
  // decides: 92% of 1280 is 1177.6 and 90% of 720 is 648. Without a known screen the result is a
  // fixed 1320 x 810.
  EXPECT_EQ(WindowRules::FirstStartSize(QSizeF(1920, 1080)), QSizeF(1320, 840));
  QSizeF hidpi = WindowRules::FirstStartSize(QSizeF(1280, 720));
  EXPECT_DOUBLE_EQ(hidpi.width(), 1177.6);
  EXPECT_DOUBLE_EQ(hidpi.height(), 648);
  EXPECT_EQ(WindowRules::FirstStartSize(std::nullopt), QSizeF(1320, 810));
}

TEST(TabRules, NumbersTitlesWidthsAndNeighbours) {
  // The lowest free number is taken, so a gap left by a closed tab is filled: 1, 2 and 4 in use
  // give 3.
  EXPECT_EQ(TabRules::NextNumber({}), 1);
  EXPECT_EQ(TabRules::NextNumber({2, 3}), 1);
  EXPECT_EQ(TabRules::NextNumber({1, 2, 4}), 3);

  // Tab number 1 is not written into the title; the number appears from the second tab on.
  EXPECT_EQ(TabRules::Title(std::nullopt, "office", "office", 1, true), "office");
  std::string second = TabRules::Title(std::nullopt, "office - admin", "office", 2, true);
  // Only the order of the pieces is checked, not the exact characters around the number.
  EXPECT_EQ(second.rfind("office", 0), 0u);
  EXPECT_NE(second.find("2"), std::string::npos);
  EXPECT_NE(second.find(" - admin"), std::string::npos);
  EXPECT_LT(second.find("2"), second.find(" - admin"));  // the number right after the host title
  EXPECT_EQ(TabRules::Title(std::nullopt, "office - admin", "office", 2, false).find(" - admin"), std::string::npos);
  // A title set by the user is shown as it is, without a number even for tab 3.
  EXPECT_EQ(TabRules::Title(std::string("mine"), "office", "office", 3, true), "mine");
  EXPECT_NE(TabRules::Title(std::nullopt, "other", "office", 2, true).find("2"), std::string::npos);

  // Widths stay between 50 and 180: five tabs in 1200 get 94 each, twenty would fall below the
  // lower bound, and one tab in 3000 stops at the upper. A count of zero also yields 50.
  EXPECT_DOUBLE_EQ(TabRules::TitleWidth(1200, 5), 94);
  EXPECT_DOUBLE_EQ(TabRules::TitleWidth(1200, 20), 50);
  EXPECT_DOUBLE_EQ(TabRules::TitleWidth(3000, 1), 180);
  EXPECT_DOUBLE_EQ(TabRules::TitleWidth(100, 0), 50);

  // The arguments are the closed tab's index and the count before the close.
  EXPECT_EQ(TabRules::AfterClose(1, 3), 1);  // the one that moved into its place
  EXPECT_EQ(TabRules::AfterClose(2, 3), 1);  // the last: the one before it
  EXPECT_EQ(TabRules::AfterClose(0, 1), std::nullopt);

  // A dragged tab changes place once the pointer passes a neighbour's centre. From index 0, 140
  // has not reached 150 and stays, 160 has passed it and gives 1, and 400 has passed 250 too and
  // gives 2.
  std::vector<double> centres = {50, 150, 250};
  EXPECT_EQ(TabRules::DropIndex(centres, 0, 140), 0);  // not past the next centre
  EXPECT_EQ(TabRules::DropIndex(centres, 0, 160), 1);
  EXPECT_EQ(TabRules::DropIndex(centres, 0, 400), 2);
  EXPECT_EQ(TabRules::DropIndex(centres, 2, 10), 0);
  EXPECT_EQ(TabRules::DropIndex(centres, 2, 240), 2);  // left of its own centre: stays
  EXPECT_EQ(TabRules::DropIndex(centres, 2, 140), 1);
}

}  // namespace Pylonar::UI
