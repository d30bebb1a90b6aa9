// The desk page in a browser against the program's own viewer, on the same PC side in one run:
// pictures per second over a fixed span, glass-to-glass latency (median and p95) and the time
// from Open to the first picture, each figure of the browser beside the viewer's, with their
// ratios at the end.
//
// One private Xvfb screen of 1920x1080 for the run (and one more for the player's window). A painter thread draws, every 2 ms, the
// low 32 bits of the machine's monotonic clock in microseconds as two rows of black and white
// squares in the top left corner (a half-drawn stamp has rows that differ and is skipped), and
// moves windows with fine stripes over the rest of the screen at 60 pictures per second.
// Glass-to-glass is the time from drawing a stamp to the receiver holding the decoded picture
// that shows it, read from that picture (so it includes, on average, 1 ms of the stamp's age).
//
//   browser: the service's pages (`pylonar-cloud serve` on loopback, with a certificate of
//     an authority made for the run) in headless Chromium, driven by
//     desk_driver.mjs: sign in, Open on My PCs, then the desk's picture decoded by the
//     browser's WebCodecs decoder and drawn on the page's canvas. The PC is this process's web
//     remote with its desk over the screen, answering the browser's offer through the service.
//     The driver reads each picture back from the canvas as the page's draw returns and puts
//     the page's clock on the monotonic one (the shortest of twenty round trips).
//   viewer: the program's stream client on a loopback device link to the program's host
//     side of the same screen; each picture is taken where the client hands it to its view
//     (the decoder's picture hook, copied out as BGRA as the view's surface does).
//   viewer-window: the same client with its units going to the media library's player, as
//     the view's presenter has them: one thread decodes each into an X window of its own on a
//     second private screen; a picture is shown when the player's presented count moves, and
//     its stamp is read back from the window.
//
// All three ask for 1920x1080 at 60 pictures per second and 20 Mbit/s. Each warms up for 2 s after
// its first picture, then measures 10 s (--seconds=N to change); each round (--rounds=N, 3 by
// default) runs all three, and every ratio is printed a pair a round with its load. Counters: fps, median_ms,
// p95_ms, open_ms (Open, or the start of the viewer's link, to the first picture), stamps (pictures whose
// stamp was read) and load1, and glass-to-glass in two parts: to_decoder (the stamp drawn to
// its frame going into the receiver's decoder: capture, encoding, the way and putting the
// chunks together) and decode_draw (from there to the picture drawn on the page's canvas,
// copied out of the viewer's decoder, or put on the player's window), each median and p95; the browser's decode_draw also as
// decode (to the decoder's output) and draw (the page's drawing).
//
// Run with the release preset: cmake --build build/release --target browser_bench -j4, then
// build/release/bench/browser/browser_bench. Needs Xvfb, node with the tree's node_modules
// and chromium.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_env.h"
#include "bench/load.h"
#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/link/test_util.h"
#include "main/remote/viewer/pc_stream_client.h"
#include "main/serve/input/local_input.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_test_viewer.h"
#include "main/webremote/session_sound.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/web_audio_native.h"
#include "main/webremote/web_remote.h"
#include "platform/process.h"
#include "tests/together/pages/page_pc.h"
#include "testsupport/helpers.h"

// Last: Xlib defines names (None, Bool, Status ...) that other headers use.
#include "bench/stamp_screen.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace Pylonar;
using Json = nlohmann::json;
namespace T = Pylonar::Tests;
using Clock = T::BenchClock;
using namespace Bench::StampScreen;
using Bench::LoadNow;

constexpr int Kbps = 20000;
constexpr int64_t WarmUpMs = 2000;
constexpr const char* Email = "bench@example.test";
constexpr const char* Password = "correct horse battery";

int64_t& MeasureMs() {
  static int64_t ms = 10'000;
  return ms;
}


