// Glass-to-glass latency, pictures per second and bit-rate of the viewer stream at 1920x1080
// and 60 pictures per second, beside ffmpeg (x11grab, libx264 with -tune zerolatency) streaming
// the same screen over loopback UDP in the same run.
//
// One private Xvfb screen for the run. A painter thread draws, every 2 ms, the low 32 bits of
// the process's steady clock in microseconds as two rows of black and white squares in the top
// left corner (two rows, so a half-drawn stamp is seen and skipped), and moves coloured
// windows with fine stripes over the rest of the screen once a frame. Each decoded picture's
// stamp is read back from its luma plane; glass-to-glass is the time from drawing that stamp to
// the end of decoding the picture that shows it (so it includes, on average, 1 ms of the
// stamp's age).
//
//   pylonar-stream: this process is the host (LinkStream::Handle capturing the screen) and a
//     loopback viewer on a device link that puts the link chunks together and decodes them.
//   ffmpeg: ffmpeg -f x11grab -framerate 60 -video_size 1920x1080 -i :N -c:v libx264 -preset
//     ultrafast -tune zerolatency -b:v 20000k ... -f rtp udp://127.0.0.1:PORT; this process
//     takes the RTP datagrams apart (the marker ends a picture) and decodes them the same way.
//
// Both decode with libavcodec (slice threads, no frame delay), on the thread that receives. Each benchmark warms up for
// 2 s, then measures 5 s: median_ms and p99_ms of glass-to-glass, fps (decoded pictures per
// second), kbps (bytes received per second, link chunk headers or RTP headers included) and
// load1 (the machine's one-minute load when the measurement began). Each round (--rounds=N, 5
// by default) runs both; the ratios are printed at the end, one pair a round with its load.
//
// Options (before the benchmark library's own):
//   --busy=N       N busy loops (threads of this process spinning) run beside each benchmark,
//                  from before its warm-up to the end of its measurement;
//   --quality=Q    the viewer's quality in game mode: 0 speed (libx264 ultrafast, the default),
//                  1 balanced (superfast), 2 quality (veryfast); "none" asks for no game mode;
//   --x264=TEXT    encoder settings to try, name=value pairs split by ':' in x264's own option
//                  names (threads, sliced-threads, slices, rc-lookahead, sync-lookahead ...),
//                  passed to the host's encoder through PYLONAR_X264 (which works as well);
//   --library=FILE another build of libpylonar-stream.so for the host (an older one, to
//                  compare within one run).
// The host stream also reports its encoder's settings (`codec`), the averages of conversion
// (conv_us), of the wait from the end of conversion to submission (wait_us) and of encoding
// (enc_us), and the pictures its pacing submitted without a new one (repeats).
//
// Run with the release preset: cmake --build --preset release --target companion_stream_bench,
// then build/release/bench/companion_stream/companion_stream_bench. Needs Xvfb and ffmpeg.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_env.h"
#include "bench/load.h"
#include "main/base/prefs.h"
#include "main/serve/neighbours/game_features_setting.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/link/test_util.h"
#include "testsupport/av_decoder.h"
#include "testsupport/helpers.h"

// Last: Xlib defines names (None, Bool, Status ...) that other headers use.
#include "bench/stamp_screen.h"
#include <X11/Xlib.h>

namespace {

using namespace Pylonar;
using Json = nlohmann::json;
namespace T = Pylonar::Tests;
namespace PL = Link::PylonarLink;
namespace P = Companion::StreamProtocol;
using Clock = T::BenchClock;
using namespace Bench::StampScreen;
using Bench::LoadNow;

constexpr int Kbps = 20000;
// Long enough that a stream ended early by either side (a receive time-out, say) shows in the
// figures instead of hiding after the window.
constexpr int64_t WarmUpMs = 2000, MeasureMs = 30000;

// The command line's own options.
struct Options {
  int busy = 0;
  int quality = 0;  // -1: no game mode
  std::string library = PYLONAR_STREAM_LIBRARY;
};
Options& Opts() {
  static Options options;
  return options;
}

// What the host's sessions work with: the screen and the link alone.
const Companion::StreamNeighbours& HostNeighbours() {
  static const Companion::StreamNeighbours neighbours = [] {
    Companion::StreamNeighbours n;
    n.udpOnLinkPort = false;
    return n;
  }();
  return neighbours;
}

// Spinning threads that compete with the stream for the cores while they live.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, i] {
        uint64_t x = static_cast<uint64_t>(i) + 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 4096; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
          sink_.fetch_add(x & 1, std::memory_order_relaxed);
        }
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};


