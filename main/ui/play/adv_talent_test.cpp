// The talent window over a real adventure in a folder of its own: the step buttons by level and
// points, the picker's taken, current and affordable kinds and the level a new kind takes, the
// switch and the two lower buttons, and the summary card.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_rules.h"
#include "main/kit/controls.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_card_test_kit.h"
#include "main/ui/play/adv_talent.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

// Open writes the state to a save, loads a game from it and builds the window without showing it.
// The dialog is declared after the game, so it is destroyed first.
struct AdvTalentTest : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<Play::AdvGame> game;
  std::unique_ptr<Modal> dialog;

  // Level `level` with slots 0..2 at levels 3, 2, 0 (kinds 0, 1, -): 6 + 3 points spent.
  void Open(int level) {
    Play::AdvState s;
    s.HeroClass = 0;
    s.HeroLevel = level;
    s.Exp = 0;
    s.AutoTalentsOn = false;
    s.TalentKinds = {0, 1, 0, 0, 0, 0, 0};
    s.TalentLevels = {3, 2, 0, 0, 0, 0, 0};
    // The braces make the shift 64 bits wide, since shifting a plain int by 40 is undefined. The
    // result has the lowest 40 bits set.
    s.QuestsDone = (int64_t{1} << 40) - 1;
    game = Tests::AdvGameWith(s);
    // Make runs before reset deletes the old dialog, so a second Open in one test would get null
    // while the first window lives. Reset the dialog first if a test needs another.
    dialog.reset(AdvInsWin::Make(nullptr, game));
    ASSERT_TRUE(dialog);
  }
  // Looks the row up afresh on each call, because every change rebuilds the rows and a pointer
  // kept from before would be stale.
  QWidget* Slot(int i) {
    for (auto* r : Tests::Live(dialog.get(), "advTalentSlot"))
      if (r->property("slot").toInt() == i) return r;
    return nullptr;
  }
  // The button must exist, as front on an empty result is undefined.
  QPushButton* Step(int i, const char* name) { return Tests::Live<QPushButton>(Slot(i), name).front(); }
  // A missing line reads as empty text, which lets the test check that an empty slot has no value
  // line.
  QString SlotText(int i, const char* name) {
    auto t = Tests::Live<TextBlock>(Slot(i), name);
    return t.empty() ? QString() : t.front()->FullText();
  }
};

TEST_F(AdvTalentTest, StepButtonsFollowTheLevelAndThePointsLeft) {
  Open(11);  // 9 spent, 2 left
  EXPECT_EQ(Play::AdvTalent::Points(game->Current()), 2);
  EXPECT_EQ(SlotText(0, "advTalentPips"), "●●●");
  EXPECT_FALSE(Step(0, "advTalentPlus")->isEnabled()) << "level 3 is the top";
  EXPECT_TRUE(Step(0, "advTalentMinus")->isEnabled());
  EXPECT_FALSE(Step(1, "advTalentPlus")->isEnabled()) << "level 3 costs 3 more, 2 are left";
  EXPECT_EQ(SlotText(2, "advTalentPips"), "○○○");
  EXPECT_FALSE(Step(2, "advTalentPlus")->isEnabled()) << "a first level comes from the picker";
  EXPECT_FALSE(Step(2, "advTalentMinus")->isEnabled());
  EXPECT_TRUE(SlotText(2, "advTalentKindLine").startsWith("재능 없음"));
  EXPECT_TRUE(SlotText(2, "advTalentValue").isEmpty());
  EXPECT_EQ(SlotText(1, "advTalentValue"), QString::fromStdString(Play::AdvTalent::ValueText(1, 2)));
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(dialog.get(), "adv-talents", 520)));

  // Going from level 3 to 2 gives 3 points back: spent falls from 9 to 6, which leaves 5 of 11.
  // Raising slot 1 to level 3 then takes 3 of them.
  Step(0, "advTalentMinus")->click();
  EXPECT_EQ(game->Current().TalentLevels[0], 2);
  EXPECT_EQ(SlotText(0, "advTalentPips"), "●●○") << "rebuilt from the state";
  EXPECT_TRUE(Step(1, "advTalentPlus")->isEnabled()) << "5 points left now";
  Step(1, "advTalentPlus")->click();
  EXPECT_EQ(game->Current().TalentLevels[1], 3);
  EXPECT_EQ(AdvInsWin::Make(nullptr, game), nullptr) << "one talent window at a time";
}