// The stamp of a BGRA picture from its green channel; none when the two rows differ.
std::optional<uint32_t> ReadStamp(const uint8_t* bgra, int32_t w, int32_t h) {
  if (w < StampX + Bits * Cell || h < RowB + Cell) return std::nullopt;
  auto row = [&](int top) {
    uint32_t v = 0;
    for (int b = 0; b < Bits; ++b) {
      const int cx = StampX + b * Cell + Cell / 2, cy = top + Cell / 2;
      int sum = 0;
      for (int dx = -2; dx <= 2; ++dx) sum += bgra[(static_cast<size_t>(cy) * w + cx + dx) * 4 + 1];
      v = (v << 1) | (sum / 5 > 128 ? 1u : 0u);
    }
    return v;
  };
  const uint32_t a = row(RowA);
  if (a != row(RowB)) return std::nullopt;
  return a;
}

void Report(benchmark::State& state, std::vector<double> ms, int64_t pictures, double seconds, double openMs, double load) {
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
  state.counters["fps"] = seconds > 0 ? pictures / seconds : 0;
  state.counters["open_ms"] = openMs;
  state.counters["stamps"] = static_cast<double>(ms.size());
  state.counters["load1"] = load;
  state.SetIterationTime(seconds > 0 ? seconds : 1e-9);
}

// One part of glass-to-glass, median and p95, as counters named from `name`.
void Parts(benchmark::State& state, const std::string& name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters[name + "_median_ms"] = ms[ms.size() / 2];
  state.counters[name + "_p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// The screen and its painter, the service with an account whose PC is this process's web
// remote, started once for the run.
struct Rig {
  T::XvfbDisplay xvfb;
  // The screen the viewer's player window is on: on the PC's own screen it would cover the
  // picture it shows.
  T::XvfbDisplay viewScreen;
  std::unique_ptr<ScreenPainter> painter;
  T::TestCa ca;
  // The service: `pylonar-cloud serve` as a process of its own, on its port.
  std::optional<Sys::StartedProcess> cloud;
  uint16_t port = 0;
  T::TestDevice pc;
  std::shared_ptr<Web::WebRemote> web;
  std::unique_ptr<T::PagePcMailbox> mailbox;
  std::string error;

  Rig() {
    std::string why;
    if (!T::FindTool("chromium") || !T::FindTool("node")) {
      error = "needs chromium and node";
      return;
    }
    if (!xvfb.Start(std::to_string(W) + "x" + std::to_string(H) + "x24", &why)) {
      error = why;
      return;
    }
    if (!viewScreen.Start(std::to_string(W) + "x" + std::to_string(H) + "x24", &why)) {
      error = why;
      return;
    }
    const auto neighbours = Companion::StreamTests::StartHostSide(xvfb.Name(), PYLONAR_STREAM_LIBRARY);
    (void)neighbours;
    Web::SessionSound::Native().UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    painter = std::make_unique<ScreenPainter>(xvfb.Name());
    if (!ca.Make(&why)) {
      error = why;
      return;
    }
    // The account goes into the service's database before the service starts on it.
    const std::string database = "sqlite:" + (T::MakeTempDir("db") / "cloud.db").string(), state = T::MakeTempDir("state").string();
    {
      auto store = CloudService::OpenStore(database);
      store->Migrate();
      CloudService::Service(T::LoopbackConfig(ca, database, state), std::move(store)).AddAccount(Email, Password);
    }
    cloud = Sys::StartProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--listen=127.0.0.1", "--port=0",
                               "--cert=" + ca.certFile.string(), "--key=" + ca.keyFile.string(), "--database=" + database,
                               "--state_dir=" + state, "--threads=4", "--password_cost=min", "--rate_limit_per_minute=1000",
                               "--log_level=error", "serve"},
                              {}, why);
    if (!cloud || (port = T::ReadServePort(cloud->out)) == 0) {
      error = "the service did not start: " + why;
      return;
    }
    if (!Register()) return;
    Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);

    Web::WebRemote::Neighbours wn;
    wn.cloud = std::make_shared<T::PagePcCloud>([this](const std::string& m, const std::string& p, const Json& b) {
      return Api(m, p, b.is_null() ? std::string() : b.dump(), pc.Headers());
    });
    Companion::XLocalInput::Neighbours input;
    input.sink = Companion::MakeXTestSink(xvfb.Name());
    Web::DeskNeighbours dn;
    dn.encoder = Web::LibraryEncoder();
    dn.input = std::make_shared<Companion::XLocalInput>(input);
    dn.deviceName = [] { return std::string("Bench PC"); };
    Web::AddBrowserDesk(wn, std::move(dn));
    web = std::make_shared<Web::WebRemote>(std::move(wn));
    why.clear();
    auto hub = std::make_unique<T::HubClient>(port, ca.caFile.string(), pc, &why);
    if (!why.empty() || !hub->Next("welcome")) {
      error = "the PC's hub connection failed: " + why;
      return;
    }
    mailbox = std::make_unique<T::PagePcMailbox>(
        std::move(hub), [this] { return Api("GET", "/notes?owner=" + pc.id, {}, pc.Headers()).Json(); }, web);
  }
  ~Rig() {
    mailbox.reset();
    EndBrowserSession();
    web.reset();
    if (cloud) {
      ::kill(cloud->pid, SIGTERM);
      Sys::WaitProcess(*cloud);
    }
    painter.reset();
  }

  T::HttpResult Api(const std::string& method, const std::string& path, const std::string& body = {},
                    const std::map<std::string, std::string>& headers = {}) {
    return T::Call(port, ca.caFile.string(), method, "/v1" + path, body, headers);
  }

  // The account's PC, signed in and registered as the account's first device.
  bool Register() {
    const auto in = Api("POST", "/identity/signin", Json{{"email", Email}, {"password", Password}}.dump()).Json();
    pc = T::TestDevice{in.value("uid", ""), "pc-bench", in.value("idToken", ""), in.value("refreshToken", ""), ""};
    const Json body = {{"name", "PC bench"}, {"model", "linux-pc"}, {"features", {"e2e-box", "sas-commit", "link-secret"}}, {"hasKey", false}};
    const auto r = Api("PUT", "/devices/" + pc.id, body.dump(), pc.Headers());
    pc.secret = r.Json().value("deviceSecret", "");
    if (pc.secret.empty()) error = "the PC was not registered: " + r.body;
    return error.empty();
  }

  // Ends the browser's session on the PC, so that its encoder is gone before the next receiver.
  void EndBrowserSession() {
    if (!web) return;
    if (auto s = web->Current()) s->Hangup(Web::WebRemote::EndedByHost, false);
    web->WaitCleanup(10'000);
  }
};
using Peers = T::RunPeers<Rig>;

