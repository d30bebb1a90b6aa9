/*
 * Checks the connecting card by building real cards and reading back what they show: step chips or
 * designed steps, the elapsed pill, the animation's place and the title. Time comes from a fake
 * clock, so a test moves it by hand and reads the result at once. Most of the checks go through
 * the card's accessors; the chip test also renders the chips and samples pixels. The design is
 * either handed to the card or, for the checks of the current design, set through Look beforehand.
 */
#include "main/ui/connecting/connect_card.h"


#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/ui/connecting/connect_anims.h"
#include "main/ui/connecting/connect_art_animals.h"
#include "main/ui/connecting/connect_steps_look.h"
#include "main/ui/connecting/designs.h"
#include "main/ui/connecting/metro_art.h"
#include "main/ui/connecting/recording_art_test.h"
#include "main/ui/kit/kit_test_app.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;
using State = StepChips::State;

// The clock is a fixture member while the cards are locals of the tests, so a card is gone before
// the real time source returns. The accent is fixed and opaque, which lets the pixel checks expect
// definite values.
struct ConnectCardTest : Tests::WithKitApp, ::testing::Test {
  Tests::ScopedFakeClock clock;
  const QColor accent = QColor::fromRgba(0xFF4F8CFFu);
  // With no design given the card falls back on the current look's. An animation is passed as a
  // bare pointer, and the shell test shows the card's panel becoming its parent.
  std::unique_ptr<ConnectCard> Card(std::optional<std::string> design = std::nullopt, QWidget* anim = nullptr,
                                    std::optional<std::vector<QString>> steps = std::nullopt) {
    return std::make_unique<ConnectCard>("office-pc", QString("10.0.0.5"), "RDP", QString(QChar(0x25A3)), steps, anim,
                                         design, accent);
  }
};

TEST_F(ConnectCardTest, ChipsFollowTheStepAndTheSameStepDoesNotRebuild) {
  auto card = Card();
  ASSERT_NE(card->Chips(), nullptr);
  EXPECT_EQ(card->StepsLook(), nullptr);
  struct Case {
    int step;
    State a, b, c;
  };
  // Chips before the step are done, the one at the step is current and later ones are still to
  // come. Step 2 therefore gives done, done, current; 3 lies past the last chip, so all are done,
  // and -1 lies before the first, so none has begun.
  for (Case k : {Case{0, State::Current, State::ToCome, State::ToCome}, Case{2, State::Done, State::Done, State::Current},
                 Case{3, State::Done, State::Done, State::Done}, Case{-1, State::ToCome, State::ToCome, State::ToCome}}) {
    card->SetStep(k.step);
    // The step is read back from the chips, so a step that SetStep did not pass on to them fails
    // here too.
    EXPECT_EQ(StepChips::StateOf(0, card->Chips()->Step()), k.a) << k.step;
    EXPECT_EQ(StepChips::StateOf(1, card->Chips()->Step()), k.b) << k.step;
    EXPECT_EQ(StepChips::StateOf(2, card->Chips()->Step()), k.c) << k.step;
  }
  card->SetStep(2);
  // The count is taken after step 2 is already set, so the second identical call must leave it
  // unchanged.
  int built = card->Chips()->Rebuilds();
  card->SetStep(2);
  EXPECT_EQ(card->Chips()->Rebuilds(), built);
  // Writing Step and rendering shows the same as SetStep.
  card->Step = 1;
  card->RenderSteps();
  EXPECT_EQ(card->Chips()->Step(), 1);

  // Pixels: the current chip's outline is the accent, a done chip is filled with it.
  card->resize(card->sizeHint());
  card->show();
  QImage img = Tests::Clear(card->Chips());
  QRectF cur = card->Chips()->ChipRect(1), done = card->Chips()->ChipRect(0);
  // Samples just inside the chip's top edge, where the outline runs; the accent's blue is 255,
  // hence the bound of 200.
  QColor edge = img.pixelColor(int(cur.center().x()), int(cur.top() + 0.6));
  EXPECT_GT(edge.blue(), 200) << edge.name(QColor::HexArgb).toStdString();
  // Near the left edge at mid height the sample meets the fill. An alpha of 51 is a fifth of 255,
  // so a done chip is a light wash of the accent.
  QColor fill = img.pixelColor(int(done.left() + 5), int(done.center().y()));
  EXPECT_NEAR(fill.alpha(), 51, 3);
}

