/*
 * Turns a session's size, rates, codec and flag bits into the one settings record for the
 * encoders. MakeEncoderConfig fills it in layers: values from the flags, then the caller's QP
 * ceiling, then intra refresh and references, and last the developer text, so a later layer
 * overrides an earlier one. Apart from the lookup of developer files for the invalidation depth,
 * the results depend on the arguments alone.
 */
#include "stream/encoder_config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

int32_t Fps(int32_t fps) { return fps <= 0 ? 60 : fps; }

// Speed is tested first, so it wins when both preset flags are set.
int32_t VbvFrames(uint32_t flags) {
  if (flags & PresetSpeed) return 1;
  if (flags & PresetQuality) return 5;
  return 2;
}

}  // namespace

int32_t AdaptiveQpCeiling(const ConfigInput& in) {
  int32_t base = (in.flags & PresetSpeed) ? 46 : (in.flags & PresetQuality) ? 36 : 42;
  if (in.bitRate < 10000) return base;
  double pixels = static_cast<double>(in.outWidth) * (in.use444 ? 2 * in.outHeight : in.outHeight) * Fps(in.frameRate);
  if (pixels <= 0) return base;
  // Bits per pixel: 20000 kbit/s at 1920 x 1080 and 60 Hz gives 20,000,000 / 124,416,000 = 0.161,
  // so the ceiling drops to 30. A base already below the limit is kept.
  double bpp = in.bitRate * 1000.0 / pixels;
  if (bpp >= 0.15) return base < 30 ? base : 30;
  if (bpp >= 0.07) return base < 34 ? base : 34;
  return base;
}

int64_t BufferSizeBits(const ConfigInput& in) {
  // The cast comes first so that the product is formed in 64 bits: 20000 * 2 * 1000 / 60 = 666666.
  if (in.flags & AdaptiveRate) return static_cast<int64_t>(in.bitRate) * VbvFrames(in.flags) * 1000 / Fps(in.frameRate);
  return static_cast<int64_t>(in.bitRate) * 500;
}

int32_t IntraRefreshPeriod(const ConfigInput& in) {
  if (!(in.flags & IntraRefresh) || (in.flags & StillMode) || in.intraRefreshEnvOff) return 0;
  int32_t fps = Fps(in.frameRate);
  // Half a second of frames, but 15 below 32 frames per second.
  return fps < 32 ? 15 : fps / 2;
}

EncoderConfig MakeEncoderConfig(const ConfigInput& in, int32_t qpArg) {
  EncoderConfig c;
  const uint32_t f = in.flags;
  c.width = in.outWidth;
  c.height = in.use444 ? 2 * in.outHeight : in.outHeight;
  c.frameRate = in.frameRate;
  c.bitRate = in.bitRate;
  c.hevc = in.codec == Codec::Hevc;
  c.av1 = in.codec == Codec::Av1;
  c.hdr = in.hdr;
  c.h264High = in.codec == Codec::H264 && !in.use444 && (f & H264High);
  int32_t fps = Fps(in.frameRate);
  c.keyInterval = fps * ((f & LongGop) ? 600 : (f & StillMode) ? 10 : 4);
  if (!(f & StillMode)) {
    if (f & AdaptiveRate) {
      c.vbvBits = static_cast<int64_t>(in.bitRate) * VbvFrames(f) * 1000 / fps;
      c.qpCeiling = AdaptiveQpCeiling(in);
      c.twoPass = (f & PresetQuality) ? 1 : 0;
      c.preset = ((f & PresetQuality) && !(f & PresetSpeed)) ? 3 : 1;
    } else {
      c.vbvBits = static_cast<int64_t>(in.bitRate) * 500;
      c.qpCeiling = (f & IdleSharpen) ? 26 : 32;
    }
  }
  if (qpArg >= 0) c.qpCeiling = qpArg;
  c.intraRefresh = IntraRefreshPeriod(in);
  // With intra refresh on, periodic key frames move 600 seconds apart.
  if (c.intraRefresh != 0) c.keyInterval = fps * 600;
  if ((f & LongTermRefs) && in.codec != Codec::Av1) {
    c.ltrCount = 2;
    c.invalidationDepth = in.invalidationWanted;
  }
  // Developer options.
  const std::string& o = in.optionText;
  for (size_t i = 0; i + 1 < o.size(); ++i) {
    // The first p followed by a digit ends the search, even when the digit is out of range and
    // changes nothing.
    if (o[i] == 'p' && o[i + 1] >= '0' && o[i + 1] <= '9') {
      int d = o[i + 1] - '0';
      if (d >= 1 && d <= 7) c.preset = d;
      break;
    }
  }
  if (o.find("ir0") != std::string::npos) c.intraRefresh = 0;
  if (o.find("ltr0") != std::string::npos) c.ltrCount = 0;
  if (o.find("q1") != std::string::npos) c.twoPass = 1;
  if (o.find("q0") != std::string::npos) c.twoPass = 0;
  return c;
}

int32_t InvalidationDepthWanted(uint32_t flags) {
  if (Sys::DevFlag("rfi_off.txt")) return 0;
  if (Sys::DevFlag("rfi_on.txt")) {
    std::string t = Sys::DevFileText("rfi_on.txt", 15);
    int v = std::atoi(t.c_str());
    // Text without a number gives 0 from atoi and so falls back to 16.
    return (v >= 2 && v <= 16) ? v : 16;
  }
  return (flags & RefInvalidation) ? 16 : 0;
}

int32_t SliceThreads(int32_t cores) { return std::clamp(cores / 3, 1, 4); }

}  // namespace Pylonar::Stream
