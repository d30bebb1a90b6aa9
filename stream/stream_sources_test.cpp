// Sessions over picture sources handed in by the test, and over hardware encoder slots filled
// by a recording fake, so that the capture interface, HDR, the encoder choice and its failure
// rules can be driven without a screen or a GPU.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <thread>

#include "stream/stream_session.h"
#include "stream/stream_test_util.h"
#include "testsupport/events.h"

namespace Pylonar::Stream {
namespace {

using namespace TestUtil;

// Gives `frames` moving pictures, one per acquire, then nothing (waiting out the time-out).
class SyntheticSource final : public CaptureSource {
 public:
  SyntheticSource(int w, int h, int frames, CaptureKind kind = CaptureKind::Duplication, bool fp16 = false)
      : w_(w), h_(h), frames_(frames), kind_(kind), fp16_(fp16) {}
  CaptureKind Kind() const override { return kind_; }
  Code Setup(bool wantHdr, CaptureInfo& info) override {
    info.width = w_;
    info.height = h_;
    info.monitor = Rect{100, 50, 100 + w_, 50 + h_};
    info.hdrCapable = fp16_;
    if (wantHdr && !fp16_) info.hdrOffText = "no FP16 pictures";
    return Ok;
  }
  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    if (blockAfter_ >= 0 && given_ >= blockAfter_) {
      // A stuck device: the call comes back only when the test lets it go, whatever the
      // caller does.
      hanging_ = true;
      hangs.Add();
      unstuck_->Wait();
      hanging_ = false;
      return false;
    }
    if (given_ >= frames_) {
      // A device with no new picture waits out the caller's time-out, as a real one does.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      return false;
    }
    SourcePicture pic;
    std::vector<uint16_t> half;
    std::vector<uint8_t> bgra;
    if (fp16_) {
      // scRGB grey at 1.0 (80 nits).
      half.assign(static_cast<size_t>(w_) * h_ * 4, 0x3C00);
      pic.data = reinterpret_cast<const uint8_t*>(half.data());
      pic.stride = w_ * 8;
      pic.format = PixelFormat::Rgba16F;
    } else {
      bgra = Picture(w_, h_, given_);
      pic.data = bgra.data();
      pic.stride = w_ * 4;
    }
    pic.width = w_;
    pic.height = h_;
    ++given_;
    // A device gives pictures at its own pace, not as fast as the caller asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return convert(pic);
  }
  // After `n` pictures every acquire hangs until `unstuck` opens (a stuck device).
  void BlockAfter(int n, std::shared_ptr<const Tests::Gate> unstuck) {
    blockAfter_ = n;
    unstuck_ = std::move(unstuck);
  }
  // True while an acquire hangs.
  bool Hanging() const { return hanging_.load(); }
  // Raised as an acquire starts to hang.
  Tests::EventCount hangs;

 private:
  int w_, h_, frames_;
  CaptureKind kind_;
  bool fp16_;
  std::atomic<int> given_{0};
  int blockAfter_ = -1;
  std::shared_ptr<const Tests::Gate> unstuck_;
  std::atomic<bool> hanging_{false};
};

StreamSession* StartWith(Collector& c, std::unique_ptr<CaptureSource> src, int codec, uint32_t flags, int kbps = 1000,
                         std::string* error = nullptr) {
  StartParams p;
  p.frameRate = 30;
  p.bitRate = kbps;
  p.codec = codec;
  p.flags = flags;
  p.callback = &Collector::OnFrame;
  p.user = &c;
  char err[256] = {};
  StreamSession* s = StreamSession::Start(p, std::move(src), err, sizeof err);
  if (error) *error = err;
  return s;
}

TEST(StreamSources, SourceInterfaceCountsChangesAndReportsTheMonitor) {
  Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(96, 64, 10), 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Capturing().Kind(), CaptureKind::Duplication);
  Rect r = s->Capturing().Monitor();
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.Width(), 96);
  Rect v = s->Capturing().View();
  EXPECT_EQ(v.top, 50);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 10; }, 10000));
  int32_t changed = s->Capturing().Changed();
  EXPECT_GE(changed, 9);
  EXPECT_LE(changed, 10);
  EXPECT_EQ(s->Capturing().Changed(), 0);
  // Window requests: back to the monitor is taken, a window id nobody knows is refused.
  EXPECT_EQ(s->Capturing().RequestWindow(0), 1);
  EXPECT_EQ(s->Capturing().RequestWindow(0x1234), 0);
  EXPECT_TRUE(Tests::WaitUntil([&] {
    int32_t age = 7;
    return s->Capturing().WindowState(&age) == 0 && age == 0;
  }, 10000));
  StreamSession::Stop(s);
  Decoder d(Codec::H264);
  int errors = 0;
  auto frames = d.Decode(c.Take(), &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].width, 96);
}