// The screen and its painter, started once for the run.
struct Rig {
  T::XvfbDisplay xvfb;
  std::unique_ptr<ScreenPainter> painter;
  std::string error;

  Rig() {
    std::string why;
    if (!xvfb.Start(std::to_string(W) + "x" + std::to_string(H) + "x24", &why)) {
      error = why;
      return;
    }
    ::setenv("DISPLAY", xvfb.Name().c_str(), 1);
    painter = std::make_unique<ScreenPainter>(xvfb.Name());
  }
};
using Peers = T::RunPeers<Rig>;

// What the viewer saw while measuring.
class Tally {
 public:
  void Start() {
    std::lock_guard hold(m_);
    on_ = true;
    t0_ = Clock::now();
  }
  double Stop() {
    std::lock_guard hold(m_);
    on_ = false;
    return T::SecondsSince(t0_);
  }
  void Bytes(size_t n) {
    std::lock_guard hold(m_);
    if (on_) bytes_ += static_cast<int64_t>(n);
  }
  void Picture(const AVFrame* f) {
    const uint32_t now = NowStamp();
    const auto stamp = ReadStamp(f);
    std::lock_guard hold(m_);
    if (!on_) return;
    ++pictures_;
    const uint32_t us = now - stamp.value_or(now);
    if (stamp && us < 10'000'000) ms_.push_back(us / 1000.0);
  }
  void Report(benchmark::State& state, double seconds, double load) {
    std::lock_guard hold(m_);
    std::sort(ms_.begin(), ms_.end());
    if (!ms_.empty()) {
      state.counters["median_ms"] = ms_[ms_.size() / 2];
      state.counters["p99_ms"] = ms_[std::min(ms_.size() - 1, ms_.size() * 99 / 100)];
    }
    state.counters["stamps"] = static_cast<double>(ms_.size());
    state.counters["fps"] = pictures_ / seconds;
    state.counters["kbps"] = bytes_ * 8.0 / 1000.0 / seconds;
    state.counters["load1"] = load;
  }

 private:
  // The two rows of the stamp from the luma plane; none when they differ.
  static std::optional<uint32_t> ReadStamp(const AVFrame* f) {
    if (f->width < StampX + Bits * Cell || f->height < RowB + Cell || f->data[0] == nullptr) return std::nullopt;
    auto row = [f](int top) {
      uint32_t v = 0;
      for (int b = 0; b < Bits; ++b) {
        const int cx = StampX + b * Cell + Cell / 2, cy = top + Cell / 2;
        int sum = 0;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) sum += f->data[0][(cy + dy) * f->linesize[0] + cx + dx];
        v = (v << 1) | (sum / 49 > 128 ? 1u : 0u);
      }
      return v;
    };
    const uint32_t a = row(RowA);
    if (a != row(RowB)) return std::nullopt;
    return a;
  }

  std::mutex m_;
  bool on_ = false;
  Clock::time_point t0_;
  int64_t pictures_ = 0, bytes_ = 0;
  std::vector<double> ms_;
};

// H.264 access units in, each decoded picture handed to the tally.
class Decoder {
 public:
  explicit Decoder(Tally& tally)
      : av_(AV_CODEC_ID_H264, [](AVCodecContext* c) {
          // Slice threads only: frame threads would hold pictures back.
          c->thread_type = FF_THREAD_SLICE;
          c->thread_count = 4;
          c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        }, [&tally](const AVFrame* f) { tally.Picture(f); }) {}
  bool ok() const { return av_.ok(); }
  void Unit(const std::vector<uint8_t>& unit) { av_.Decode(unit.data(), unit.size()); }

 private:
  T::AvDecoder av_;
};