TEST_F(AdvTalentTest, ThePickerOffersWhatThePointsAndTheKindLimitAllow) {
  Open(11);
  // This is a copy for OfferOf alone. The game keeps the talents from Open, and the picker further
  // down works on those.
  auto s = game->Current();
  s.TalentKinds = {0, 0, 0, 1, 0, 0, 0};
  s.TalentLevels = {1, 1, 0, 2, 0, 0, 0};  // kind 0 twice elsewhere; 5 spent, 6 left
  struct Case {
    int slot, kind;
    AdvInsWin::Offer offer;
    const char* what;
  };
  const Case cases[] = {
      {2, 0, {1, true, false, false}, "kind 0 is already in two other slots"},
      {2, 1, {1, false, false, true}, "an empty slot takes level 1"},
      {3, 1, {2, false, true, true}, "the current kind"},
      {3, 2, {2, false, false, true}, "another kind keeps level 2 at no extra cost"},
      {0, 0, {1, false, true, true}, "slot 0's own kind is counted once elsewhere"},
  };
  // OfferOf depends only on its arguments, so these cases need no window and can't affect each
  // other.
  for (const auto& c : cases) EXPECT_EQ(AdvInsWin::OfferOf(s, c.slot, c.kind), c.offer) << c.what;
  // No point left: an empty slot can take nothing.
  s.HeroLevel = 5;
  for (int k = 0; k < AdvInsWin::Kinds; ++k) EXPECT_FALSE(AdvInsWin::OfferOf(s, 2, k).Affordable) << k;

  // In the window: picking for the empty slot 2 gives it level 1 and closes the picker.
  std::unique_ptr<Modal> picker(AdvInsWin::MakePicker(nullptr, game, 2, false));
  // The rows stand in kind order, so the index is the kind. In the game's own state kind 1 sits in
  // one other slot, which is below the limit and leaves its row without the taken note.
  const auto rows = Tests::Live(picker.get(), "advTalentKind");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(Tests::Live(rows[1], "advTalentTaken").empty());
  Tests::ReleaseOn(rows[3]);
  EXPECT_EQ(game->Current().TalentKinds[2], 3);
  EXPECT_EQ(game->Current().TalentLevels[2], 1);
  // The result is the true that the row's handler passes to Close.
  EXPECT_EQ(picker->Result(), std::optional<bool>(true));
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(picker.get(), "adv-talent-picker", 420)));
  // The current kind is outlined and takes no click.
  picker.reset(AdvInsWin::MakePicker(nullptr, game, 2, false));
  // Asks for the frame type because Clickable belongs to AdvFrame, not to QWidget.
  const auto again = Tests::Live<AdvFrame>(picker.get(), "advTalentKind");
  EXPECT_TRUE(again[3]->property("current").toBool());
  EXPECT_FALSE(again[3]->Clickable());
}

TEST_F(AdvTalentTest, HandChangesTurnAutomaticPlacingOffAndTheSwitchPlacesAtOnce) {
  Open(11);
  Tests::Live<QPushButton>(dialog.get(), "advTalentClear").front()->click();
  EXPECT_EQ(Play::AdvTalent::Spent(game->Current()), 0);
  EXPECT_FALSE(game->Current().AutoTalentsOn);

  // Level 11: the class's first slot to level 3 (6 points), the second to 2 (3), nothing more fits.
  auto* sw = Tests::Live<Switch>(dialog.get(), "advTalentAuto").front();
  EXPECT_FALSE(sw->IsOn());
  // The handler changes the game within this call, so the state can be checked straight away. Only
  // the rebuild is posted, and it is awaited below.
  sw->SetOn(true);
  auto s = game->Current();
  EXPECT_TRUE(s.AutoTalentsOn);
  EXPECT_EQ(s.TalentLevels, (std::array<int32_t, 7>{3, 2, 0, 0, 0, 0, 0})) << "placed at once";
  EXPECT_EQ(s.TalentKinds[0], Play::AdvData::DefaultTalentKinds[0]);
  // The old pointer is only compared here, not followed, since the rebuild has replaced that
  // switch.
  ASSERT_TRUE(Tests::PumpUntil([&] { return Tests::Live<Switch>(dialog.get(), "advTalentAuto").front() != sw; }))
      << "the rebuild follows the switch's own event";
  EXPECT_TRUE(Tests::Live<Switch>(dialog.get(), "advTalentAuto").front()->IsOn());

  Tests::Live<QPushButton>(dialog.get(), "advTalentSuggest").front()->click();
  EXPECT_TRUE(game->Current().AutoTalentsOn) << "placing once leaves the switch as it was";
  // Works because automatic placing has put slot 0 at level 3; on an empty slot the minus button
  // would be disabled and the click ignored.
  Step(0, "advTalentMinus")->click();
  EXPECT_FALSE(game->Current().AutoTalentsOn) << "a hand change turns it off";
  EXPECT_FALSE(Tests::Live<Switch>(dialog.get(), "advTalentAuto").front()->IsOn());
}

TEST_F(AdvTalentTest, TheCardListsTheLevelledSlotsAndOpensTheWindow) {
  Open(11);
  // The window from Open must go first, as the card could not open a second one beside it.
  dialog.reset();
  std::unique_ptr<QWidget> card(AdvInsWin::Card(game->Current(), nullptr, game));
  const QString line = Tests::Live<TextBlock>(card.get(), "advTalentSummary").front()->FullText();
  EXPECT_EQ(line, QString::fromStdString(Play::AdvTalent::KindName(0) + " 3 · " + Play::AdvTalent::KindName(1) + " 2"));
  // A default state has no levelled slot, which gives the card its fallback line.
  Play::AdvState none;
  std::unique_ptr<QWidget> empty(AdvInsWin::Card(none, nullptr, game));
  EXPECT_EQ(Tests::Live<TextBlock>(empty.get(), "advTalentSummary").front()->FullText(), "재능 없음");
  bool after = false;
  // Builds a new card, because the callback is fixed when the card is made.
  card.reset(AdvInsWin::Card(game->Current(), nullptr, game, [&] { after = true; }));
  EXPECT_TRUE(Tests::OpensModal([&] { Tests::ReleaseOn(card.get()); }));
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace Pylonar::UI
