// The hunt window over a real adventure in a folder of its own: which buttons each situation
// offers and what they do, the zone's figures, its monster cells, and the zones it refuses.
#include <gtest/gtest.h>

#include <QPushButton>

#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_hunts.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_test_kit.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/adv_hunt.h"
#include "main/ui/play/adv_test_game.h"

namespace Pylonar::UI {
namespace {

// Each test works on one window held in `dialog`; `game` is declared first, so the window is
// destroyed before the fixture lets go of the game it shows.
struct AdvHuntTest : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<Play::AdvGame> game;
  std::unique_ptr<Modal> dialog;

  static Play::AdvState State(int zone, int hunt, bool ascended) {
    Play::AdvState s;
    s.HeroClass = 0;
    s.HeroLevel = 40;
    s.Zone = zone;
    s.HuntZone = hunt;
    s.Ascended = ascended;
    // Sets bits 0 to 39. The 64-bit one is needed, since shifting a plain 32-bit int by 40 is
    // undefined.
    s.QuestsDone = (int64_t{1} << 40) - 1;
    return s;
  }
  void Open(const Play::AdvState& s, int z) {
    // The old window has to go before the next is made: Make returns null while one is showing,
    // and the table test calls Open once per case.
    dialog.reset();
    game = Tests::AdvGameWith(s);
    dialog.reset(AdvHuntWin::Make(nullptr, game, z));
    ASSERT_TRUE(dialog);
  }
  QPushButton* Button(const char* name) { return dialog->findChild<QPushButton*>(name); }
  // Gives the empty text both for a missing status line and for a blank one, so the cases without
  // a status need not tell the two apart.
  QString Status() {
    auto* t = dialog->findChild<TextBlock*>("advHuntStatus");
    return t ? t->FullText() : QString();
  }
};

TEST_F(AdvHuntTest, TheButtonsFollowWhereTheHeroesAreAndWhatTheyHunt) {
  struct Case {
    const char* what;
    int zone, hunt;
    bool ascended;
    int window;
    bool start, stop, hint;
    const char* status;  // a part of the status line, or "" for none
  };
  // Zones count from 0 here but from 1 in the window's words, so window 5 is announced as 6. A
  // hunt of -1 means that no zone is hunted.
  const Case cases[] = {
      {"a new game's own zone", 0, -1, false, 0, false, false, false, "지나고"},
      {"a passed zone", 3, -1, false, 1, true, false, true, ""},
      {"the hunted zone", 3, 1, false, 1, false, true, true, "사냥하고"},
      {"the current zone while hunting elsewhere", 3, 1, false, 3, false, true, false, "지나고"},
      {"a zone not reached", 3, -1, false, 5, false, false, false, "6지역은 아직"},
      {"after the story, any zone", 7, -1, true, 7, true, false, true, ""},
  };
  for (const auto& c : cases) {
    Open(State(c.zone, c.hunt, c.ascended), c.window);
    EXPECT_EQ(Button("advHuntStart") != nullptr, c.start) << c.what;
    EXPECT_EQ(Button("advHuntStop") != nullptr, c.stop) << c.what;
    EXPECT_EQ(dialog->findChild<QWidget*>("advHuntHint") != nullptr, c.hint) << c.what;
    // An empty status string ends at its first character, which sends the case to the branch that
    // wants no status text at all.
    if (*c.status) {
      EXPECT_TRUE(Status().contains(QString::fromUtf8(c.status))) << c.what << ": " << Status().toStdString();
    } else {
      EXPECT_TRUE(Status().isEmpty()) << c.what;
    }
  }
}

TEST_F(AdvHuntTest, StartAndStopGoThroughTheGame) {
  auto s = State(3, -1, false);
  // A count other than 0, so that the 0 read after the click can only come from starting the hunt.
  s.HuntSteps = 12;
  Open(s, 1);
  Button("advHuntStart")->click();
  EXPECT_EQ(game->Current().HuntZone, 1);
  EXPECT_EQ(game->Current().HuntSteps, 0);
  // Two separate resets: `reset(Make(...))` alone would run Make while the old window still lives,
  // and get null.
  dialog.reset();
  dialog.reset(AdvHuntWin::Make(nullptr, game, 1));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Button("advHuntStart"), nullptr) << "the hunted zone is not offered again";
  Button("advHuntStop")->click();
  EXPECT_EQ(game->Current().HuntZone, -1);
}

