// Time from connect to the first picture, and pictures per second, of the RDP client library
// against the FreeRDP shadow server on a private Xvfb display, beside Debian's xfreerdp on
// the same server in the same run.
//
// The server shows the RDP tests' picture: a blue background with a green mark, and a corner
// square that changes colour every few milliseconds. "First picture" is timed the same way for
// both clients: from the client's TCP connection (a loopback relay in front of the server
// stamps the moment it accepts it, so xfreerdp's process start and library loading are not
// counted, nor is anything of ours before the connect) until the client's picture shows the
// green mark. "Pictures per second" counts how often the corner's colour changes in the
// client's picture during three seconds. Both clients' pictures are read the same way, from a
// window they drew on a second private display: xfreerdp draws its own; the library's session
// here draws each picture it announces into a window of the desktop's size (a copy of the
// desktop put into it, as a viewer shows it), and a 1 ms poll reads one pixel of either window
// with XGetImage on a connection of its own. The library's frame notifications per second are
// reported beside it. Each round (--rounds=N, 3 by default) runs both clients; the ratios are
// printed at the end, one pair a round with its load.
//
// Run with the release preset: cmake --build --preset release --target rdp_bench, then
// build/release/bench/rdp/rdp_bench. Needs Xvfb, freerdp-shadow-cli and xfreerdp
// (scripts/packages/rdpview.txt).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_env.h"
#include "rdp/qv_api.h"
#include "rdp/shadow_peer_test_support.h"

// Last: Xlib defines names (None, Bool, Status ...) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace Pylonar::Tests;
using Clock = BenchClock;

constexpr int64_t FirstPictureLimitMs = 20000;
constexpr int64_t MeasureMs = 3000;
// A pixel of the green mark and one of the animated corner square.
constexpr int MarkX = 130, MarkY = 120, CornerX = 10, CornerY = 10;

// A loopback relay in front of the server: both clients connect to it, and the moment it
// accepts a client's first connection is where that client's clock starts. Each connection is
// copied both ways on a thread of its own, so that a connection still closing never holds the
// next one in the listen queue (which would start the next client's clock late).
class ConnectStamp {
 public:
  bool Start(uint16_t serverPort, std::string& why) {
    server_ = serverPort;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return why = "the connect relay cannot listen", false;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~ConnectStamp() {
    stop_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : copies_) t.join();
    if (listener_ >= 0) close(listener_);
  }
  uint16_t Port() const { return port_; }
  // Forgets the last client's stamp; the next accepted connection sets it, later ones do not
  // (a client that connects again pays for it).
  void Reset() { stamped_ = false; }
  std::optional<BenchClock::time_point> Accepted() const {
    if (!stamped_) return std::nullopt;
    return BenchClock::time_point(BenchClock::duration(at_.load()));
  }

 private:
  void Serve() {
    while (!stop_) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const auto now = BenchClock::now().time_since_epoch().count();
      if (!stamped_) {
        at_ = now;
        stamped_ = true;
      }
      copies_.emplace_back([this, client] { Relay(client); });
    }
  }
  void Relay(int client) {
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server_);
    if (upstream >= 0 && connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Copy(client, upstream);
    if (upstream >= 0) close(upstream);
    close(client);
  }
  // Both ways until either side closes or the relay stops.
  void Copy(int a, int b) {
    std::vector<char> buffer(1 << 16);
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop_) {
      if (poll(fds, 2, 200) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
        if (n <= 0) return;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(fds[1 - i].fd, buffer.data() + done, static_cast<size_t>(n - done));
          if (w <= 0) return;
          done += w;
        }
      }
    }
  }
  int listener_ = -1;
  uint16_t server_ = 0, port_ = 0;
  std::atomic<bool> stop_{false}, stamped_{false};
  std::atomic<BenchClock::rep> at_{0};
  std::thread thread_;
  std::vector<std::thread> copies_;
};

// The server, its picture, the relay both clients connect through and the display xfreerdp
// draws on; started once for the run.
struct Rig {
  ShadowPeer server;
  TestWindow picture;
  XvfbDisplay clientDisplay;
  ConnectStamp relay;
  std::string error;

  Rig() {
    std::string why;
    if (!server.Start(ShadowPeer::Security::Tls, why)) error = why;
    else if (!picture.Open(server.DisplayName())) error = "cannot draw on " + server.DisplayName();
    else if (!clientDisplay.Start("800x600x24", &why)) error = why;
    else if (!relay.Start(server.Port(), why)) error = why;
    if (error.empty()) picture.Animate(true);
  }
};
using Peers = RunPeers<Rig>;

