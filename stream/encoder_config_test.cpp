/*
 * Checks the derived encoder settings against values worked out by hand, from rate control to
 * slice threads. In builds a session input with the remaining fields at their defaults, and the
 * tests change single fields of it where a rule needs more than size, rate, flags and codec. Most
 * cases go through MakeEncoderConfig, so they cover the order in which its rules override each
 * other as well as the rules themselves.
 */
#include "stream/encoder_config.h"

#include <gtest/gtest.h>

namespace Pylonar::Stream {
namespace {

ConfigInput In(int w, int h, int fps, int kbps, uint32_t flags, Codec codec = Codec::H264) {
  ConfigInput in;
  in.outWidth = w;
  in.outHeight = h;
  in.frameRate = fps;
  in.bitRate = kbps;
  in.flags = flags;
  in.codec = codec;
  return in;
}

// The 4K case gives 30,000,000 / 497,664,000 = 0.060 bits per pixel, below both limits, so the
// quality base of 36 stays; its buffer is 30000 * 5 * 1000 / 60 = 2500000. The case at 10000
// kbit/s is just high enough for the bits-per-pixel rule and gives 0.080, hence 34.
TEST(EncoderConfig, RateControlTable) {
  struct Case {
    const char* what;
    ConfigInput in;
    int32_t qp;
    int64_t vbv;
    int32_t preset;
    int32_t twoPass;
  } cases[] = {
      {"adaptive, balanced, 0.161 bpp", In(1920, 1080, 60, 20000, AdaptiveRate), 30, 666666, 1, 0},
      {"adaptive below 10 Mbit/s keeps the base", In(1920, 1080, 60, 8000, AdaptiveRate), 42, 266666, 1, 0},
      {"adaptive quality at 4K", In(3840, 2160, 60, 30000, AdaptiveRate | PresetQuality), 36, 2500000, 3, 1},
      {"adaptive speed", In(1920, 1080, 60, 20000, AdaptiveRate | PresetSpeed), 30, 333333, 1, 0},
      {"adaptive 0.07 bpp band", In(1920, 1080, 60, 10000, AdaptiveRate | PresetSpeed), 34, 166666, 1, 0},
      {"plain rate control", In(1920, 1080, 60, 20000, 0), 32, 10000000, 1, 0},
      {"idle sharpen", In(1920, 1080, 60, 20000, IdleSharpen), 26, 10000000, 1, 0},
      {"still mode: no ceiling, one frame of VBV", In(1920, 1080, 60, 20000, StillMode | AdaptiveRate), 0, 0, 1, 0},
      {"frame rate 0 counts as 60", In(1920, 1080, 0, 20000, AdaptiveRate), 30, 666666, 1, 0},
  };
  for (const auto& c : cases) {
    EncoderConfig cfg = MakeEncoderConfig(c.in);
    EXPECT_EQ(cfg.qpCeiling, c.qp) << c.what;
    EXPECT_EQ(cfg.vbvBits, c.vbv) << c.what;
    EXPECT_EQ(cfg.preset, c.preset) << c.what;
    EXPECT_EQ(cfg.twoPass, c.twoPass) << c.what;
  }
  EXPECT_EQ(BufferSizeBits(In(1920, 1080, 60, 20000, AdaptiveRate)), 666666);
  EXPECT_EQ(BufferSizeBits(In(1920, 1080, 60, 20000, 0)), 10000000);
  // The ceiling given by the caller replaces the 30 that these settings would lead to.
  EXPECT_EQ(MakeEncoderConfig(In(1920, 1080, 60, 20000, AdaptiveRate), 20).qpCeiling, 20);
}

TEST(EncoderConfig, Chroma444DoublesTheHeightAndTheBitsPerPixel) {
  ConfigInput in = In(1920, 1080, 60, 20000, AdaptiveRate);
  in.use444 = true;
  EncoderConfig cfg = MakeEncoderConfig(in);
  EXPECT_EQ(cfg.height, 2160);
  EXPECT_EQ(cfg.qpCeiling, 34);  // 0.080 bits per pixel over the doubled picture
  // The flag alone is not enough for the High profile: with 4:4:4 it stays off.
  EXPECT_FALSE(MakeEncoderConfig([&] { auto i = in; i.flags |= H264High; return i; }()).h264High);
}

TEST(EncoderConfig, KeyFramesAndIntraRefresh) {
  // At 30 frames per second the interval is 4 seconds by default (120), 10 in still mode (300) and
  // 600 with the long GOP (18000).
  EXPECT_EQ(MakeEncoderConfig(In(1280, 720, 30, 5000, 0)).keyInterval, 120);
  EXPECT_EQ(MakeEncoderConfig(In(1280, 720, 30, 5000, StillMode)).keyInterval, 300);
  EXPECT_EQ(MakeEncoderConfig(In(1280, 720, 30, 5000, LongGop)).keyInterval, 18000);
  EncoderConfig ir30 = MakeEncoderConfig(In(1280, 720, 30, 5000, IntraRefresh));
  EXPECT_EQ(ir30.intraRefresh, 15);
  EXPECT_EQ(ir30.keyInterval, 18000);
  EXPECT_EQ(MakeEncoderConfig(In(1280, 720, 60, 5000, IntraRefresh)).intraRefresh, 30);
  EXPECT_EQ(MakeEncoderConfig(In(1280, 720, 60, 5000, IntraRefresh | StillMode)).intraRefresh, 0);
  ConfigInput off = In(1280, 720, 60, 5000, IntraRefresh);
  off.intraRefreshEnvOff = true;
  EXPECT_EQ(MakeEncoderConfig(off).intraRefresh, 0);
  // With refresh switched off the interval is back at 60 * 4 = 240, since the long interval comes
  // only with a refresh period.
  EXPECT_EQ(MakeEncoderConfig(off).keyInterval, 240);
}

TEST(EncoderConfig, ReferencesProfileAndOptions) {
  ConfigInput ltr = In(1280, 720, 60, 5000, LongTermRefs);
  ltr.invalidationWanted = 16;
  EXPECT_EQ(MakeEncoderConfig(ltr).ltrCount, 2);
  EXPECT_EQ(MakeEncoderConfig(ltr).invalidationDepth, 16);
  // AV1 gets neither long-term references nor an invalidation depth, though the flag and the
  // wanted depth are still set.
  ltr.codec = Codec::Av1;
  EXPECT_EQ(MakeEncoderConfig(ltr).ltrCount, 0);
  EXPECT_EQ(MakeEncoderConfig(ltr).invalidationDepth, 0);
  EXPECT_TRUE(MakeEncoderConfig(In(1280, 720, 60, 5000, H264High)).h264High);
  EXPECT_FALSE(MakeEncoderConfig(In(1280, 720, 60, 5000, H264High, Codec::Hevc)).h264High);

  ConfigInput opt = In(1280, 720, 60, 5000, AdaptiveRate | IntraRefresh | LongTermRefs);
  opt.optionText = "p9 q1";
  EncoderConfig a = MakeEncoderConfig(opt);
  EXPECT_EQ(a.preset, 1) << "9 is out of range";
  EXPECT_EQ(a.twoPass, 1);
  // The x shows that options may stand anywhere in the text; ir0 and ltr0 take back what the flags
  // had switched on.
  opt.optionText = "x p5 ir0 ltr0";
  EncoderConfig b = MakeEncoderConfig(opt);
  EXPECT_EQ(b.preset, 5);
  EXPECT_EQ(b.intraRefresh, 0);
  EXPECT_EQ(b.ltrCount, 0);
  // Developer files are asked before the flag, so both values hold where neither of these files is
  // present.
  EXPECT_EQ(InvalidationDepthWanted(RefInvalidation), 16);
  EXPECT_EQ(InvalidationDepthWanted(0), 0);
}

TEST(EncoderConfig, SliceThreadsPerCores) {
  const std::pair<int32_t, int32_t> table[] = {{0, 1}, {1, 1}, {2, 1}, {4, 1}, {6, 2}, {8, 2},
                                               {12, 4}, {15, 4}, {64, 4}};
  // A third of the cores, rounded down and held between 1 and 4: 8 gives 2, 15 would give 5 and is
  // cut to 4, and 0 is raised to 1.
  for (auto [cores, threads] : table) EXPECT_EQ(SliceThreads(cores), threads) << cores << " cores";
}

}  // namespace
}  // namespace Pylonar::Stream