TEST(StreamSources, HdrMain10FromFp16Pictures) {
  Collector c;
  std::string err;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(64, 64, 1000, CaptureKind::Duplication, true), 1, Hdr,
                               2000, &err);
  ASSERT_NE(s, nullptr) << err;
  char text[128];
  EXPECT_EQ(s->IsHdr(text, sizeof text), 1);
  EXPECT_NE(s->Encoding().Name().find("Main10"), std::string::npos) << s->Encoding().Name();
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 6; }, 10000));
  // A smaller picture keeps HDR (the conversion samples the source down).
  s->Requests().Resize(32, 32);
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Encoding().Opens() == 2; }, 10000));
  EXPECT_EQ(s->Settings().outW.load(), 32);
  EXPECT_EQ(s->IsHdr(text, sizeof text), 1);
  size_t seen = c.Count();
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= seen + 4; }, 10000));
  StreamSession::Stop(s);
  Decoder d(Codec::Hevc);
  auto frames = d.Decode(c.Take());
  ASSERT_FALSE(frames.empty());
  const auto& f = frames.back();
  EXPECT_EQ(f.format, AV_PIX_FMT_YUV420P10LE);
  EXPECT_EQ(f.width, 32);
  EXPECT_EQ(frames.front().width, 64);
  // 80 nits grey: the 10-bit luma code of PQ(0.008), neutral chroma.
  int expect = static_cast<int>(std::lround(64 + 876 * PqEncode(0.008f)));
  uint16_t y, u;
  std::memcpy(&y, &f.y[static_cast<size_t>(f.height / 2) * f.yStride + f.width], 2);
  std::memcpy(&u, &f.u[static_cast<size_t>(f.height / 4) * f.cStride + f.width / 2], 2);
  EXPECT_NEAR(y, expect, 3);
  EXPECT_NEAR(u, 512, 3);

  // A source without FP16 pictures turns HDR off with its reason and streams SDR.
  Collector c2;
  StreamSession* s2 = StartWith(c2, std::make_unique<SyntheticSource>(64, 64, 3), 1, Hdr);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->IsHdr(text, sizeof text), 0);
  EXPECT_STREQ(text, "no FP16 pictures");
  StreamSession::Stop(s2);
}

TEST(StreamSources, ReferenceInvalidationWithLibx264) {
  Collector c;
  auto src = std::make_unique<SyntheticSource>(96, 64, 1000);
  StreamSession* s = StartWith(c, std::move(src), 0, IntraRefresh | LongTermRefs | RefInvalidation, 1500);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Requests().RfiOn(), 8);
  EXPECT_EQ(s->Encoding().IntraRefresh(), 0) << "invalidation wins over intra refresh on x264";
  EXPECT_EQ(s->Requests().Ltr(), 0) << "x264 has no long-term references";
  EXPECT_EQ(s->Requests().Invalidation(-1), 0);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 12; }, 10000));
  auto before = c.Take();
  // The viewer lost the third frame from the end: invalidate it and everything after it.
  const size_t lostIndex = before.size() - 3;
  const Packet& lost = before[lostIndex];
  size_t upTo = before.size();
  EXPECT_EQ(s->Requests().Invalidation(lost.timestamp / 10), 1);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= upTo + 10; }, 10000));
  int32_t stats[4];
  s->Frames().RfiStats(stats, 4);
  EXPECT_EQ(stats[0], 1) << "handled";
  EXPECT_EQ(stats[1], 0) << "too old";
  EXPECT_GE(stats[3], 3) << "deepest";
  StreamSession::Stop(s);
  auto all = c.Take();
  size_t recovery = 0;
  for (size_t i = upTo; i < all.size(); ++i) {
    if (all[i].flags & FrameRecovery) {
      recovery = i;
      break;
    }
  }
  ASSERT_GT(recovery, 0u) << "a recovery frame follows the request";
  for (size_t i = lostIndex; i <= recovery; ++i) EXPECT_EQ(all[i].flags & FrameKey, 0) << "no key frame needed";
  // Decoding without the lost frames gives clean pictures again from the recovery frame on.
  std::vector<Packet> kept(all.begin(), all.begin() + static_cast<ptrdiff_t>(lostIndex));
  kept.insert(kept.end(), all.begin() + static_cast<ptrdiff_t>(recovery), all.end());
  Decoder d(Codec::H264);
  int errors = 0;
  auto frames = d.Decode(kept, &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_EQ(frames.size(), kept.size());
}