// One pixel of a client's window, read the same way for both clients: XGetImage on a display
// connection of the reader's own; none while the window cannot be read.
std::optional<unsigned long> WindowPixel(::Display* dpy, ::Window window, int x, int y) {
  XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

// One client of the server: connect, read a pixel of its picture, end.
class Client {
 public:
  virtual ~Client() = default;
  // Starts connecting; false with `why` when it cannot start.
  virtual bool Start(std::string& why) = 0;
  // The 0xRRGGBB pixel of the client's picture, none while there is none.
  virtual std::optional<unsigned long> Pixel(int x, int y) = 0;
  virtual int64_t Notifications() { return 0; }

  // Seconds from the client's TCP connection (the relay's stamp) to a picture that shows the
  // green mark; none when it did not come.
  std::optional<double> ConnectToFirstPicture(std::string& why) {
    ConnectStamp& relay = Peers::Get().relay;
    relay.Reset();
    const auto started = Clock::now();
    if (!Start(why)) return std::nullopt;
    while (SecondsSince(started) * 1000 < FirstPictureLimitMs) {
      auto p = Pixel(MarkX, MarkY);
      if (p && Near(*p, TestWindow::Green)) {
        const auto seen = Clock::now();
        const auto connected = relay.Accepted();
        if (!connected) return why = "the picture came without a connection through the relay", std::nullopt;
        return std::chrono::duration<double>(seen - *connected).count();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    why = "no picture within " + std::to_string(FirstPictureLimitMs) + " ms";
    return std::nullopt;
  }

  // Changes of the corner's colour per second, and notifications per second.
  std::pair<double, double> PicturesPerSecond() {
    const int64_t before = Notifications();
    const auto t0 = Clock::now();
    std::optional<unsigned long> last;
    int64_t changes = 0;
    while (SecondsSince(t0) * 1000 < MeasureMs) {
      auto p = Pixel(CornerX, CornerY);
      if (p && last && *p != *last) ++changes;
      if (p) last = p;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double s = SecondsSince(t0);
    return {changes / s, (Notifications() - before) / s};
  }
};

class LibraryClient : public Client {
 public:
  static constexpr const char* Label =
      "ours: the library in this process, connected through the relay, each picture drawn into a window";
  ~LibraryClient() override {
    stop_ = true;
    rec_.heard.Add();
    if (painter_.joinable()) painter_.join();
    if (session_ != nullptr) {
      qv_disconnect(session_);
      qv_free(session_);
    }
    if (image_ != nullptr) {
      image_->data = nullptr;  // the pixels are desktop_'s
      XDestroyImage(image_);
    }
    if (drawer_ != nullptr) XCloseDisplay(drawer_);
    if (reader_ != nullptr) XCloseDisplay(reader_);
  }
  bool Start(std::string& why) override {
    const std::string display = Peers::Get().clientDisplay.Name();
    drawer_ = XOpenDisplay(display.c_str());
    reader_ = XOpenDisplay(display.c_str());
    if (drawer_ == nullptr || reader_ == nullptr) return why = "cannot open " + display, false;
    constexpr int w = ShadowPeer::ScreenWidth, h = ShadowPeer::ScreenHeight;
    window_ = XCreateSimpleWindow(drawer_, DefaultRootWindow(drawer_), 0, 0, w, h, 0, 0, 0);
    XMapWindow(drawer_, window_);
    gc_ = DefaultGC(drawer_, DefaultScreen(drawer_));
    image_ = XCreateImage(drawer_, DefaultVisual(drawer_, DefaultScreen(drawer_)), 24, ZPixmap, 0,
                          reinterpret_cast<char*>(desktop_.data()), w, h, 32, w * 4);
    XSync(drawer_, False);
    if (image_ == nullptr) return why = "cannot make an image of the desktop's size", false;
    session_ = NewPeerSession(Peers::Get().server, rec_);
    if (session_ == nullptr) return why = "the library did not start a session", false;
    qv_set(session_, "ServerPort", std::to_string(Peers::Get().relay.Port()).c_str());
    painter_ = std::thread([this] { Paint(); });
    if (!qv_connect(session_)) return why = "the library did not start a session", false;
    return true;
  }
  std::optional<unsigned long> Pixel(int x, int y) override {
    if (!drawn_) return std::nullopt;
    return WindowPixel(reader_, window_, x, y);
  }
  int64_t Notifications() override { return static_cast<int64_t>(rec_.Frames()); }

 private:
  // Each announced picture, as a viewer shows it: the desktop copied and put into the window.
  void Paint() {
    constexpr int w = ShadowPeer::ScreenWidth, h = ShadowPeer::ScreenHeight;
    size_t painted = 0;
    while (!stop_) {
      rec_.heard.WaitUntil([&] { return stop_ || rec_.Frames() != painted; }, 1000);
      if (stop_) return;
      const size_t frames = rec_.Frames();
      if (frames == painted) continue;
      painted = frames;
      if (!qv_copy(session_, desktop_.data(), w * 4, w, h, 0, 0, w, h)) continue;
      XPutImage(drawer_, window_, gc_, image_, 0, 0, 0, 0, w, h);
      XSync(drawer_, False);
      drawn_ = true;
    }
  }

  SessionRecorder rec_;
  RdpSession* session_ = nullptr;
  std::vector<uint8_t> desktop_ = std::vector<uint8_t>(static_cast<size_t>(ShadowPeer::ScreenWidth) * ShadowPeer::ScreenHeight * 4);
  ::Display* drawer_ = nullptr;  // the painter's connection
  ::Display* reader_ = nullptr;  // the measure's, as for xfreerdp's window
  ::Window window_ = 0;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
  std::thread painter_;
  std::atomic<bool> stop_{false}, drawn_{false};
};

class XfreerdpClient : public Client {
 public:
  static constexpr const char* Label = "reference: xfreerdp /v:<relay> /cert:ignore /size:640x480, its own process";
  ~XfreerdpClient() override {
    process_.Stop(2000);
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool Start(std::string& why) override {
    Rig& rig = Peers::Get();
    dpy_ = XOpenDisplay(rig.clientDisplay.Name().c_str());
    if (dpy_ == nullptr) return why = "cannot open " + rig.clientDisplay.Name(), false;
    process_ = ChildProcess({"xfreerdp", "/v:127.0.0.1:" + std::to_string(rig.relay.Port()),
                             std::string("/u:") + ShadowPeer::User(), std::string("/p:") + ShadowPeer::Password(),
                             "/cert:ignore", "/size:640x480", "-decorations", "/log-level:ERROR"},
                            {{"DISPLAY", rig.clientDisplay.Name()}});
    if (!process_.Started()) return why = "xfreerdp did not start", false;
    return true;
  }
  std::optional<unsigned long> Pixel(int x, int y) override {
    if (window_ == 0 && !FindWindow()) return std::nullopt;
    auto p = WindowPixel(dpy_, window_, x, y);
    if (!p) window_ = 0;
    return p;
  }

 private:
  // xfreerdp's window: a viewable top-level window of the desktop's size.
  bool FindWindow() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return false;
    for (unsigned int i = 0; i < count && window_ == 0; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable && a.width == ShadowPeer::ScreenWidth &&
          a.height == ShadowPeer::ScreenHeight)
        window_ = children[i];
    }
    if (children != nullptr) XFree(children);
    return window_ != 0;
  }

  ChildProcess process_;
  ::Display* dpy_ = nullptr;
  ::Window window_ = 0;
};

template <class C>
void BM_ConnectToFirstPicture(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  for (auto _ : state) {
    std::string why;
    std::optional<double> seconds;
    {
      C client;
      seconds = client.ConnectToFirstPicture(why);
    }
    if (!seconds) return state.SkipWithError(why.c_str());
    state.SetIterationTime(*seconds);
  }
  state.SetLabel(std::string(C::Label) + "; timed from the relay's accept of its connection");
}

template <class C>
void BM_PicturesPerSecond(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  double pictures = 0, notifications = 0;
  for (auto _ : state) {
    C client;
    std::string why;
    if (!client.ConnectToFirstPicture(why)) return state.SkipWithError(why.c_str());
    const auto [p, n] = client.PicturesPerSecond();
    pictures += p;
    notifications += n;
    state.SetIterationTime(MeasureMs / 1000.0);
  }
  const double runs = static_cast<double>(state.iterations());
  state.SetLabel(C::Label);
  state.counters["pictures_per_s"] = pictures / runs;
  if (notifications > 0) state.counters["frames_per_s"] = notifications / runs;
}

BENCHMARK(BM_ConnectToFirstPicture<LibraryClient>)
    ->Name("ConnectToFirstPicture/pylonar-rdp")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectToFirstPicture<XfreerdpClient>)
    ->Name("ConnectToFirstPicture/xfreerdp")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturesPerSecond<LibraryClient>)
    ->Name("PicturesPerSecond/pylonar-rdp")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturesPerSecond<XfreerdpClient>)
    ->Name("PicturesPerSecond/xfreerdp")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The server keeps its certificate and xfreerdp its settings under the private HOME; the
  // end stops the clients' display, the picture and the server.
  return RunBenchmarks(argc, argv, Peers::End, nullptr, [](const Pylonar::Bench::PairedReporter& reporter) {
    std::printf("pylonar-rdp / xfreerdp:\n");
    reporter.PrintTimeRatio("connect to first picture (mean of 5)", "ConnectToFirstPicture/pylonar-rdp/iterations:5/manual_time",
                            "ConnectToFirstPicture/xfreerdp/iterations:5/manual_time");
    std::printf("%-44s   (both timed from the relay's accept of the client's TCP connection to the picture showing the mark:\n"
                "%-44s   xfreerdp's process start and loading, and anything of ours before the connect, are not counted)\n",
                "", "");
    reporter.PrintCounterRatio("pictures per second", "PicturesPerSecond/pylonar-rdp/iterations:1/manual_time",
                               "PicturesPerSecond/xfreerdp/iterations:1/manual_time", "pictures_per_s", true);
  });
}