// Puts H.264 access units together from RTP datagrams (single units, STAP-A, FU-A); the
// marker bit ends a picture.
class RtpDepacketizer {
 public:
  explicit RtpDepacketizer(Decoder& decoder) : decoder_(decoder) {}
  void Push(const uint8_t* b, size_t n) {
    if (n < 12 || (b[0] >> 6) != 2) return;
    size_t off = 12 + 4 * static_cast<size_t>(b[0] & 0x0F);
    if ((b[0] & 0x10) != 0) {
      if (n < off + 4) return;
      off += 4 + 4 * static_cast<size_t>((b[off + 2] << 8) | b[off + 3]);
    }
    const bool marker = (b[1] & 0x80) != 0;
    if (n <= off) return;
    const uint8_t* p = b + off;
    const size_t len = n - off;
    const int type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      Nal(p, len);
    } else if (type == 24) {
      for (size_t i = 1; i + 2 <= len;) {
        const size_t size = static_cast<size_t>((p[i] << 8) | p[i + 1]);
        i += 2;
        if (i + size > len) break;
        Nal(p + i, size);
        i += size;
      }
    } else if (type == 28 && len > 2) {
      if ((p[1] & 0x80) != 0) {
        const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
        Nal(&header, 1);
      }
      unit_.insert(unit_.end(), p + 2, p + len);
    }
    if (marker) {
      decoder_.Unit(unit_);
      unit_.clear();
    }
  }

 private:
  void Nal(const uint8_t* p, size_t n) {
    static constexpr uint8_t StartCode[] = {0, 0, 0, 1};
    unit_.insert(unit_.end(), StartCode, StartCode + 4);
    unit_.insert(unit_.end(), p, p + n);
  }
  Decoder& decoder_;
  std::vector<uint8_t> unit_;
};

// The host session's own figures over the measurement: its stage times and pacing counts.
class HostFigures {
 public:
  using N = Companion::ScreenStreamNative;
  void Start() {
    const auto live = N::Live();
    if (live.empty()) return;
    s_ = live.begin()->first;
    // The pacing counts have no binding in the program; the library is loaded by now.
    if (void* lib = ::dlopen(Opts().library.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      pace_ = reinterpret_cast<PaceFn>(::dlsym(lib, "qvs_pace"));
      ::dlclose(lib);
    }
    int32_t a[5], m[5];
    N::qvs_stages(s_, a, m, 5);
    ReadPace();
  }
  void Report(benchmark::State& state) {
    if (s_ == nullptr) return;
    int32_t a[5], m[5];
    N::qvs_stages(s_, a, m, 5);
    const auto pace = ReadPace();
    state.counters["conv_us"] = a[1];
    state.counters["wait_us"] = a[3];
    state.counters["enc_us"] = a[4];
    state.counters["enc_max_us"] = m[4];
    state.counters["repeats"] = pace[2];
    state.counters["late"] = pace[8];
    state.SetLabel(N::qvs_codec_report(s_));
  }

 private:
  using PaceFn = int32_t (*)(void*, int32_t*, int32_t);
  std::array<int32_t, 15> ReadPace() {
    std::array<int32_t, 15> v{};
    if (pace_) pace_(s_, v.data(), 15);
    return v;
  }

  N::Session s_ = nullptr;
  PaceFn pace_ = nullptr;
};

// Warms up, measures, reports; `stop` ends the stream.
void Measure(benchmark::State& state, Tally& tally, const std::function<void()>& stop, HostFigures* host = nullptr) {
  std::this_thread::sleep_for(std::chrono::milliseconds(WarmUpMs));
  const double load = LoadNow();
  if (host) host->Start();
  tally.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(MeasureMs));
  const double seconds = tally.Stop();
  if (host) host->Report(state);
  stop();
  state.SetIterationTime(seconds);
  tally.Report(state, seconds, load);
  state.counters["busy"] = Opts().busy;
}

void BM_ViewerStream(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Json request{{P::MaxBitrate, Kbps}, {P::Fps, FrameRate}, {P::SoundOn, false}};
  if (Opts().quality >= 0) {
    Base::Prefs::SetBool(Companion::GameFeaturesSetting, true);
    request[P::Mode] = P::GameMode;
    request[P::Quality] = Opts().quality;
  }
  for (auto _ : state) {
    BusyLoops busy(Opts().busy);
    Tally tally;
    Decoder decoder(tally);
    if (!decoder.ok()) return state.SkipWithError("no H.264 decoder");
    auto pair = Tests::Link::Handshake();
    // The viewer sends nothing while it watches: the test pair's receive time-out would end the
    // host's side of the link ten seconds in.
    pair.ServerSocket->SetReceiveTimeoutMs(0);
    pair.ClientSocket->SetReceiveTimeoutMs(0);
    auto host = std::async(std::launch::async, [server = pair.Server, request] {
      return Companion::LinkStream::Handle(HostNeighbours(), server, request);
    });
    std::atomic<bool> ready{false};
    std::string refusal;
    std::thread viewer([&] {
      std::vector<uint8_t> unit;
      try {
        for (;;) {
          auto [payload, kind] = PL::Receive(*pair.Client);
          if (kind == 1) {
            const auto m = Json::parse(payload.begin(), payload.end(), nullptr, false);
            if (m.is_object() && m.value(P::Type, "") == P::Ready) ready = true;
            if (m.is_object() && m.value(P::Type, "") == P::Error) refusal = m.dump();
            continue;
          }
          if (payload.size() < P::ChunkHeader || payload[0] == P::ChunkSound) continue;
          tally.Bytes(payload.size());
          unit.insert(unit.end(), payload.begin() + P::ChunkHeader, payload.end());
          if ((payload[0] & P::ChunkLast) != 0) {
            decoder.Unit(unit);
            unit.clear();
          }
        }
      } catch (...) {
        // the link ended
      }
    });
    HostFigures figures;
    Measure(state, tally, [&] { pair.Client->Dispose(); }, &figures);
    viewer.join();
    host.wait();
    if (!ready) return state.SkipWithError(("the host did not stream: " + refusal).c_str());
  }
}

