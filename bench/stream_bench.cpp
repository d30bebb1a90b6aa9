// Colour conversion and conversion-plus-encode latency of the stream library at 1920x1080,
// beside libswscale and beside the ffmpeg command-line tool encoding the same input with the
// same settings.
//
//   build/release/bench/stream_bench [--rounds=3] [--benchmark_filter=...]
//
// Latency benchmarks report the median and the 99th percentile of the per-frame time in
// milliseconds (counters median_ms and p99_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "bench/paired.h"
#include "platform/process.h"
#include "stream/colour_convert.h"
#include "stream/encoder_config.h"
#include "stream/video_encoder.h"

namespace {

using namespace Pylonar::Stream;

// Kbps reaches both sides: as bitRate in the encoder configuration and as the k figures of -b:v
// and -maxrate for ffmpeg.
constexpr int W = 1920, H = 1080, FrameRate = 60, Kbps = 20000;
// EncodedFrames is to stay a multiple of DistinctFrames, because the ffmpeg run can only repeat
// the whole file. With 250 instead of 240 it would still encode 240 frames, while its wall time
// would be divided by 250.
constexpr int DistinctFrames = 30;
constexpr int EncodedFrames = 240;
// The viewer's game mode with the speed preset: intra refresh, adaptive rate, High profile.
constexpr uint32_t RealTimeFlags = IntraRefresh | AdaptiveRate | PresetSpeed | H264High;

// A desktop-like picture: a gradient, windows with fine text-like detail, and a moving block.
std::vector<uint8_t> ScreenPicture(int w, int h, int frame) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      // Bytes are in B, G, R, A order. At 1080p blue runs from 80 to 179 down the picture and
      // green from 60 to 119 across it, so neither wraps.
      q[0] = static_cast<uint8_t>(80 + y * 100 / h);
      q[1] = static_cast<uint8_t>(60 + x * 60 / w);
      q[2] = 40;
      q[3] = 255;
      // The two rectangles are in fixed pixels, not scaled with w and h, so the 1440p picture has
      // windows of the same size on a larger background.
      bool window = (x > 200 && x < 1100 && y > 120 && y < 800) || (x > 900 && x < 1800 && y > 400 && y < 1000);
      if (window) {
        // The pattern depends on x and y alone, so the text stands still from frame to frame. Each
        // 18-row line has 12 rows of detail and 6 blank ones.
        bool glyph = ((x / 3 + y / 7 + (x * y) % 11) % 5 == 0) && (y % 18 < 12);
        uint8_t v = glyph ? 20 : 245;
        q[0] = q[1] = q[2] = v;
      }
      // The block moves 24 pixels right and 7 down a frame, each wrapping: frame 29 puts it at x =
      // 696 and, as 203 % 200 is 3, at y = 303. The width must be above 300, or the remainder has
      // a zero or negative divisor.
      int bx = (frame * 24) % (w - 300), by = 300 + (frame * 7) % 200;
      if (x >= bx && x < bx + 300 && y >= by && y < by + 200) {
        // The texture is tied to screen positions and its blue rises by one a frame, so the block
        // is not a plain shifted copy of the previous frame. The casts wrap the values at 256.
        q[0] = static_cast<uint8_t>(x * 3 + frame);
        q[1] = static_cast<uint8_t>(y * 5);
        q[2] = static_cast<uint8_t>(200);
      }
    }
  }
  return p;
}

const std::vector<std::vector<uint8_t>>& Frames() {
  // Built on the first call and kept until exit, so references into it stay valid. The 30 pictures
  // of 8,294,400 bytes take about 237 MiB.
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    for (int i = 0; i < DistinctFrames; ++i) f.push_back(ScreenPicture(W, H, i));
    return f;
  }();
  return frames;
}

// The times are taken by value because sorting would otherwise reorder the caller's list.
void ReportPercentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // With 240 times the median is index 120, the upper of the two middle values, and the 99th
  // percentile is index 237, leaving two slower frames above it.
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// ---- colour conversion alone ----

