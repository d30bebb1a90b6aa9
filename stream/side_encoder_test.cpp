// Side encoders on running sessions: refusals, their own size and rate, the parent's end.
#include "stream/side_encoder.h"

#include <gtest/gtest.h>

#include <thread>

#include "stream/stream_test_util.h"

namespace Pylonar::Stream {
namespace {

using namespace TestUtil;

// A screen that changes at every acquire.
class MovingSource final : public CaptureSource {
 public:
  MovingSource(int w, int h) : w_(w), h_(h) {}
  CaptureKind Kind() const override { return CaptureKind::Duplication; }
  Code Setup(bool, CaptureInfo& info) override {
    info.width = w_;
    info.height = h_;
    info.monitor = Rect{0, 0, w_, h_};
    return Ok;
  }
  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    // A screen gives pictures at its own pace, not as fast as the caller asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, timeoutMs / 2)));
    auto bgra = Picture(w_, h_, n_++);
    SourcePicture pic;
    pic.data = bgra.data();
    pic.stride = w_ * 4;
    pic.width = w_;
    pic.height = h_;
    return convert(pic);
  }

 private:
  int w_, h_, n_ = 0;
};

StreamSession* Parent(Collector& c, uint32_t flags = 0, int fps = 60) {
  StartParams p;
  p.width = 128;
  p.height = 96;
  p.frameRate = fps;
  p.bitRate = 2000;
  p.flags = flags;
  p.callback = &Collector::OnFrame;
  p.user = &c;
  char err[256] = {};
  auto src = (flags & PushedFrames) ? nullptr : std::make_unique<MovingSource>(128, 96);
  StreamSession* s = StreamSession::Start(p, std::move(src), err, sizeof err);
  EXPECT_NE(s, nullptr) << err;
  return s;
}

StreamSession* Side(StreamSession* parent, Collector& c, std::string& why, uint32_t flags = 0, int fps = 15,
                    int kbps = 1000) {
  return SideOpen(parent, 64, 48, fps, kbps, 0, flags, &Collector::OnFrame, &c, why);
}

TEST(SideEncoder, RefusalsAndOneSidePerParent) {
  Collector pc, sc;
  std::string why;
  EXPECT_EQ(Side(nullptr, sc, why), nullptr);
  EXPECT_EQ(why, "unsupported");
  StreamSession* parent = Parent(pc);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(SideOpen(parent, 64, 48, 15, 1000, 0, 0, nullptr, nullptr, why), nullptr);
  EXPECT_EQ(why, "unsupported");
  EXPECT_EQ(Side(parent, sc, why, Chroma444), nullptr);
  EXPECT_EQ(why, "444");

  StreamSession* side = Side(parent, sc, why);
  ASSERT_NE(side, nullptr) << why;
  EXPECT_EQ(SideAlive(side), 1);
  Collector other;
  EXPECT_EQ(Side(parent, other, why), nullptr);
  EXPECT_EQ(why, "busy");
  // A side is never a parent.
  EXPECT_EQ(Side(side, other, why), nullptr);
  EXPECT_EQ(why, "unsupported");
  SideClose(side);
  SideClose(nullptr);
  EXPECT_EQ(SideAlive(nullptr), 0);
  side = Side(parent, other, why);
  ASSERT_NE(side, nullptr) << why;
  SideClose(side);
  StreamSession::Stop(parent);

  Collector push;
  parent = Parent(push, PushedFrames);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(Side(parent, sc, why), nullptr);
  EXPECT_EQ(why, "push");
  StreamSession::Stop(parent);
}

TEST(SideEncoder, EncodesAtItsOwnSizeAndRateUntilTheParentEnds) {
  Collector pc, sc;
  std::string why;
  StreamSession* parent = Parent(pc);
  ASSERT_NE(parent, nullptr);
  StreamSession* side = SideOpen(parent, 64, 48, 15, 0, 0, StillMode | IdleSharpen | IntraRefresh,
                                 &Collector::OnFrame, &sc, why);
  ASSERT_NE(side, nullptr) << why;
  EXPECT_EQ(side->Settings().outW.load(), 64);
  EXPECT_EQ(side->Settings().outH.load(), 48);
  EXPECT_EQ(side->Settings().bitRate.load(), 8000);
  EXPECT_EQ(side->Settings().flags.load(), IntraRefresh);
  ASSERT_TRUE(sc.got.WaitUntil([&] { return sc.Count() >= 3; }, 5000));
  const size_t p0 = pc.Count(), s0 = sc.Count();
  // The counts only grow: each collector is waited on for its own.
  ASSERT_TRUE(pc.got.WaitUntil([&] { return pc.Count() >= p0 + 30; }, 10000));
  ASSERT_TRUE(sc.got.WaitUntil([&] { return sc.Count() >= s0 + 3; }, 10000));
  const size_t parentFrames = pc.Count() - p0, sideFrames = sc.Count() - s0;
  // The side keeps to its own, lower rate: it leaves out some of the parent's pictures.
  EXPECT_GT(parentFrames, sideFrames);
  Decoder dec(Codec::H264);
  auto frames = dec.Decode(sc.Take());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].width, 64);
  EXPECT_EQ(frames[0].height, 48);
  EXPECT_TRUE(frames[0].key);

  // The parent ends: the side is no longer alive and gets no more pictures; closing frees it.
  StreamSession::Stop(parent);
  EXPECT_EQ(SideAlive(side), 0);
  const size_t after = sc.Count();
  SideClose(side);
  EXPECT_LE(sc.Count(), after + 1) << "at most the picture in hand when the parent ended";
}

}  // namespace
}  // namespace Pylonar::Stream
