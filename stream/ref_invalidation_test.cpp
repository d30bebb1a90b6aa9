#include "stream/ref_invalidation.h"

#include <gtest/gtest.h>

#include <vector>

namespace Pylonar::Stream {
namespace {

constexpr int64_t FrameStep = 166'666;  // 60 frames per second in 100 ns units

TEST(InvalidationHistory, RecoveryOrKeyFrame) {
  InvalidationHistory h;
  h.Reset(16);
  for (int i = 0; i < 10; ++i) h.AddFrame(i * FrameStep, i == 0);
  std::vector<int64_t> invalidated;
  auto inv = [&](int64_t ts) {
    invalidated.push_back(ts);
    return true;
  };
  // A frame 3 frames back: three entries are invalidated and the next frame is a recovery frame.
  EXPECT_EQ(h.Step(7 * FrameStep / 10, false, inv), InvalidationHistory::Result::Recovery);
  EXPECT_EQ(invalidated.size(), 3u);
  // The same loss again: already invalidated, so a key frame.
  EXPECT_EQ(h.Step(7 * FrameStep / 10, false, inv), InvalidationHistory::Result::KeyFrame);
  // No request, or a frame that is a key frame anyway: nothing.
  EXPECT_EQ(h.Step(-1, false, inv), InvalidationHistory::Result::None);
  EXPECT_EQ(h.Step(8 * FrameStep / 10, true, inv), InvalidationHistory::Result::None);
  int32_t v[4];
  h.Read(v);
  EXPECT_EQ(v[0], 1);  // handled
  EXPECT_EQ(v[1], 1);  // too old
  EXPECT_EQ(v[2], 0);  // failed
  EXPECT_EQ(v[3], 3);  // deepest
  h.Read(v);
  EXPECT_EQ(v[0], 0);
}

TEST(InvalidationHistory, TooDeepOldOrFailed) {
  InvalidationHistory h;
  h.Reset(4);
  for (int i = 0; i < 10; ++i) h.AddFrame(i * FrameStep, i == 0);
  auto ok = [](int64_t) { return true; };
  // Four frames back with four kept: too deep.
  EXPECT_EQ(h.Step(6 * FrameStep / 10, false, ok), InvalidationHistory::Result::KeyFrame);
  // Before the last key frame: nothing counted.
  InvalidationHistory k;
  k.Reset(16);
  k.AddFrame(0, false);
  k.AddFrame(FrameStep, true);
  k.AddFrame(2 * FrameStep, false);
  EXPECT_EQ(k.Step(0, false, ok), InvalidationHistory::Result::None);
  // The encoder refuses: a key frame and a failure.
  InvalidationHistory f;
  f.Reset(16);
  for (int i = 0; i < 5; ++i) f.AddFrame(i * FrameStep, i == 0);
  EXPECT_EQ(f.Step(3 * FrameStep / 10, false, [](int64_t) { return false; }), InvalidationHistory::Result::KeyFrame);
  int32_t v[4];
  f.Read(v);
  EXPECT_EQ(v[2], 1);
  // History holds 32 frames; the oldest one cannot be invalidated.
  InvalidationHistory l;
  l.Reset(16);
  for (int i = 0; i < 40; ++i) l.AddFrame(i * FrameStep, i == 0);
  EXPECT_EQ(l.Step(8 * FrameStep / 10, false, ok), InvalidationHistory::Result::KeyFrame);
}

}  // namespace
}  // namespace Pylonar::Stream
