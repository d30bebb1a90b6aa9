/*
 * Drives a ConnectPreview on a fake clock and checks which step its card shows, when it closes
 * itself and when it calls its callback. The timed tests use Open instead of Run, so no nested
 * loop blocks them and they move time on themselves with Advance. The last test never opens its
 * dialogs, because it looks only at what the constructor builds.
 */
#include "main/designs/connecting/connect_preview.h"

#include <gtest/gtest.h>

#include "main/designs/connecting/connect_anims.h"
#include "main/designs/connecting/connect_art_animals.h"
#include "main/designs/connecting/connect_card.h"
#include "main/designs/connecting/connect_steps_look.h"
#include "main/designs/connecting/designs.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "testsupport/fake_clock.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;

// The clock is a fixture member, so it is in place before a test builds its preview and outlives
// it.
struct PreviewTest : Tests::WithKitApp, ::testing::Test {
  Tests::ScopedFakeClock clock;
  int done = 0;
  PreviewTest() { Motion::SetEnabled(false); }
  // Motion is a global switch, so it is turned on again for whatever test runs next.
  ~PreviewTest() override { Motion::SetEnabled(true); }
};

TEST_F(PreviewTest, LoopingPreviewStepsEvery1Point6SecondsAndNeverCallsDone) {
  ConnectPreview p(nullptr, false, std::nullopt, std::nullopt, false, [&] { ++done; });
  p.Open();
  EXPECT_EQ(p.Card()->Step, 0);
  clock->Advance(1600);
  EXPECT_EQ(p.Card()->Step, 1);
  clock->Advance(1600);
  EXPECT_EQ(p.Card()->Step, 2);
  EXPECT_TRUE(p.Card()->Pill()->Shown());  // 3.2 s on the card's own clock
  clock->Advance(1600);                     // 4.8 s: starts over, the pill hides again
  EXPECT_EQ(p.Card()->Step, 0);
  EXPECT_FALSE(p.Card()->Pill()->Shown());
  clock->Advance(20 * 1600);
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(p.Dialog()->isVisible());
}

TEST_F(PreviewTest, OneTimePreviewClosesItselfAt6Point4SecondsAndCallsDoneOnce) {
  ConnectPreview p(nullptr, false, std::string(Designs::Comet), std::nullopt, true, [&] { ++done; });
  p.Open();
  clock->Advance(3200);
  EXPECT_EQ(p.Card()->Step, 2);
  // 3200 + 3199 = 6399 ms, one short of the limit: the dialog must still stand, and the next
  // millisecond closes it.
  clock->Advance(3199);
  EXPECT_TRUE(p.Dialog()->isVisible());
  EXPECT_EQ(done, 0);
  clock->Advance(1);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(p.Running());
  EXPECT_FALSE(p.Dialog()->isVisible());
  EXPECT_EQ(p.Dialog()->Result(), std::nullopt);
  clock->Advance(10000);
  EXPECT_EQ(done, 1);
}

TEST_F(PreviewTest, ClosingByHandStopsTheTimerWithoutDone) {
  ConnectPreview p(nullptr, true, std::nullopt, std::nullopt, true, [&] { ++done; });
  p.Open();
  clock->Advance(1600);
  p.Dialog()->Close(false);
  EXPECT_FALSE(p.Running());
  // 1.6 s plus 10 s goes well past 6.4 s, so a timer left running would have called done by now.
  clock->Advance(10000);
  EXPECT_EQ(done, 0);
}

TEST_F(PreviewTest, TerminalVariantUsesShellStepsTheSceneAndTheGivenAccent) {
  QColor accent = QColor::fromRgba(0xFFFF8800u);
  ConnectPreview p(nullptr, true, std::string(Designs::Yarn), accent, false, {});
  EXPECT_EQ(p.Card()->Accent(), accent);
  ASSERT_NE(p.Card()->Animals(), nullptr);
  EXPECT_TRUE(p.Card()->Animals()->Terminal());
  auto* term = dynamic_cast<TerminalAnim*>(p.Card()->Animals()->Animation());
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(term->Accent(), accent);
  EXPECT_EQ(p.Card()->StepsLook()->Labels(), ConnectCard::ShellSteps());
  // Without an accent both use the palette's.
  ConnectPreview q(nullptr, true, std::nullopt, std::nullopt, false, {});
  EXPECT_EQ(q.Card()->Accent(), Ui::AccentTone.Color());
  EXPECT_EQ(dynamic_cast<TerminalAnim*>(q.Card()->AnimationPlace())->Accent(), Ui::AccentTone.Color());
}

}  // namespace