TEST_F(AdvHuntTest, TheZoneFiguresAndCellsComeFromTheCounters) {
  auto s = State(3, -1, false);
  // Zone 1 holds monsters 14..27; its shiny-capable ones are 14, 15, 19, 20, 21, 25, 27 (shiny
  // entries 7..13).
  s.DexCounts[14] = 300;
  // Counts of 30 and 29 sit on both sides of the limit of 30: ZoneAtLeast takes 300 and 30 but not
  // 29, which gives 2, while all three count as seen.
  s.DexCounts[15] = 30;
  s.DexCounts[16] = 29;
  // The 8 zones of 14 monsters fill indexes 0 to 111, so the counters that follow are indexed by
  // zone, here zone 1. The value has four digits to show the thousands separator in the window.
  s.DexCounts[112 + 1] = 1234;
  s.DexCounts[128 + 7] = 1;  // the shiny of monster 14
  EXPECT_EQ(Play::AdvHunts::ZoneSeen(s, 1), 3);
  EXPECT_EQ(Play::AdvHunts::ZoneShinies(s, 1), (Play::AdvHunts::Shinies{1, 7}));
  EXPECT_EQ(Play::AdvHunts::ZoneAtLeast(s, 1, 30), 2);
  EXPECT_EQ(Play::AdvHunts::ZoneAtLeast(s, 1, 300), 1);
  EXPECT_TRUE(Play::AdvHunts::ShinyCaught(s, 14));
  // Monster 15 has a shiny entry, the 8th, but its counter was left alone; many ordinary wins do
  // not make a shiny catch.
  EXPECT_FALSE(Play::AdvHunts::ShinyCaught(s, 15));
  EXPECT_FALSE(Play::AdvHunts::ShinyCaught(s, 16)) << "16 has no shiny variant";
  Open(s, 1);
  const auto cells = Tests::Live(dialog.get(), "advHuntCell");
  ASSERT_EQ(cells.size(), 14u);
  EXPECT_EQ(cells[0]->toolTip(), AdvDex::EntryName(14));
  EXPECT_TRUE(cells[0]->property("shiny").toBool());
  // Cell 3 stands for monster 14 + 3 = 17, whose counter was not set.
  EXPECT_TRUE(cells[3]->toolTip().isEmpty()) << "not met: no name";
  EXPECT_FALSE(cells[3]->property("met").toBool());
  QStringList lines;
  // The figures are looked for in the text of the whole window, so the test does not depend on
  // which label holds them. Joining with line breaks keeps a match from running across two labels.
  for (auto* t : Tests::Live<TextBlock>(dialog.get(), nullptr)) lines << t->FullText();
  EXPECT_TRUE(lines.join('\n').contains("3/14")) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.join('\n').contains("1/7"));
  EXPECT_TRUE(lines.join('\n').contains("1,234"));
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(dialog.get(), "adv-hunt", 440)));

  // An empty zone: 14 placeholders without names.
  Open(State(3, -1, false), 2);
  for (auto* c : Tests::Live(dialog.get(), "advHuntCell")) EXPECT_TRUE(c->toolTip().isEmpty());
}

TEST_F(AdvHuntTest, OnlyZonesZeroToSevenOpenAndOneWindowAtATime) {
  game = Tests::AdvGameWith(State(3, -1, false));
  // Refused zones must leave no trace: Showing is still false afterwards, and zone 0 can open.
  EXPECT_EQ(AdvHuntWin::Make(nullptr, game, 8), nullptr);
  EXPECT_EQ(AdvHuntWin::Make(nullptr, game, -1), nullptr);
  EXPECT_FALSE(AdvHuntWin::Showing());
  dialog.reset(AdvHuntWin::Make(nullptr, game, 0));
  ASSERT_TRUE(dialog);
  // Zone 1 is valid by itself; it is refused because `dialog` still holds the window of zone 0.
  EXPECT_EQ(AdvHuntWin::Make(nullptr, game, 1), nullptr);
}

}  // namespace
}  // namespace Pylonar::UI