// Long-term references on x264 (with game streaming's long key-frame interval): marked pictures come every few
// frames in both slots, and using a slot after a loss gives a recovery frame (no key frame)
// that decodes cleanly on top of what the viewer had up to the marked picture.
TEST(StreamSources, LongTermReferencesWithLibx264) {
  Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(96, 64, 1000), 0, LongTermRefs | LongGop, 1500);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Requests().Ltr(), 1);
  EXPECT_EQ(s->Requests().RfiOn(), 0);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 24; }, 10000));
  const auto before = c.Take();
  std::array<int, 2> marks{};
  for (const auto& p : before)
    if ((p.flags & FrameLtr0) == FrameLtr0) ++marks[(p.flags & FrameLtr1) == FrameLtr1 ? 1 : 0];
  EXPECT_GE(marks[0], 2);
  EXPECT_GE(marks[1], 2);
  // The viewer has everything up to the last marked picture and loses what follows it.
  size_t marked = before.size();
  while (marked > 0 && (before[marked - 1].flags & FrameLtr0) != FrameLtr0) --marked;
  ASSERT_GT(marked, 0u);
  s->Requests().LtrUse((before[marked - 1].flags & FrameLtr1) == FrameLtr1 ? 1 : 0);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= before.size() + 10; }, 10000));
  StreamSession::Stop(s);
  const auto all = c.Take();
  size_t recovery = 0;
  for (size_t i = before.size(); i < all.size() && !recovery; ++i)
    if (all[i].flags & FrameRecovery) recovery = i;
  ASSERT_GT(recovery, 0u) << "a recovery frame follows the request";
  for (size_t i = marked; i <= recovery; ++i) EXPECT_EQ(all[i].flags & FrameKey, 0) << "no key frame needed";
  // Decoding without the lost frames gives clean pictures from the recovery frame on.
  std::vector<Packet> kept(all.begin(), all.begin() + static_cast<ptrdiff_t>(marked));
  kept.insert(kept.end(), all.begin() + static_cast<ptrdiff_t>(recovery), all.end());
  Decoder d(Codec::H264), whole(Codec::H264);
  int errors = 0;
  auto frames = d.Decode(kept, &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_EQ(frames.size(), kept.size());
  // The moving picture is rebuilt exactly as the decoder that saw every frame rebuilds it.
  auto reference = whole.Decode(all);
  ASSERT_EQ(reference.size(), all.size());
  EXPECT_TRUE(frames.back().y == reference.back().y) << "the recovery frame predicted from a lost one";
}

class FakeHostForDev final : public PaceHost {
 public:
  int32_t FrameRate() override { return 60; }
  bool WaitBreak() override { return true; }
  bool RecoveryPending() override { return false; }
  bool AnyRequestPending() override { return false; }
  int64_t LastRecoveryRequest() override { return 0; }
  bool SlowRepeatsAllowed() override { return false; }
  bool PollingSource() override { return false; }
  bool PollPicture(int32_t) override { return false; }
  void OnEarlyPicture() override {}
};

// ---- hardware slots ----

struct FakeHw {
  std::atomic<bool> fail{false};
  std::atomic<int> failLeft{0};  // the next encodes that fail, counted down
  std::atomic<bool> refuseRate{false};
  std::atomic<bool> lost{false};
  std::atomic<int> opens{0};
  std::atomic<int> reconfigures{0};
};

class FakeHwEncoder final : public VideoEncoder {
 public:
  FakeHwEncoder(FakeHw& hw, const EncoderConfig& cfg) : hw_(hw), cfg_(cfg) {}
  std::string Name() const override { return "fake"; }
  bool Hardware() const override { return true; }
  int32_t IntraRefreshPeriod() const override { return cfg_.intraRefresh; }
  std::string CodecReport() const override { return "rate=" + std::to_string(cfg_.bitRate * 1000); }
  Code Reconfigure(const EncoderConfig& c) override {
    hw_.reconfigures.fetch_add(1);
    if (hw_.refuseRate.load()) return Fail;
    cfg_ = c;
    return Ok;
  }
  Code Encode(const EncoderPicture&, const FrameControl& ctl, const PacketSink& sink) override {
    int left = hw_.failLeft.load();
    while (left > 0 && !hw_.failLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0 || hw_.fail.load()) return Fail;
    uint8_t data[4] = {0, 0, 1, static_cast<uint8_t>(ctl.key ? 0x65 : 0x41)};
    sink({data, sizeof data, ctl.key, ctl.timestamp});
    return Ok;
  }
  bool DeviceLost() const override { return hw_.lost.load(); }

