// The records window over a real adventure in a folder of its own: the stored page clamped, a
// switch that stores the page and scrolls to the top, a refresh that keeps the place, the hint
// chips' table, one window at a time (also when a panel fails), the stats and the gear slots'
// figures, the gear cells that open the forge only from the thirtieth step, the save slots.
#include "main/ui/play/adv_records.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "main/base/prefs.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_texts.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/ui/play/adv_records_testing.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/helpers.h"

namespace Pylonar::UI {
namespace {

using Tests::ReleaseOn;

Play::AdvState Hero(int heroClass = 0) { return Tests::HeroState(heroClass); }

struct AdvRecordsTest : ::testing::Test, Tests::WithKitApp {
  // Services() copies this pointer, so a test that wants another state replaces `game` before it
  // asks for the services.
  std::shared_ptr<Play::AdvGame> game = Tests::AdvGameWith(Hero());
  AdvRecord::Services Services() {
    AdvRecord::Services s;
    s.game = game;
    return s;
  }
  static QScrollArea* Scroll(Modal* m) { return m->findChild<QScrollArea*>("advRecordScroll"); }
  // Read through the scroller's present widget on each call, so it still answers for the right
  // page if a switch puts in another widget.
  static int ShownPage(Modal* m) { return Scroll(m)->widget()->property("page").toInt(); }
};

TEST_F(AdvRecordsTest, TheStoredPageIsClampedAndTheWindowOpensOnIt) {
  // 7 comes down to the last page, 3, and -1 goes up to 0. The 2.7 is cut to 2, where rounding
  // would give 3.
  for (const auto& [stored, page] : std::vector<std::pair<double, int>>{{7, 3}, {-1, 0}, {2, 2}, {2.7, 2}}) {
    Base::Prefs::SetNumber(AdvRecord::PageKey, stored);
    EXPECT_EQ(AdvRecord::StoredPage(), page) << stored;
    auto [m, session] = AdvRecord::Make(nullptr, Services());
    std::unique_ptr<Modal> dialog(m);
    EXPECT_EQ(ShownPage(m), page) << stored;
    EXPECT_EQ(session->CurrentPage(), page);
  }
}

TEST_F(AdvRecordsTest, ASwitchStoresThePageAndScrollsToTopARefreshKeepsThePlace) {
  Base::Prefs::SetNumber(AdvRecord::PageKey, 0);
  auto [m, session] = AdvRecord::Make(nullptr, Services());
  std::unique_ptr<Modal> dialog(m);
  m->show();
  // The pages' height on a low screen, so that the overview scrolls whatever the font's line height.
  Scroll(m)->setFixedHeight(240);
  // The layout has to run with the new height before the scroll bar has its range.
  QApplication::processEvents();
  auto* bar = Scroll(m)->verticalScrollBar();
  // A bar with a shorter range would clamp the 40 set below, and the check that the place is kept
  // would then compare the wrong number.
  ASSERT_GT(bar->maximum(), 40) << "the overview is taller than the window";
  // The end of the overview: the map with the tower card and the sound switches.
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  const QImage end = Scroll(m)->grab().toImage();
  end.save(QString(PYLONAR_SHOTS) + "/adv-records-overview-end.png");
  // A blank or single-coloured grab fails here, so the end of the page has really been painted.
  EXPECT_GT(Tests::ColourCount(end), 20u);
  ASSERT_NE(m->findChild<QWidget*>("advMap"), nullptr);
  ASSERT_NE(m->findChild<QWidget*>("advTowerCard"), nullptr);
  // 40 lies strictly between the top and the end, so a refresh that jumps to either one shows up.
  bar->setValue(40);
  // Forwarder() returns the refresh as a callable, and the second pair of brackets runs it.
  session->Forwarder()();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(ShownPage(m), 0);

  // The tab of page 2 switches: stored, shown, at the top; its tab is the selected one.
  AdvBox* tab = nullptr;
  // Only visible tabs count. This needs the m->show() above, since children of a window that is
  // not shown are not visible either.
  for (auto* t : m->findChildren<AdvBox*>("advRecordTab"))
    if (t->property("page").toInt() == 2 && t->isVisible()) tab = t;
  ASSERT_NE(tab, nullptr);
  ReleaseOn(tab);
  QApplication::processEvents();
  EXPECT_EQ(Base::Prefs::GetInt(AdvRecord::PageKey, -1), 2);
  EXPECT_EQ(ShownPage(m), 2);
  // The bar was fetched before the switch, so the scroller itself has to outlive a change of page.
  EXPECT_EQ(bar->value(), 0);
  // -1 is no page, so a window with no selected tab fails the check.
  int selected = -1;
  for (auto* t : m->findChildren<AdvBox*>("advRecordTab"))
    if (t->isVisible() && t->property("selected").toBool()) selected = t->property("page").toInt();
  EXPECT_EQ(selected, 2);
}

TEST_F(AdvRecordsTest, TheHintChipsOpenTheirWindowAndRefresh) {
  Play::AdvState s = Hero();
  s.Stage = 10;
  s.BossReady = true;
  s.BossRetryAt = 0;
  game = Tests::AdvGameInLook(s);
  int talents = 0, built = 0;
  AdvRecord::Services services = Services();
  services.openTalents = [&](QWidget*) { ++talents; };
  // The panel is built along with the page, so a growing `built` is the sign that a refresh took
  // place.
  services.talentPanel = [&](const Play::AdvState&, QWidget*, std::function<void()>) {
    ++built;
    return new QWidget;
  };
  int fights = 0;
  game->Notices().OnFightStarted([&](const Play::AdvBoss::Live&) { ++fights; });
  Base::Prefs::SetNumber(AdvRecord::PageKey, 0);
  auto made = AdvRecord::Make(nullptr, services);
  Modal* m = made.first;
  auto session = made.second;
  std::unique_ptr<Modal> dialog(m);

  struct Row {
    int kind;
    QString window;  // the title of the window it opens, or empty
    bool refreshes;
  };
  // The rows share one session, so their order matters: each action starts from the page that the
  // one before it left.
  for (const Row& row : std::vector<Row>{{0, Tr("보물 상자"), true},
                                         {3, Tr("끝없는 탑"), true},
                                         {5, Tr("펫"), true},
                                         {4, {}, true},
                                         {9, {}, true},
                                         {1, {}, false}}) {
    QString seen;
    // The hook has to be set before the action, because `seen` is filled while OnAction runs. A
    // row without a title sets none, or the hook would be left over for a later dialog.
    if (!row.window.isEmpty())
      Tests::OnNextDialog([&](Modal* shown) {
        for (const auto& t : Tests::TextsOf(shown))
          if (t.contains(row.window)) seen = row.window;
      });
    const int before = built;
    session->OnAction(row.kind);
    if (!row.window.isEmpty()) {
      EXPECT_EQ(seen, row.window) << row.kind;
    }
    EXPECT_EQ(built > before, row.refreshes) << row.kind;
  }
  EXPECT_EQ(talents, 1) << "the points chip opens the talents";
  EXPECT_EQ(session->CurrentPage(), 1) << "the upgrade chip shows the gear page";
  EXPECT_EQ(Base::Prefs::GetInt(AdvRecord::PageKey, -1), 1);

  // The boss chip closes the window first, then starts the watched fight.
  m->show();
  session->OnAction(2);
  // Still 0 straight after the call: the start is put off until events are processed, which the
  // wait below does.
  EXPECT_EQ(fights, 0);
  EXPECT_TRUE(Tests::WaitUntil([&] {
    QApplication::processEvents();
    return !m->isVisible() && fights == 1;
  }));
  // The session outlives its window, so a late notice can still reach the forwarder; it must then
  // build nothing.
  const int before = built;
  session->Forwarder()();
  EXPECT_EQ(built, before) << "no refresh once the window is closed";
}

TEST_F(AdvRecordsTest, OneWindowAtATimeAlsoWhenAPanelFails) {
  AdvRecord::Services failing = Services();
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit the services' function type.
  failing.talentPanel = [](const Play::AdvState&, QWidget*, std::function<void()>) -> QWidget* {
    throw std::runtime_error("no panel");
  };
  Base::Prefs::SetNumber(AdvRecord::PageKey, 0);
  EXPECT_THROW(AdvRecord::Open(nullptr, failing), std::runtime_error);
  // If the flag stayed set after the throw, the second half's Open would be refused and its timer
  // would find no window.
  EXPECT_FALSE(AdvRecord::Showing());

  bool seen = false, secondReturned = false;
  // Queued before Open, which blocks until its window closes; the timer then fires inside that
  // window's event loop. The locals captured by reference are still alive at that point.
  QTimer::singleShot(0, [&] {
    Modal* m = Tests::ShownModal();
    seen = m != nullptr && AdvRecord::Showing();
    AdvRecord::Open(nullptr, Services());  // refused at once
    secondReturned = true;
    // This ends the outer Open; without it the test would hang there.
    if (m) m->Close(std::nullopt);
  });
  AdvRecord::Open(nullptr, Services());
  EXPECT_TRUE(seen);
  EXPECT_TRUE(secondReturned);
  EXPECT_FALSE(AdvRecord::Showing());
}

TEST_F(AdvRecordsTest, TheStatsAndTheGearSlotsFigures) {
  // A hero without gear: all its power comes from its level.
  const auto stats = AdvRecord::Stats(Hero());
  ASSERT_EQ(stats.size(), 10u);
  EXPECT_EQ(stats[1].second, "0%");
  EXPECT_EQ(stats[2].second, "100%");
  EXPECT_EQ(stats[6].second, "5%") << "class 0's critical chance";

  // `power` is in hundredths, so 250 gives the factor 2.5, and `label` is an index for StatLabel.
  // The first row tells the rounding rules apart: 12.5 gives 13, where half to even would give 12.
  // The third comes to 151.6 and so 152.
  struct Row {
    int heroClass, slot, power;
    int64_t value;
    int label;
  };
  for (const Row& r : std::vector<Row>{{2, 4, 250, 13, 1},    // 2.5 x 5 = 12.5, half away from zero
                                       {0, 3, 250, 25, 0},    // 2.5 x 10
                                       {1, 6, 100, 152, 2},   // 1 x 100 x 1.516
                                       {-1, 1, 150, 15, 1}})  // no class: row 0
  {
    Play::AdvState s = Hero(r.heroClass);
    Play::Item item;
    item.Slot = r.slot;
    item.Kind = r.slot + 2;
    item.Power = r.power;
    s.Gear[static_cast<size_t>(r.slot)] = item;
    const auto [label, value] = AdvRecord::SlotStat(s, r.slot);
    EXPECT_EQ(value, r.value) << r.slot;
    EXPECT_EQ(label, AdvRecord::StatLabel(r.label)) << r.slot;
  }
  Play::AdvState far = Hero();
  // The share is capped at 1: if 6000 steps are half the way, 20000 would otherwise give about
  // 1.67.
  far.Steps = 6000;
  EXPECT_DOUBLE_EQ(AdvRecord::Journey(far), 0.5);
  far.Steps = 20000;
  EXPECT_DOUBLE_EQ(AdvRecord::Journey(far), 1.0);
}

TEST_F(AdvRecordsTest, MonsterNamesByTheirPlaceInTheKillTable) {
  // The table's ranges meet at the indexes tested here: 0 to 111 are the regular monsters, 112 is
  // the elite of zone 0, 127 is boss 7, and 128 to 177 are the fifty shiny ones.
  const QString last = AdvRecord::MonsterName(111), elite = AdvRecord::MonsterName(112);
  EXPECT_EQ(AdvRecord::MonsterName(127), QString::fromStdString(Play::AdvWords::Boss(7)));
  EXPECT_TRUE(elite.contains(QString::fromStdString(Play::AdvWords::Zone(0)))) << elite.toStdString();
  // Shiny 0 is creature 0, shiny 49 creature 110.
  EXPECT_TRUE(AdvRecord::MonsterName(128).contains(AdvRecord::MonsterName(0)));
  EXPECT_TRUE(AdvRecord::MonsterName(177).contains(AdvRecord::MonsterName(110)));
  // One past the end and one before the start both give the placeholder instead of an index out of
  // range.
  EXPECT_EQ(AdvRecord::MonsterName(178), "???");
  EXPECT_EQ(AdvRecord::MonsterName(-1), "???");
  std::set<QString> names;
  // A set drops duplicates, so two monsters sharing a name would leave it smaller than 112.
  for (int i = 0; i < 112; ++i) names.insert(AdvRecord::MonsterName(i));
  EXPECT_EQ(names.size(), 112u) << "every regular monster has a name of its own";
  EXPECT_NE(last, elite);
}

TEST_F(AdvRecordsTest, GearCellsOpenTheForgeOnlyFromTheThirtiethStep) {
  // The two sides of the limit: at 29 no cell may be clickable, at 30 the helmet's cell is.
  for (const int steps : {29, 30}) {
    Play::AdvState s = Hero();
    s.Steps = steps;
    Play::Item helmet;
    helmet.Slot = 1;
    helmet.Kind = 3;
    helmet.Power = 40;
    helmet.Rarity = 2;
    s.Gear[1] = helmet;
    // Made without a parent, so the test owns the grid and deletes it on each pass.
    std::unique_ptr<QWidget> grid(AdvRecord::GearGrid(s, nullptr, Services(), {}));
    int cells = 0;
    for (auto* cell : grid->findChildren<AdvBox*>("advGearCell")) {
      ++cells;
      // An empty slot stays inert even from step 30 on, as there is no item to take to the forge.
      const bool item = cell->property("slot").toInt() == 1;  // no weapon: only the helmet
      EXPECT_EQ(cell->Clickable(), steps >= 30 && item) << steps << " slot " << cell->property("slot").toInt();
    }
    // Without this count, a grid with no cells of that name would pass the loop unchecked.
    EXPECT_EQ(cells, 7);
    const QString foot = grid->findChild<TextBlock*>("advGearFoot")->FullText();
    // The footer names the 30 steps only while the forge is still closed.
    EXPECT_EQ(foot.contains("30"), steps < 30) << foot.toStdString();
  }
}

TEST_F(AdvRecordsTest, TheSlotPanelShowsOnlyWithSeveralSavesOrOneToAdd) {
  EXPECT_EQ(AdvRecord::SlotPanel(nullptr, game), nullptr) << "one save that has not reached its end";
  Play::AdvState finished = Hero();
  finished.Ascended = true;
  game = Tests::AdvGameWith(finished);
  // Ascending is what allows another save. The panel below is then shown for the add button alone,
  // as there is still just one save.
  ASSERT_TRUE(game->CanAddSlot());
  std::unique_ptr<QWidget> panel(AdvRecord::SlotPanel(nullptr, game));
  ASSERT_NE(panel, nullptr);
  const auto cards = panel->findChildren<AdvBox*>("advSlotCard");
  // Stops the test here if there is no card, since cards[0] is read next.
  ASSERT_EQ(cards.size(), 1);
  EXPECT_TRUE(cards[0]->property("current").toBool());
  EXPECT_FALSE(cards[0]->Clickable()) << "the current save is not switched to";
  EXPECT_NE(panel->findChild<QPushButton*>("advSlotAdd"), nullptr);
}

}  // namespace
}  // namespace Pylonar::UI
