#include "stream/session_requests.h"

#include <gtest/gtest.h>

namespace Pylonar::Stream {
namespace {

// Recovery requests are taken only while the encoder offers them, and a new encoder's offer
// drops a reference use asked of the one before.
TEST(SessionRequests, RecoveryNeedsTheEncodersOffer) {
  SessionSettings settings;
  SessionRequests r(settings);
  r.LtrUse(0);
  EXPECT_EQ(r.Invalidation(1000), 0);
  EXPECT_FALSE(r.RecoveryPending());

  r.Offer(true, 8);
  EXPECT_EQ(r.Ltr(), 1);
  EXPECT_EQ(r.RfiOn(), 8);
  for (int32_t index : {-1, 2}) {
    r.LtrUse(index);
    EXPECT_EQ(r.TakeLtrUse(), -1) << index;
  }
  r.LtrUse(1);
  EXPECT_TRUE(r.RecoveryPending());
  r.Offer(false, 8);
  EXPECT_EQ(r.TakeLtrUse(), -1) << "the new encoder's offer drops the pending use";

  EXPECT_EQ(r.Invalidation(-1), 0);
  EXPECT_EQ(r.Invalidation(0), 1);
  EXPECT_EQ(r.TakeInvalidation(), 0);
}

// Of several lost frames the oldest is invalidated, whatever the order of the reports.
TEST(SessionRequests, TheOldestInvalidationWins) {
  SessionSettings settings;
  SessionRequests r(settings);
  r.Offer(false, 8);
  EXPECT_EQ(r.Invalidation(5000), 1);
  EXPECT_EQ(r.Invalidation(3000), 1);
  EXPECT_EQ(r.Invalidation(4000), 1);
  EXPECT_TRUE(r.InvalidationPending());
  EXPECT_EQ(r.TakeInvalidation(), 3000);
  EXPECT_FALSE(r.InvalidationPending());
  EXPECT_GT(r.LastRecovery(), 0);
}

// Rates and sizes within their bounds are kept until taken; a preset asks for the size in use.
TEST(SessionRequests, RatesSizesAndPresets) {
  SessionSettings settings;
  SessionRequests r(settings);
  const struct {
    int32_t fps;
    int32_t kept;
  } rates[] = {{4, 0}, {5, 5}, {120, 120}, {121, 0}};
  for (const auto& c : rates) {
    r.FrameRate(c.fps);
    EXPECT_EQ(r.TakeFrameRate(), c.kept) << c.fps;
  }
  r.BitRate(1);
  EXPECT_EQ(r.TakeBitRate(), 1);
  EXPECT_EQ(r.TakeBitRate(), 0);

  r.Resize(0, 10);
  EXPECT_FALSE(r.SizePending());
  r.Resize(1920, 1080);
  EXPECT_EQ(r.TakeSize(), std::make_pair(1920, 1080));
  EXPECT_FALSE(r.SizePending());

  settings.flags = StillMode | PresetQuality;
  r.Preset(PresetSpeed | StillMode | IdleSharpen);
  EXPECT_EQ(settings.flags.load(), StillMode | PresetSpeed) << "only the preset bits change";
  EXPECT_FALSE(r.SizePending()) << "no size yet: nothing to open again";
  settings.outW = 640;
  settings.outH = 360;
  r.Preset(PresetQuality);
  EXPECT_EQ(r.TakeSize(), std::make_pair(640, 360));
}

}  // namespace
}  // namespace Pylonar::Stream