void BM_Browser(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  for (auto _ : state) {
    const double load = LoadNow();
    const Json stamp = {{"bits", Bits}, {"cell", Cell}, {"x", StampX}, {"rowA", RowA}, {"rowB", RowB}};
    const std::string url = "https://127.0.0.1:" + std::to_string(rig.port) + "/v1/app";
    auto run = Sys::RunProcess({*T::FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/bench/browser/desk_driver.mjs", url, Email,
                                Password, std::to_string(W), std::to_string(H), std::to_string(WarmUpMs),
                                std::to_string(MeasureMs()), stamp.dump()},
                               {.timeoutMs = 120'000 + MeasureMs()});
    rig.EndBrowserSession();
    const size_t cut = run.out.rfind('\n', run.out.size() >= 2 ? run.out.size() - 2 : 0);
    const Json seen = Json::parse(cut == std::string::npos ? run.out : run.out.substr(cut + 1), nullptr, false);
    if (!seen.is_object()) return state.SkipWithError(("the driver said nothing: " + run.err.substr(0, 2000)).c_str());
    if (seen.contains("error")) return state.SkipWithError((seen.value("error", "") + "\n" + run.err.substr(0, 2000)).c_str());
    std::vector<double> ms;
    for (const auto& v : seen.value("ms", Json::array()))
      if (v.is_number()) ms.push_back(v.get<double>());
    Report(state, ms, seen.value("pictures", 0), seen.value("seconds", 0.0), seen.value("openMs", 0.0), load);
    state.counters["clock_rtt_ms"] = seen.value("clockRttMs", 0.0);
    // Where the page's time goes: to its decoder, and decoding with drawing.
    for (const auto& [key, counter] : {std::pair{"toDecoderMs", "to_decoder"}, std::pair{"decodeDrawMs", "decode_draw"},
                                        std::pair{"decodeMs", "decode"}, std::pair{"drawMs", "draw"}}) {
      std::vector<double> part;
      for (const auto& v : seen.value(key, Json::array()))
        if (v.is_number()) part.push_back(v.get<double>());
      Parts(state, counter, part);
    }
    const Json canvas = seen.value("canvas", Json::array());
    if (canvas.size() == 2) state.SetLabel(canvas[0].dump() + "x" + canvas[1].dump() + " " + seen.value("figures", ""));
  }
}

void BM_Viewer(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  const auto neighbours = Companion::StreamTests::StartHostSide(Peers::Get().xvfb.Name(), PYLONAR_STREAM_LIBRARY);
  namespace PL = Link::PylonarLink;
  for (auto _ : state) {
    const double load = LoadNow();
    // Open starts before the link: its connection and handshake are on the clock, as the
    // page's signalling and WebRTC set-up are on the browser's.
    const auto started = Clock::now();
    auto pair = T::Link::Handshake();
    pair.ServerSocket->SetReceiveTimeoutMs(0);
    pair.ClientSocket->SetReceiveTimeoutMs(0);
    auto host = std::async(std::launch::async, [&neighbours, server = pair.Server] {
      const auto request = PL::ReceiveJson(*server);
      return request && Companion::LinkStream::Handle(neighbours, server, *request);
    });
    std::mutex m;
    bool on = false;
    int64_t pictures = 0;
    std::optional<Clock::time_point> first;
    std::vector<double> ms, toDecoder, decodeCopy;
    std::vector<uint8_t> bgra;
    // When each unit went to the decoder; without drops the n-th picture is the n-th unit's.
    std::vector<Clock::time_point> delivered;
    size_t shown = 0;
    {
      Companion::PcStreamClient client("Bench PC", [&](int64_t, bool) { return pair.Client; });
      client.Choice.Sound = Companion::StreamChoices::NoSound;
      client.Choice.BitrateKbps = Kbps;
      client.Hook.FrameSink = [&](const std::vector<uint8_t>&, bool, int64_t) {
        std::lock_guard hold(m);
        delivered.push_back(Clock::now());
        return false;
      };
      client.Hook.PictureReady = [&](int32_t w, int32_t h, const Companion::StreamDecoder::Copier& copy) {
        bgra.resize(static_cast<size_t>(w) * h * 4);
        if (!copy(bgra.data(), w * 4)) return;
        const auto at = Clock::now();
        const uint32_t now = NowStamp();
        const auto stamp = ReadStamp(bgra.data(), w, h);
        std::lock_guard hold(m);
        if (!first) first = at;
        const size_t index = shown++;
        if (!on) return;
        ++pictures;
        const uint32_t us = now - stamp.value_or(now);
        if (!stamp || us >= 10'000'000) return;
        ms.push_back(us / 1000.0);
        if (index >= delivered.size()) return;
        const double part = std::chrono::duration<double, std::milli>(at - delivered[index]).count();
        decodeCopy.push_back(part);
        toDecoder.push_back(us / 1000.0 - part);
      };
      client.Start(W, H, W, H, FrameRate);
      if (!T::WaitUntil([&] { std::lock_guard hold(m); return first.has_value(); }, 30'000)) {
        client.End();
        host.wait();
        return state.SkipWithError(("the viewer had no picture: " + client.Attempt().EndReason().value_or("")).c_str());
      }
      const double openMs = std::chrono::duration<double, std::milli>(*first - started).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(WarmUpMs));
      Clock::time_point from;
      {
        std::lock_guard hold(m);
        on = true;
        from = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(MeasureMs()));
      double seconds = 0;
      {
        std::lock_guard hold(m);
        on = false;
        seconds = T::SecondsSince(from);
      }
      state.SetLabel(client.Terms().Codec() + " " + std::to_string(client.Terms().Width()) + "x" +
                     std::to_string(client.Terms().Height()) + " path " + client.Video().VideoPath());
      client.End();
      T::WaitUntil([&] { return client.Attempt().State() == 2; }, 5000);
      std::lock_guard hold(m);
      Report(state, ms, pictures, seconds, openMs, load);
      // The split holds only while the decoder dropped no unit.
      const auto* decoder = client.Decoder();
      if (decoder != nullptr && decoder->Dropped() == 0 && decoder->DecodeErrors() == 0) {
        Parts(state, "to_decoder", toDecoder);
        Parts(state, "decode_draw", decodeCopy);
      }
    }
    host.wait_for(std::chrono::seconds(20));
  }
  Companion::LinkStream::Shutdown(neighbours);
}

// The viewer's player: an X window of its own that the media library decodes into and draws
// on, as the view's presenter has it, fed from the client's units by one thread.
class PlayerWindow {
 public:
  using N = Companion::ScreenStreamNative;
  PlayerWindow(const std::string& viewDisplay, const std::string& pcDisplay) {
    d_ = XOpenDisplay(viewDisplay.c_str());
    if (d_ == nullptr) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    window_ = XCreateWindow(d_, RootWindow(d_, DefaultScreen(d_)), 0, 0, W, H, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, window_);
    XSync(d_, False);
    // The player opens its own connection to the display named in DISPLAY.
    ::setenv("DISPLAY", viewDisplay.c_str(), 1);
    char why[256] = {};
    player_ = N::qvp_open(window_, why, sizeof why);
    ::setenv("DISPLAY", pcDisplay.c_str(), 1);
    if (player_ == nullptr) error_ = std::string("the player did not open: ") + why;
    else N::qvp_codec(player_, 0);
  }
  ~PlayerWindow() {
    if (player_ != nullptr) N::qvp_close(player_);
    if (d_ != nullptr) {
      XDestroyWindow(d_, window_);
      XCloseDisplay(d_);
    }
  }
  const std::string& Error() const { return error_; }
  // Decodes and presents one unit; true when it put a new picture on the window.
  bool Present(const std::vector<uint8_t>& unit, int64_t stamp) {
    const int32_t before = N::qvp_presented(player_);
    N::qvp_decode(player_, unit.data(), static_cast<int32_t>(unit.size()), stamp);
    return N::qvp_presented(player_) != before;
  }
  // The stamp as the window shows it.
  std::optional<uint32_t> Stamp() {
    XImage* image = XGetImage(d_, window_, 0, 0, StampX + Bits * Cell, RowB + Cell, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    std::optional<uint32_t> stamp;
    if (image->bits_per_pixel == 32) {
      std::vector<uint8_t> bgra(static_cast<size_t>(image->width) * image->height * 4);
      for (int y = 0; y < image->height; ++y)
        std::memcpy(&bgra[static_cast<size_t>(y) * image->width * 4], image->data + static_cast<ptrdiff_t>(y) * image->bytes_per_line,
                    static_cast<size_t>(image->width) * 4);
      stamp = ReadStamp(bgra.data(), image->width, image->height);
    }
    XDestroyImage(image);
    return stamp;
  }

 private:
  ::Display* d_ = nullptr;
  ::Window window_ = 0;
  N::Player player_ = nullptr;
  std::string error_;
};

void BM_ViewerWindow(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const auto neighbours = Companion::StreamTests::StartHostSide(rig.xvfb.Name(), PYLONAR_STREAM_LIBRARY);
  namespace PL = Link::PylonarLink;
  for (auto _ : state) {
    PlayerWindow window(rig.viewScreen.Name(), rig.xvfb.Name());
    if (!window.Error().empty()) return state.SkipWithError(window.Error().c_str());
    const double load = LoadNow();
    const auto started = Clock::now();
    auto pair = T::Link::Handshake();
    pair.ServerSocket->SetReceiveTimeoutMs(0);
    pair.ClientSocket->SetReceiveTimeoutMs(0);
    auto host = std::async(std::launch::async, [&neighbours, server = pair.Server] {
      const auto request = PL::ReceiveJson(*server);
      return request && Companion::LinkStream::Handle(neighbours, server, *request);
    });
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<std::vector<uint8_t>, int64_t>> units;
    bool on = false, stop = false;
    int64_t pictures = 0;
    std::optional<Clock::time_point> first;
    std::vector<double> ms, toDecoder, decodeDraw;
    std::thread presenter([&] {
      for (;;) {
        std::unique_lock hold(m);
        cv.wait(hold, [&] { return stop || !units.empty(); });
        if (stop) return;
        auto [unit, stamp] = std::move(units.front());
        units.pop_front();
        hold.unlock();
        const auto start = Clock::now();
        if (!window.Present(unit, stamp)) continue;
        const auto at = Clock::now();
        const uint32_t now = NowStamp();
        const auto seen = window.Stamp();
        hold.lock();
        if (!first) first = at;
        if (!on) continue;
        ++pictures;
        const uint32_t us = now - seen.value_or(now);
        if (!seen || us >= 10'000'000) continue;
        ms.push_back(us / 1000.0);
        const double part = std::chrono::duration<double, std::milli>(at - start).count();
        decodeDraw.push_back(part);
        toDecoder.push_back(us / 1000.0 - part);
      }
    });
    {
      Companion::PcStreamClient client("Bench PC", [&](int64_t, bool) { return pair.Client; });
      client.Choice.Sound = Companion::StreamChoices::NoSound;
      client.Choice.BitrateKbps = Kbps;
      client.Hook.FrameSink = [&](const std::vector<uint8_t>& unit, bool, int64_t stamp) {
        {
          std::lock_guard hold(m);
          units.emplace_back(unit, stamp);
        }
        cv.notify_one();
        return true;
      };
      client.Start(W, H, W, H, FrameRate);
      const bool shown = T::WaitUntil([&] { std::lock_guard hold(m); return first.has_value(); }, 30'000);
      if (shown) {
        const double openMs = std::chrono::duration<double, std::milli>(*first - started).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(WarmUpMs));
        Clock::time_point from;
        {
          std::lock_guard hold(m);
          on = true;
          from = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(MeasureMs()));
        {
          std::lock_guard hold(m);
          on = false;
          Report(state, ms, pictures, T::SecondsSince(from), openMs, load);
          Parts(state, "to_decoder", toDecoder);
          Parts(state, "decode_draw", decodeDraw);
        }
        state.SetLabel(client.Terms().Codec() + " " + std::to_string(client.Terms().Width()) + "x" +
                       std::to_string(client.Terms().Height()) + " path " + client.Video().VideoPath());
      }
      client.End();
      T::WaitUntil([&] { return client.Attempt().State() == 2; }, 5000);
      {
        std::lock_guard hold(m);
        stop = true;
      }
      cv.notify_one();
      presenter.join();
      if (!shown) state.SkipWithError(("the player showed no picture: " + client.Attempt().EndReason().value_or("")).c_str());
    }
    host.wait_for(std::chrono::seconds(20));
  }
  Companion::LinkStream::Shutdown(neighbours);
}

BENCHMARK(BM_Viewer)->Name("Desk1080p60/viewer")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerWindow)->Name("Desk1080p60/viewer-window")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Browser)->Name("Desk1080p60/browser")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The browser's figures against the viewer's: the goal is at least 0.9x its pictures per second
// and at most 1.3x its latency.
void PrintRatios(const Bench::PairedReporter& reporter) {
  const std::string browser = "Desk1080p60/browser/iterations:1/manual_time";
  for (const char* viewer : {"viewer", "viewer-window"}) {
    const std::string v = std::string("Desk1080p60/") + viewer + "/iterations:1/manual_time";
    std::printf("browser / %s:\n", viewer);
    reporter.PrintCounterRatio("  pictures per second", browser, v, "fps", true, 0.9);
    reporter.PrintCounterRatio("  glass to glass, median", browser, v, "median_ms", false);
    reporter.PrintCounterRatio("  glass to glass, p95", browser, v, "p95_ms", false, 1.3);
    reporter.PrintCounterRatio("  Open to the first picture", browser, v, "open_ms", false);
  }
  std::printf("Open covers, for the browser: the click on Open, the page's signalling through the service, the WebRTC\n"
              "set-up and the first picture drawn; for the viewers: the device link's connection and handshake on\n"
              "loopback (no service between), the stream's request and the first picture. Neither counts the browser's\n"
              "or the program's start.\n");
}

}  // namespace

int main(int argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0) MeasureMs() = std::max<int64_t>(1, std::atoll(a.c_str() + 10)) * 1000;
    else argv[out++] = argv[i];
  }
  argc = out;
  return T::RunBenchmarks(argc, argv, [] { Peers::End(); }, nullptr, PrintRatios);
}
