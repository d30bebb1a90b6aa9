// A viewer's long-term reference slots: a recovery predicts from the newer acknowledged slot,
// and the encoder's forgetting of later pictures is followed.
#include "main/serve/stream/long_term_slots.h"

#include <gtest/gtest.h>

namespace Pylonar::Companion {
namespace {

TEST(LongTermSlots, TheNewerAcknowledgedSlotServesAndANewerMarkIsForgottenWithIt) {
  LongTermSlots s;
  EXPECT_EQ(s.Use(), -1);
  s.Mark(0, 100);
  s.Mark(1, 140);
  s.Acknowledge(120);  // no slot holds it
  EXPECT_EQ(s.Use(), -1);
  s.Acknowledge(100);
  // 140 is not acknowledged yet: 100 serves, and predicting from it forgets 140 in the encoder.
  EXPECT_EQ(s.Use(), 0);
  s.Acknowledge(140);  // late: the encoder no longer holds it
  EXPECT_EQ(s.Use(), 0);
  s.Mark(1, 180);
  s.Acknowledge(180);
  EXPECT_EQ(s.Use(), 1);
  EXPECT_EQ(s.ids[0], 100);  // older than the one used: kept
  s.Mark(1, -1);  // marked, its number not known yet
  s.Acknowledge(-1);
  EXPECT_EQ(s.Use(), 0);
  s.Reset();
  EXPECT_EQ(s.Use(), -1);
}

}  // namespace
}  // namespace Pylonar::Companion