 private:
  FakeHw& hw_;
  EncoderConfig cfg_;
};

class HardwareSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterHardwareSlot(SlotId::Nvenc, HardwareSlot{[](Codec) { return true; },
                                                     [this](const EncoderConfig& cfg, uint32_t, std::string&) {
                                                       hw.opens.fetch_add(1);
                                                       return std::make_unique<FakeHwEncoder>(hw, cfg);
                                                     }});
  }
  void TearDown() override {
    ClearHardwareSlot(SlotId::Nvenc);
    ClearHardwareSlot(SlotId::Amf);
  }
  FakeHw hw;
};

TEST_F(HardwareSlotTest, FailureStreaksMoveToTheSoftwareEncoder) {
  Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 100000), 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Encoding().Name(), "NVENC H.264 P1");
  EXPECT_EQ(s->Encoding().HardwareEncoder(), 1);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 3; }, 10000));
  // Three failures in a row: one rebuild, with the hardware encoder again (which then works,
  // so the state between the two streaks holds still while it is read).
  hw.failLeft = 3;
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Encoding().Opens() == 2; }, 10000));
  EXPECT_EQ(s->Encoding().FailureStreaks(), 1);
  EXPECT_EQ(hw.opens.load(), 2);
  EXPECT_FALSE(s->Encoding().FailedWhileStreaming());
  // A second streak within the minute: the software encoder for good.
  hw.fail = true;
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Encoding().Opens() == 3; }, 10000));
  EXPECT_TRUE(s->Encoding().FailedWhileStreaming());
  EXPECT_EQ(hw.opens.load(), 2);
  EXPECT_EQ(s->Encoding().HardwareEncoder(), 0);
  EXPECT_NE(s->Encoding().Name().find("libx264"), std::string::npos);
  EXPECT_NE(s->Encoding().Name().find("[NVENC failed while streaming]"), std::string::npos) << s->Encoding().Name();
  size_t n = c.Count();
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= n + 3; }, 10000)) << "the stream goes on";
  StreamSession::Stop(s);
}

TEST_F(HardwareSlotTest, SwitchedOffSlotsLeaveTheirReason) {
  setenv("PYLONAR_NVENC", "0", 1);
  Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 3), 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(hw.opens.load(), 0);
  EXPECT_NE(s->Encoding().Name().find("[NVENC off]"), std::string::npos) << s->Encoding().Name();
  StreamSession::Stop(s);
  unsetenv("PYLONAR_NVENC");
  // The AMD slot with PYLONAR_ENCODER=MF; AV1 never goes to a hardware slot.
  ClearHardwareSlot(SlotId::Nvenc);
  RegisterHardwareSlot(SlotId::Amf, HardwareSlot{[](Codec) { return true; },
                                                 [this](const EncoderConfig& cfg, uint32_t, std::string&) {
                                                   hw.opens.fetch_add(1);
                                                   return std::make_unique<FakeHwEncoder>(hw, cfg);
                                                 }});
  setenv("PYLONAR_ENCODER", "MF", 1);
  s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 3), 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->Encoding().Name().find("[AMF off]"), std::string::npos) << s->Encoding().Name();
  StreamSession::Stop(s);
  unsetenv("PYLONAR_ENCODER");
  s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 3), 0, H264High);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Encoding().Name(), "AMF H.264 High");
  StreamSession::Stop(s);
  s = StartWith(c, std::make_unique<SyntheticSource>(128, 96, 3), 2, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Encoding().Name(), "SVT-AV1");
  StreamSession::Stop(s);
}

TEST_F(HardwareSlotTest, RefusedRateChangesAreRetriedThenRebuilt) {
  Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 100000), 0, AdaptiveRate);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 2; }, 10000));
  hw.refuseRate = true;
  s->Requests().BitRate(12000);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    char r[256];
    s->Encoding().CodecReport(r, sizeof r);
    return std::string(r).find("new rate refused") != std::string::npos;
  }, 10000));
  // Retried once a second; the third refusal rebuilds the encoder.
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Encoding().Opens() == 2; }, 6000));
  EXPECT_GE(hw.reconfigures.load(), 3);
  EXPECT_EQ(s->Settings().bitRate.load(), 12000);
  StreamSession::Stop(s);
}