void BM_FfmpegX264(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  if (!T::FindTool("ffmpeg")) return state.SkipWithError("needs ffmpeg");
  for (auto _ : state) {
    BusyLoops busy(Opts().busy);
    Tally tally;
    Decoder decoder(tally);
    if (!decoder.ok()) return state.SkipWithError("no H.264 decoder");
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int buffer = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    timeval wait{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      return state.SkipWithError("no loopback UDP socket");
    }
    const std::string kbps = std::to_string(Kbps) + "k";
    T::ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate",
                            std::to_string(FrameRate), "-video_size", std::to_string(W) + "x" + std::to_string(H),
                            "-draw_mouse", "0", "-i", Peers::Get().xvfb.Name(), "-c:v", "libx264", "-preset",
                            "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-b:v", kbps, "-maxrate",
                            kbps, "-bufsize", std::to_string(Kbps / 10) + "k", "-f", "rtp",
                            "rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
    if (!ffmpeg.Started()) {
      ::close(fd);
      return state.SkipWithError("ffmpeg did not start");
    }
    std::atomic<bool> stop{false};
    std::thread viewer([&] {
      RtpDepacketizer rtp(decoder);
      std::vector<uint8_t> datagram(65536);
      while (!stop) {
        const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (n <= 0) continue;
        tally.Bytes(static_cast<size_t>(n));
        rtp.Push(datagram.data(), static_cast<size_t>(n));
      }
    });
    Measure(state, tally, [&] { stop = true; });
    viewer.join();
    ffmpeg.Stop(2000);
    ::close(fd);
  }
}

BENCHMARK(BM_ViewerStream)->Name("GlassToGlass1080p60/pylonar-stream")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegX264)->Name("GlassToGlass1080p60/ffmpeg-x264")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Takes this program's own options out of the command line.
void TakeOptions(int& argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&a](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (a.rfind(prefix, 0) != 0) return std::nullopt;
      return a.substr(prefix.size());
    };
    if (auto busy = value("--busy")) {
      Opts().busy = std::max(0, std::atoi(busy->c_str()));
    } else if (auto quality = value("--quality")) {
      Opts().quality = *quality == "none" ? -1 : std::clamp(std::atoi(quality->c_str()), 0, 2);
    } else if (auto x264 = value("--x264")) {
      ::setenv("PYLONAR_X264", x264->c_str(), 1);
    } else if (auto library = value("--library")) {
      Opts().library = *library;
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
}

}  // namespace

int main(int argc, char** argv) {
  TakeOptions(argc, argv);
  Companion::ScreenStreamNative::UseLibraryFile(Opts().library);
  return T::RunBenchmarks(
      argc, argv,
      [] {
        Companion::LinkStream::Shutdown(HostNeighbours());
        Peers::End();
      },
      nullptr,
      [](const Bench::PairedReporter& reporter) {
        const std::string ours = "GlassToGlass1080p60/pylonar-stream/iterations:1/manual_time";
        const std::string ffmpeg = "GlassToGlass1080p60/ffmpeg-x264/iterations:1/manual_time";
        std::printf("pylonar-stream / ffmpeg x11grab + libx264 zerolatency:\n");
        reporter.PrintCounterRatio("glass to glass, median", ours, ffmpeg, "median_ms", false, 0.5);
        reporter.PrintCounterRatio("glass to glass, p99", ours, ffmpeg, "p99_ms", false);
        reporter.PrintCounterRatio("pictures per second", ours, ffmpeg, "fps", true);
        reporter.PrintCounterRatio("bit-rate", ours, ffmpeg, "kbps", false);
      },
      5);
}