TEST_F(ConnectCardTest, ElapsedPillFirstShowsAtTwoSecondsAndKeepsCountingAfterReattach) {
  auto card = Card();
  card->show();
  EXPECT_FALSE(card->Pill()->Shown());
  clock->Advance(1000);
  EXPECT_FALSE(card->Pill()->Shown());
  clock->Advance(999);
  EXPECT_FALSE(card->Pill()->Shown());
  // The total is now exactly 2000 ms; one millisecond earlier the pill was still hidden.
  clock->Advance(1);
  EXPECT_TRUE(card->Pill()->Shown());
  EXPECT_TRUE(card->Pill()->Text().contains("2"));
  card->hide();
  clock->Advance(5000);
  EXPECT_TRUE(card->Pill()->Text().contains("2"));  // no ticks while detached
  card->show();
  clock->Advance(1000);
  // Time spent hidden counts: 2000 + 5000 + 1000 ms since the start gives 8 seconds, not 3.
  EXPECT_TRUE(card->Pill()->Text().contains("8"));
  // A start moved forward (the preview's loop) hides the pill again.
  card->StartedAt = Sys::TickMs();
  card->UpdateElapsed();
  EXPECT_FALSE(card->Pill()->Shown());
}

TEST_F(ConnectCardTest, DesignedStepsFollowTheDesignTheSettingAndTheOverride) {
  struct Case {
    std::string current;
    std::optional<std::string> override_;
    bool setting, designed;
  };
  // Without an override, designed steps need both a design other than the default and the setting
  // turned on. An override decides alone: Comet gets designed steps with the setting off, and the
  // default design gets chips.
  for (const Case& k : {Case{Look::DefaultDesign, std::nullopt, true, false},
                        Case{Designs::Blossom, std::nullopt, true, true},
                        Case{Designs::Blossom, std::nullopt, false, false},
                        Case{Look::DefaultDesign, std::string(Designs::Comet), false, true},
                        Case{Look::DefaultDesign, std::string(Look::DefaultDesign), false, false}}) {
    Base::Prefs::SetBool(ConnectCard::StepsArtKey, k.setting);
    auto card = k.override_ ? std::make_unique<ConnectCard>("t", std::nullopt, "RDP", "x", std::nullopt, nullptr,
                                                            k.override_, accent)
                            : nullptr;
    if (!card) {
      // The current design comes from the look when no override is given.
      struct Src : DesignSource {
        bool Known(const std::string&) override { return true; }
        bool InSeason(const std::string&) override { return true; }
        std::map<std::string, std::string> Palette(const std::string&, const std::string&) override { return {}; }
        double Roundness(const std::string&) override { return 1; }
      };
      Look::SetDesignSource(std::make_shared<Src>());
      Look::Set(k.current, Look::Dark);
      card = std::make_unique<ConnectCard>("t", std::nullopt, "RDP", "x");
      EXPECT_EQ(card->Design(), k.current);
    }
    EXPECT_EQ(card->StepsLook() != nullptr, k.designed) << k.current << " " << k.setting;
    // Exactly one of the two step displays exists, so code using either must check for null.
    EXPECT_EQ(card->Chips() != nullptr, !k.designed);
  }
}

TEST_F(ConnectCardTest, StepPauseIsLongOnlyForFishing) {
  EXPECT_EQ(Card(std::string(Designs::Fishing))->StepMs(), 1000);
  EXPECT_EQ(Card(std::string(Designs::Yarn))->StepMs(), 350);
  EXPECT_EQ(Card()->StepMs(), 350);
}

TEST_F(ConnectCardTest, ShellCardInAnAnimalDesignPutsTheTerminalIntoTheScenePanel) {
  // Not held in a smart pointer, because the scene panel becomes its Qt parent and deletes it
  // along with the card.
  auto* term = new TerminalAnim(accent, TerminalAnim::Command("", "h", 22));
  auto card = Card(std::string(Designs::Bounce), term, ConnectCard::ShellSteps());
  ASSERT_NE(card->Animals(), nullptr);
  EXPECT_TRUE(card->Animals()->Terminal());
  EXPECT_EQ(card->Animals()->Animation(), term);
  // The panel's 215 equals the terminal's offset of 37 plus 178, the height of the default card's
  // animation place.
  EXPECT_EQ(card->Animals()->height(), 215);
  EXPECT_EQ(term->parentWidget(), card->Animals());
  EXPECT_EQ(term->y(), 37);
  // The monitor in the same design is not a terminal; the default design has no panel.
  EXPECT_FALSE(Card(std::string(Designs::Bounce))->Animals()->Terminal());
  EXPECT_EQ(Card()->Animals(), nullptr);
  EXPECT_EQ(Card()->AnimationPlace()->height(), 178);
}

TEST_F(ConnectCardTest, LongTitleIsCutWhileTileAndBadgeKeepTheirSize) {
  auto card = std::make_unique<ConnectCard>(QString(60, QChar('W')), std::nullopt, "RDP", "x");
  card->resize(card->sizeHint());
  card->show();
  // Lets pending layout events run, so the widths below are the settled ones.
  QApplication::processEvents();
  EXPECT_LE(card->TitleText()->width(), 260);
  EXPECT_TRUE(card->TitleText()->Trimmed());
  EXPECT_EQ(card->width(), 420);
  // The metro scene and LastTitle get the full 60 letters; only the label on the card is cut.
  EXPECT_EQ(MetroArt::Destination(), QString(60, QChar('W')));
  EXPECT_EQ(ConnectCard::LastTitle(), QString(60, QChar('W')));
}

}  // namespace