TEST_F(HardwareSlotTest, LostDeviceEndsTheStream) {
  Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 100000), 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(IsLive(s));
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 2; }, 10000));
  hw.lost = true;
  hw.fail = true;
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Condition().State() == SessionState::Ended; }, 10000));
  EXPECT_EQ(s->Condition().Error(), "GPU lost (0x80004005)");
  EXPECT_FALSE(IsLive(s));
  char diag[512];
  s->Diag(diag, sizeof diag);
  EXPECT_NE(std::string(diag).find(", ended, "), std::string::npos) << diag;
  StreamSession::Stop(s);
}

TEST(StreamSources, StopIsBoundedWhenTheSourceHangs) {
  Collector c;
  auto unstuck = std::make_shared<Tests::Gate>();
  // The device comes back when the test ends, so that the session's thread ends with it.
  struct LetGo {
    Tests::Gate& gate;
    ~LetGo() { gate.Open(); }
  } letGo{*unstuck};
  auto src = std::make_unique<SyntheticSource>(64, 48, 1000);
  src->BlockAfter(5, unstuck);
  const SyntheticSource* hung = src.get();
  StreamSession* s = StartWith(c, std::move(src), 0, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(hung->hangs.WaitUntil([&] { return hung->Hanging(); }, 10000));
  const size_t n = c.Count();
  EXPECT_GE(n, 4u);
  StreamSession::Stop(s);
  // Stop came back while the device still hangs: it did not wait for it.
  EXPECT_TRUE(hung->Hanging());
  EXPECT_EQ(c.Count(), n) << "no packet after qvs_stop returned";
  // Once the device answers, the left session's thread ends on its own.
  unstuck->Open();
  EXPECT_TRUE(Tests::WaitUntil([&] { return !IsLive(s); }, 10000));
  EXPECT_EQ(c.Count(), n);
}

}  // namespace
}  // namespace Pylonar::Stream

namespace Pylonar::Stream {
namespace {

TEST(StreamSources, IntraRefreshOnX264) {
  TestUtil::Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 40), 0, IntraRefresh);
  ASSERT_NE(s, nullptr);
  char name[128];
  EXPECT_EQ(s->Encoding().Refresh(name, sizeof name), 15) << "30 frames per second";
  EXPECT_EQ(s->Requests().RfiOn(), 0);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 40; }, 10000));
  StreamSession::Stop(s);
  auto packets = c.Take();
  int keys = 0;
  for (const auto& p : packets) keys += (p.flags & FrameKey) ? 1 : 0;
  EXPECT_EQ(keys, 1) << "only the first frame is a key frame; the rest refresh gradually";
  TestUtil::Decoder d(Codec::H264);
  int errors = 0;
  EXPECT_EQ(d.Decode(packets, &errors).size(), packets.size());
  EXPECT_EQ(errors, 0);
}

}  // namespace
}  // namespace Pylonar::Stream

namespace Pylonar::Stream {
namespace {

// Developer switches live in ~/.pylonar-win and count only beside a file `dev`.
void DevFile(const std::string& name, const std::string& text) {
  std::string dir = std::string(std::getenv("HOME")) + "/.pylonar-win";
  mkdir(dir.c_str(), 0700);
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

TEST_F(HardwareSlotTest, DeveloperSwitches) {
  DevFile("nvenc_off.txt", "");
  TestUtil::Collector c;
  StreamSession* s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 3), 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Encoding().Name(), "NVENC H.264 P1") << "without the dev marker the file does nothing";
  StreamSession::Stop(s);
  DevFile("dev", "");
  s = StartWith(c, std::make_unique<SyntheticSource>(64, 48, 3), 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->Encoding().Name().find("[NVENC off]"), std::string::npos) << s->Encoding().Name();
  StreamSession::Stop(s);
  DevFile("pace_ab.txt", "grid only");
  Pacer p;
  FakeHostForDev host;
  p.Step(host);
  int32_t v[1];
  p.ReadPace(v, 1);
  EXPECT_EQ(v[0], 0) << "catch-up off";
  DevFile("rfi_on.txt", "6");
  EXPECT_EQ(InvalidationDepthWanted(0), 6);
  DevFile("rfi_off.txt", "");
  EXPECT_EQ(InvalidationDepthWanted(RefInvalidation), 0);
}

}  // namespace
}  // namespace Pylonar::Stream