void BM_Nv12Ours(benchmark::State& state) {
  // Fetched before the loop, so that drawing the pictures is not timed.
  const auto& src = Frames()[0];
  // NV12 has one luma byte a pixel, then interleaved U and V at half the width and height: W bytes
  // in each of H / 2 rows.
  std::vector<uint8_t> y(W * H), uv(W * H / 2);
  for (auto _ : state) {
    BgraToNv12(src.data(), W * 4, W, H, y.data(), W, uv.data(), W);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Nv12Ours)->Unit(benchmark::kMillisecond);

void BM_Nv12Swscale(benchmark::State& state) {
  const auto& src = Frames()[0];
  std::vector<uint8_t> y(W * H), uv(W * H / 2);
  SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range input (1) to limited-range output (0) with BT.709 in both places. Brightness 0 and
  // 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture otherwise unchanged. Without
  // this call swscale would use its default matrix.
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* in[4] = {src.data()};
  int inStride[4] = {W * 4};
  uint8_t* out[4] = {y.data(), uv.data()};
  int outStride[4] = {W, W};
  for (auto _ : state) {
    sws_scale(sws, in, inStride, 0, H, out, outStride);
    benchmark::DoNotOptimize(y.data());
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Nv12Swscale)->Unit(benchmark::kMillisecond);

// The session's conversion step: the same conversion split over the converter's threads.
void BM_Nv12Converter(benchmark::State& state) {
  const auto& src = Frames()[0];
  Converter c;
  // The first size is the source and the second the output; equal sizes mean no scaling. Setup
  // stays outside the loop, so the timing covers Convert alone.
  c.Setup(W, H, W, H, false, false, Codec::H264);
  SourcePicture pic{src.data(), W * 4, W, H, PixelFormat::Bgra8};
  for (auto _ : state) benchmark::DoNotOptimize(c.Convert(pic));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Nv12Converter)->Unit(benchmark::kMillisecond);

void BM_Nv12ScaledFrom1440p(benchmark::State& state) {
  // Drawn here because Frames() holds 1080p pictures only. The output is three quarters of this
  // size in each direction.
  auto src = ScreenPicture(2560, 1440, 0);
  Converter c;
  c.Setup(2560, 1440, W, H, false, false, Codec::H264);
  SourcePicture pic{src.data(), 2560 * 4, 2560, 1440, PixelFormat::Bgra8};
  for (auto _ : state) benchmark::DoNotOptimize(c.Convert(pic));
}
BENCHMARK(BM_Nv12ScaledFrom1440p)->Unit(benchmark::kMillisecond);

void BM_Pack444(benchmark::State& state) {
  const auto& src = Frames()[0];
  // Together the planes hold three bytes a pixel, the full 4:4:4 data: at stride W, 2 * H rows in
  // the first and H rows in the second.
  std::vector<uint8_t> y(W * 2 * H), uv(W * H);
  for (auto _ : state) {
    Pack444(src.data(), W * 4, W, H, y.data(), W, uv.data(), W);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_Pack444)->Unit(benchmark::kMillisecond);

void BM_P010FromSdr(benchmark::State& state) {
  const auto& src = Frames()[0];
  // The same sample counts as NV12, but 16 bits each, so twice the bytes.
  std::vector<uint16_t> y(W * H), uv(W * H / 2);
  for (auto _ : state) {
    ToP010(src.data(), W * 4, PixelFormat::Bgra8, W, H, DefaultSdrWhite, y.data(), W, uv.data(), W);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_P010FromSdr)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- conversion plus encode, per frame ----

void EncodeLatency(benchmark::State& state, uint32_t flags) {
  ConfigInput in;
  in.outWidth = W;
  in.outHeight = H;
  in.frameRate = FrameRate;
  in.bitRate = Kbps;
  in.flags = flags;
  EncoderConfig cfg = MakeEncoderConfig(in);
  Code code = Ok;
  auto enc = OpenSoftwareEncoder(cfg, flags, code);
  if (!enc) {
    state.SkipWithError("encoder did not open");
    return;
  }
  // One converter and one encoder serve the whole run, since the encoder carries state from frame
  // to frame.
  Converter conv;
  conv.Setup(W, H, W, H, false, false, Codec::H264);
  std::vector<double> ms;
  size_t bytes = 0;
  int64_t frame = 0;
  for (auto _ : state) {
    // Taken before the clock starts, so a first call that draws the pictures does not count
    // against frame 0.
    const auto& src = Frames()[frame % DistinctFrames];
    auto t0 = std::chrono::steady_clock::now();
    SourcePicture pic{src.data(), W * 4, W, H, PixelFormat::Bgra8};
    conv.Convert(pic);
    FrameControl ctl;
    ctl.key = frame == 0;
    // Units of 100 ns, worked out from the frame number so that rounding does not build up: frame
    // 1 gives 166,666 and frame 60 exactly 10,000,000.
    ctl.timestamp = frame * 10'000'000 / FrameRate;
    enc->Encode(conv.Output(), ctl, [&](const EncodedPacket& p) { bytes += p.size; });
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1000.0);
    ++frame;
  }
  ReportPercentiles(state, ms);
  // Average bits a frame times the frame rate. For example, 10,000,000 bytes over 240 frames is
  // 20,000 kbit/s.
  state.counters["kbit_per_s"] = frame > 0 ? bytes * 8.0 * FrameRate / frame / 1000.0 : 0;
  state.SetLabel(enc->Name());
}

void BM_ConvertEncodeRealTime(benchmark::State& state) { EncodeLatency(state, RealTimeFlags); }
BENCHMARK(BM_ConvertEncodeRealTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(EncodedFrames);

// Differs from the real-time run only in leaving out PresetSpeed.
void BM_ConvertEncodeBalanced(benchmark::State& state) { EncodeLatency(state, IntraRefresh | AdaptiveRate | H264High); }
BENCHMARK(BM_ConvertEncodeBalanced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(EncodedFrames);

// ---- the same encode with the ffmpeg command-line tool ----

void BM_FfmpegToolSameSettings(benchmark::State& state) {
  auto ffmpeg = Pylonar::Sys::FindProgram("ffmpeg");
  if (!ffmpeg) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  // The same frames as raw BGRA; the tool loops them to the same frame count.
  char dir[] = "/tmp/stream-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so dir has to be a writable array.
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string raw = std::string(dir) + "/frames.bgra";
  {
    // The enclosing block closes the stream, which flushes the file before ffmpeg opens it.
    std::ofstream f(raw, std::ios::binary);
    for (const auto& fr : Frames()) f.write(reinterpret_cast<const char*>(fr.data()), static_cast<std::streamsize>(fr.size()));
  }
  ConfigInput in;
  in.outWidth = W;
  in.outHeight = H;
  in.frameRate = FrameRate;
  in.bitRate = Kbps;
  in.flags = RealTimeFlags;
  EncoderConfig cfg = MakeEncoderConfig(in);
  // The quantiser ceiling and refresh interval come from our own configuration, so the tool
  // follows when that changes.
  std::string x264params = "qpmax=" + std::to_string(cfg.qpCeiling) + ":intra-refresh=1:keyint=" +
                           std::to_string(cfg.intraRefresh) + ":scenecut=0:bframes=0:repeat-headers=1";
  // -stream_loop counts extra passes: 240 / 30 - 1 = 7 gives 8 passes. The format, size and rate
  // must precede -i, as raw video has no header and ffmpeg applies options to the file that
  // follows.
  std::vector<std::string> argv = {*ffmpeg, "-hide_banner", "-nostdin", "-benchmark_all", "-stream_loop",
                                   std::to_string(EncodedFrames / DistinctFrames - 1), "-f", "rawvideo",
                                   "-pix_fmt", "bgra", "-s", std::to_string(W) + "x" + std::to_string(H), "-r",
                                   std::to_string(FrameRate), "-i", raw, "-vf",
                                   "scale=out_color_matrix=bt709:out_range=tv:flags=bilinear,format=nv12", "-c:v",
                                   "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "high",
                                   "-b:v", std::to_string(Kbps) + "k", "-maxrate", std::to_string(Kbps) + "k",
                                   "-bufsize", std::to_string(cfg.vbvBits / 1000) + "k", "-x264-params", x264params,
                                   "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-f",
                                   "null", "-"};
  std::vector<double> encodeMs;
  double wallMs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Pylonar::Sys::ProcessOptions opt;
    opt.timeoutMs = 300'000;
    auto r = Pylonar::Sys::RunProcess(argv, opt);
    wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wallMs / 1000.0);
    if (r.exitCode != 0) {
      // Leaves the loop rather than the function, so the raw file and its folder are still removed
      // below.
      state.SkipWithError("ffmpeg failed");
      break;
    }
    // -benchmark_all prints the real time of each send and receive step of the encoder; a
    // frame's encode time is the sum of its steps (the conversion runs in the filter graph
    // and is not in these lines, only in the wall time).
    std::istringstream lines(r.err);
    std::string line;
    double pending = 0;
    int steps = 0;
    while (std::getline(lines, line)) {
      // A line may hold several records, so the search resumes one character past each match.
      for (size_t pos = 0; (pos = line.find("bench:", pos)) != std::string::npos; ++pos) {
        unsigned long long user = 0, sys = 0, real = 0;
        char what[64] = {};
        // The width 63 leaves room for the terminating zero in what.
        if (std::sscanf(line.c_str() + pos, "bench: %llu user %llu sys %llu real %63s", &user, &sys, &real, what) == 4 &&
            std::string(what) == "encode_video") {
          // The tool reports microseconds. Two records of 3000 and 1500 make one frame of 4.5 ms;
          // the pair may span lines, and a lone last record is dropped.
          pending += real / 1000.0;
          if (++steps == 2) {
            encodeMs.push_back(pending);
            pending = 0;
            steps = 0;
          }
        }
      }
    }
  }
  // The file goes first because rmdir removes only an empty folder.
  std::remove(raw.c_str());
  rmdir(dir);
  ReportPercentiles(state, encodeMs);
  state.counters["wall_ms_per_frame"] = wallMs / EncodedFrames;
  state.SetLabel("ffmpeg libx264 ultrafast zerolatency (encode steps; wall time includes reading and conversion)");
}
BENCHMARK(BM_FfmpegToolSameSettings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  Pylonar::Bench::PairedReporter reporter;
  if (!Pylonar::Bench::RunRounds(argc, argv, reporter, 3)) return 1;
  reporter.PrintTimeRatio("BGRA to NV12 1080p, ours / libswscale", "BM_Nv12Ours", "BM_Nv12Swscale");
  reporter.PrintTimeRatio("  the converter's threads / libswscale", "BM_Nv12Converter", "BM_Nv12Swscale");
  // These names must match what the library builds from the registrations: changing Iterations or
  // UseManualTime there changes the suffix. The conversion benchmarks above have neither suffix.
  const std::string ffmpeg = "BM_FfmpegToolSameSettings/iterations:1/manual_time";
  const std::string ours = "BM_ConvertEncodeRealTime/iterations:" + std::to_string(EncodedFrames) + "/manual_time";
  // Our figure includes the colour conversion and ffmpeg's does not, so the ratio counts that step
  // on our side alone.
  reporter.PrintCounterRatio("convert + encode a frame, ours / ffmpeg (median)", ours, ffmpeg, "median_ms", false);
  reporter.PrintCounterRatio("  the same, p99", ours, ffmpeg, "p99_ms", false);
  benchmark::Shutdown();
  return 0;
}
