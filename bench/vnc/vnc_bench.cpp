// Full-screen updates per second of the RFB client against Xtigervnc, beside Debian's
// xtightvncviewer on the same server in the same run.
//
// The server's display (1024 x 768) is repainted whole about 120 times a second by a painter
// on that display: one of two full-screen noise pictures, each time with a square of a new
// colour in it. "Updates per second" counts how often that square's colour changes on the
// client's screen during three seconds, measured at the same point for both clients: each
// draws into a full-screen window on a second private display (xtightvncviewer its own; ours
// puts each update's changed box of the RFB client's framebuffer into one with XPutImage, as
// a viewer draws it), and a 1 ms poll reads one pixel of that display with XGetImage. The ratio
// of the two is printed at the end for each round (a pair of runs, one of each client), with what
// each side is: --rounds=N, 5 by default.
//
// Run with the release preset: cmake --build --preset release --target vnc_bench, then
// build/release/bench/vnc/vnc_bench. Needs Xtigervnc, Xvfb and xtightvncviewer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_env.h"
#include "main/vnc/rfb_client.h"
#include "main/vnc/testdata/xvnc_server.h"
#include "testsupport/helpers.h"

// Last: Xlib defines names (None, Bool, Status ...) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace Pylonar::Tests;
using Pylonar::Vnc::RfbClient;
using Clock = BenchClock;

constexpr int Width = 1024, Height = 768;
constexpr int64_t FirstPictureLimitMs = 20000, MeasureMs = 3000, PaintEveryUs = 8333;
// The square whose colour changes with every paint, and the pixel read in it.
constexpr int MarkX = 96, MarkY = 96, MarkSide = 48, ReadX = 120, ReadY = 120;

// Repaints the whole display: a noise picture (two, alternating) and the square in a new colour.
class Painter {
 public:
  bool Start(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return false;
    std::mt19937 random(7);
    for (auto& pixels : noise_) {
      pixels.resize(static_cast<size_t>(Width) * Height);
      for (auto& p : pixels) p = random() & 0xFFFFFF;
      XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(pixels.data()), Width, Height, 32, Width * 4);
      images_.push_back(image);
    }
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  ~Painter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (XImage* image : images_) {
      image->data = nullptr;  // the pixels are the vectors'
      XDestroyImage(image);
    }
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

 private:
  void Loop() {
    ::Window root = DefaultRootWindow(dpy_);
    GC gc = XCreateGC(dpy_, root, 0, nullptr);
    for (uint32_t frame = 1; !stop_; ++frame) {
      const auto t0 = Clock::now();
      XPutImage(dpy_, root, gc, images_[frame % 2], 0, 0, 0, 0, Width, Height);
      XSetForeground(dpy_, gc, (frame * 0x3F1D5Bu) & 0xFFFFFF);
      XFillRectangle(dpy_, root, gc, MarkX, MarkY, MarkSide, MarkSide);
      XSync(dpy_, False);
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(PaintEveryUs));
    }
    XFreeGC(dpy_, gc);
  }
  ::Display* dpy_ = nullptr;
  std::vector<uint32_t> noise_[2];
  std::vector<XImage*> images_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// The server with its painter, and the display xtightvncviewer draws on; started once.
struct Rig {
  Pylonar::Vnc::Tests::Xvnc server;
  Painter painter;
  XvfbDisplay viewerDisplay;
  std::string error;

  Rig() {
    std::string why;
    if (!FindTool("Xtigervnc")) error = "needs Xtigervnc (tigervnc-standalone-server)";
    else if (!FindTool("xtightvncviewer")) error = "needs xtightvncviewer";
    else if (!server.Start({"-SecurityTypes", "None"}, std::to_string(Width) + "x" + std::to_string(Height)))
      error = "Xtigervnc did not start";
    else if (!WaitUntil([&] { return painter.Start(server.Display()); }, 10000)) error = "cannot draw on the server";
    else if (!viewerDisplay.Start(std::to_string(Width) + "x" + std::to_string(Height) + "x24", &why)) error = why;
  }
};
using Peers = RunPeers<Rig>;

// One client of the server, drawing on the viewer display.
class Client {
 public:
  virtual ~Client() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  virtual bool Start(std::string& why) = 0;
  // The 0xRRGGBB pixel shown on the viewer display, none while it cannot be read. The client
  // covers the display with a window of the desktop's size, so the desktop's pixels are the
  // root's.
  std::optional<uint32_t> Pixel(int x, int y) {
    XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const uint32_t p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }

  bool FirstPicture(std::string& why) {
    const std::string& display = Peers::Get().viewerDisplay.Name();
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return why = "cannot open " + display, false;
    if (!Start(why)) return false;
    const auto t0 = Clock::now();
    std::optional<uint32_t> first;
    while (SecondsSince(t0) * 1000 < FirstPictureLimitMs) {
      auto p = Pixel(ReadX, ReadY);
      if (p && first && *p != *first) return true;  // a picture that follows the painter
      if (p && !first) first = p;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    why = "no changing picture within " + std::to_string(FirstPictureLimitMs) + " ms";
    return false;
  }
  double UpdatesPerSecond() {
    const auto t0 = Clock::now();
    std::optional<uint32_t> last;
    int64_t changes = 0;
    while (SecondsSince(t0) * 1000 < MeasureMs) {
      auto p = Pixel(ReadX, ReadY);
      if (p && last && *p != *last) ++changes;
      if (p) last = p;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return changes / SecondsSince(t0);
  }

 private:
  ::Display* dpy_ = nullptr;  // the reader's connection to the viewer display
};

class PylonarClient : public Client, public RfbClient::IListener {
 public:
  static constexpr int ViewQuality = 8;
  static constexpr const char* Label =
      "ours: RfbClient in this process at the VNC view's quality (8, Tight JPEG), each update's box put into a "
      "full-screen X window, read with XGetImage";
  ~PylonarClient() override {
    if (client_) client_->Close();
    if (thread_.joinable()) thread_.join();
    if (draw_ != nullptr) XCloseDisplay(draw_);
  }
  bool Start(std::string& why) override {
    // The window is made here and drawn into on the client's thread only, through a
    // connection of its own.
    const std::string& display = Peers::Get().viewerDisplay.Name();
    draw_ = XOpenDisplay(display.c_str());
    if (draw_ == nullptr) return why = "cannot open " + display, false;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(draw_, DefaultScreen(draw_));
    window_ = XCreateWindow(draw_, DefaultRootWindow(draw_), 0, 0, Width, Height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    gc_ = XCreateGC(draw_, window_, 0, nullptr);
    XMapRaised(draw_, window_);
    XSync(draw_, False);
    client_ = std::make_unique<RfbClient>("127.0.0.1", Peers::Get().server.port, "", "", this);
    // As the VNC view asks by default (the vncQuality setting, 8): Tight with JPEG, as
    // xtightvncviewer asks by default too. Without a quality the client offers its lossless
    // list, and the server's zlib for ZRLE, not the client, sets the rate.
    client_->SetQuality(ViewQuality);
    thread_ = std::thread([this] {
      try {
        client_->Run();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "RFB client: %s\n", e.what());
      }
    });
    return true;
  }
  void Connected(const std::string&, int, int) override {}
  void Resized(int, int) override {}
  // Inside Damaged the framebuffer is stable: its changed box goes to the window at once.
  void Damaged(int x, int y, int w, int h) override {
    const int width = client_->Width(), height = client_->Height();
    XImage* image = XCreateImage(draw_, DefaultVisual(draw_, DefaultScreen(draw_)), 24, ZPixmap, 0,
                                 const_cast<char*>(reinterpret_cast<const char*>(client_->Framebuffer())),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (image == nullptr) return;
    XPutImage(draw_, window_, gc_, image, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    image->data = nullptr;  // the pixels are the client's
    XDestroyImage(image);
    XFlush(draw_);
  }
  void Cursor(const uint32_t*, int, int, int, int) override {}
  void Clipboard(const std::string&) override {}
  std::optional<std::vector<uint32_t>> DecodeJpeg(const uint8_t* data, size_t size) override {
    return Pylonar::Vnc::DecodeJpegPixels(data, size);
  }

 private:
  std::unique_ptr<RfbClient> client_;
  std::thread thread_;
  ::Display* draw_ = nullptr;
  ::Window window_ = 0;
  GC gc_ = nullptr;
};

class TightViewer : public Client {
 public:
  static constexpr const char* Label =
      "reference: xtightvncviewer -viewonly -fullscreen, its own process, read with XGetImage";
  ~TightViewer() override { process_.Stop(2000); }
  bool Start(std::string& why) override {
    Rig& rig = Peers::Get();
    process_ = ChildProcess({"xtightvncviewer", "-viewonly", "-fullscreen", "127.0.0.1::" + std::to_string(rig.server.port)},
                            {{"DISPLAY", rig.viewerDisplay.Name()}});
    if (!process_.Started()) return why = "xtightvncviewer did not start", false;
    return true;
  }

 private:
  ChildProcess process_;
};

// One client's updates per second over one measuring span a round.
template <class C>
void BM_FullScreenUpdatesPerSecond(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  double rate = 0;
  for (auto _ : state) {
    C client;
    std::string why;
    if (!client.FirstPicture(why)) return state.SkipWithError(why.c_str());
    rate += client.UpdatesPerSecond();
    state.SetIterationTime(MeasureMs / 1000.0);
  }
  state.counters["updates_per_s"] = rate / static_cast<double>(state.iterations());
  state.SetLabel(C::Label);
}

BENCHMARK(BM_FullScreenUpdatesPerSecond<PylonarClient>)
    ->Name("FullScreenUpdatesPerSecond/pylonar")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreenUpdatesPerSecond<TightViewer>)
    ->Name("FullScreenUpdatesPerSecond/xtightvncviewer")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, Peers::End, nullptr, [](const Pylonar::Bench::PairedReporter& reporter) {
    std::printf("\n%s\n%s\n", PylonarClient::Label, TightViewer::Label);
    reporter.PrintCounterRatio("full-screen updates per second", "FullScreenUpdatesPerSecond/pylonar/iterations:1/manual_time",
                               "FullScreenUpdatesPerSecond/xtightvncviewer/iterations:1/manual_time", "updates_per_s", true);
  }, 5);
}
