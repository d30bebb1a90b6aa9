// Capture-to-packet latency at 1920x1080 on a private Xvfb: the time from a drawn change of the
// whole screen (after the server confirmed it) to the first large packet out of the encoder.
// Ours: a stream session on the X11 back end with libx264 (speed preset). Beside it: ffmpeg
// reading the same screen with x11grab into libx264 ultrafast, zero latency, the same rate.
// And the Wayland path on the same bands: a headless mutter's own screen cast read through
// PipeWire (from a client's commit to the first large packet, and its ratio to the XShm path),
// and for both paths the pictures per second held while the screen changes at 60 Hz.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/mutter.h"
#include "stream/backends.h"
#include "stream/pipewire_capture.h"
#include "stream/stream_session.h"
#include "stream/x11_capture.h"

#include <X11/Xlib.h>

#ifndef PYLONAR_WL_PAINT
#define PYLONAR_WL_PAINT "pylonar_wl_paint"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080, FrameRate = 60, Kbps = 20000;

pid_t Spawn(const std::vector<std::string>& argv, int outFd, int keepFd = -1, int inFd = -1) {
  // The argument list is made before the fork: nothing may allocate between fork and exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int devnull = open("/dev/null", O_RDWR);
  dup2(inFd >= 0 ? inFd : devnull, 0);
  dup2(outFd >= 0 ? outFd : devnull, 1);
  dup2(devnull, 2);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keepFd) close(fd);
  execvp(args[0], args.data());
  _exit(127);
}

void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// A private Xvfb (display number picked by the server) with a client that flips the screen.
struct FlipScreen {
  pid_t pid = -1;
  std::string name;
  Display* d = nullptr;
  Window win = 0;
  GC gc = nullptr;
  bool white = false;

  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                -1, fds[1]);
    close(fds[1]);
    char buf[32] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 15000) <= 0 || read(fds[0], buf, sizeof buf - 1) <= 0) {
      close(fds[0]);
      return false;
    }
    close(fds[0]);
    name = ":" + std::to_string(std::atoi(buf));
    setenv("DISPLAY", name.c_str(), 1);
    d = XOpenDisplay(name.c_str());
    if (!d) return false;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, W, H, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(d, win);
    gc = XCreateGC(d, win, 0, nullptr);
    XSync(d, False);
    return true;
  }
  // Flips between two striped pictures; returns once the server has drawn it.
  Clock::time_point Flip() {
    white = !white;
    for (int i = 0; i < 16; ++i) {
      XSetForeground(d, gc, ((i % 2 == 0) == white) ? 0xF0F0F0 : 0x101010);
      XFillRectangle(d, win, gc, 0, i * H / 16, W, H / 16);
    }
    XSync(d, False);
    return Clock::now();
  }
  ~FlipScreen() {
    if (d) XCloseDisplay(d);
    End(pid);
  }
};

// Packet arrival times with sizes, from either side.
struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Clock::time_point, size_t>> list;
  void Add(size_t n) {
    {
      std::lock_guard<std::mutex> lock(mu);
      list.emplace_back(Clock::now(), n);
    }
    cv.notify_all();
  }
  // Waits for the first arrival after `t0` of at least `bytes`; its time, or none.
  bool WaitLarge(Clock::time_point t0, size_t bytes, Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(2), [&] {
      for (const auto& [t, n] : list)
        if (t >= t0 && n >= bytes) {
          at = t;
          return true;
        }
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    list.clear();
  }
};

void Report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) {
    state.SkipWithError("no changed picture came out");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// The XShm path's median, for the PipeWire path's ratio.
double xshmMedianMs = 0;

constexpr size_t Large = 2000;  // a changed picture; repeats of a still one are far smaller

// A stream session of the screen back end now registered, its packets into `arrivals`.
Pylonar::Stream::StreamSession* StartSession(Arrivals& arrivals, std::string& error) {
  Pylonar::Stream::StartParams p;
  p.target = 0;
  p.frameRate = FrameRate;
  p.bitRate = Kbps;
  p.flags = Pylonar::Stream::PresetSpeed;
  p.callback = [](void* user, const uint8_t*, uint32_t length, int32_t, int64_t) {
    static_cast<Arrivals*>(user)->Add(length);
  };
  p.user = &arrivals;
  char err[256] = {};
  auto* s = Pylonar::Stream::StreamSession::Start(p, nullptr, err, sizeof err);
  if (!s) error = err;
  return s;
}

// The time from each flip of the screen to the first large packet, a flip every 60 ms after
// the session's first half second.
template <class Screen>
std::vector<double> FlipToPacketMs(benchmark::State& state, Screen& screen, Arrivals& arrivals) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> ms;
  for (auto _ : state) {
    arrivals.Clear();
    Clock::time_point t0 = screen.Flip(), at;
    if (arrivals.WaitLarge(t0, Large, at)) ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  return ms;
}

// The flipping Xvfb screen and a session on it through the back ends `registerBackends` gives;
// none (the benchmark skipped with the reason) when either does not start.
Pylonar::Stream::StreamSession* StartOnXvfb(benchmark::State& state, FlipScreen& screen, Arrivals& arrivals,
                                            void (*registerBackends)()) {
  if (!screen.Start()) {
    state.SkipWithError("Xvfb did not start");
    return nullptr;
  }
  registerBackends();
  std::string error;
  auto* s = StartSession(arrivals, error);
  if (!s) state.SkipWithError(error.c_str());
  return s;
}

void BM_CaptureToPacketOurs(benchmark::State& state) {
  FlipScreen screen;
  Arrivals arrivals;
  auto* s = StartOnXvfb(state, screen, arrivals, Pylonar::Stream::RegisterBackends);
  if (!s) return;
  std::vector<double> ms = FlipToPacketMs(state, screen, arrivals);
  Pylonar::Stream::StreamSession::Stop(s);
  Report(state, ms);
  if (!ms.empty()) xshmMedianMs = ms[ms.size() / 2];
}

void BM_CaptureToPacketFfmpegX11grab(benchmark::State& state) {
  FlipScreen screen;
  if (!screen.Start()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  const std::string rate = std::to_string(Kbps) + "k";
  const std::string buffer = std::to_string(Kbps / FrameRate) + "k";
  pid_t ff = Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", std::to_string(FrameRate),
                    "-video_size", "1920x1080", "-i", screen.name + "+0,0", "-c:v", "libx264", "-preset", "ultrafast",
                    "-tune", "zerolatency", "-bf", "0", "-b:v", rate, "-maxrate", rate, "-bufsize", buffer,
                    "-pix_fmt", "yuv420p", "-flush_packets", "1", "-f", "h264", "pipe:1"},
                   fds[1]);
  close(fds[1]);
  Arrivals arrivals;
  std::atomic<bool> stop{false};
  // Each read is one flushed packet (or the start of a large one).
  std::thread reader([&] {
    std::vector<uint8_t> buf(1 << 20);
    while (!stop.load()) {
      pollfd pf{fds[0], POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      ssize_t n = read(fds[0], buf.data(), buf.size());
      if (n <= 0) break;
      arrivals.Add(static_cast<size_t>(n));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<double> ms;
  for (auto _ : state) {
    arrivals.Clear();
    Clock::time_point t0 = screen.Flip(), at;
    if (arrivals.WaitLarge(t0, Large, at)) ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  End(ff);
  stop = true;
  reader.join();
  close(fds[0]);
  Report(state, ms);
}

// A line of `fd`, waiting at most `ms`; false at its end or on time-out.
bool ReadLine(int fd, std::string& line, int ms) {
  line.clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char c = 0;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
}

// A headless mutter at 1920x1080 with PipeWire, as the Wayland tests' user (the tests' session
// script), and the tests' painting client full screen with the same bands as FlipScreen.
struct MutterScreen {
  pid_t session = -1, client = -1;
  int sessionIn = -1, clientIn = -1, clientOut = -1;
  std::string runtime, error;

  bool Start(bool animate) {
    passwd* pw = getpwnam("pylonar-wl");
    if (!pw) return Fail("no user pylonar-wl (the Wayland tests make it)");
    char tmpl[] = "/tmp/pylonar-bench-wl.XXXXXX";
    if (!mkdtemp(tmpl) || chown(tmpl, pw->pw_uid, pw->pw_gid) != 0) return Fail("no runtime folder");
    runtime = tmpl;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return Fail("pipe");
    session = Spawn({"runuser", "-u", "pylonar-wl", "--", "/bin/sh", PYLONAR_SOURCE_DIR "/testsupport/wayland_session.sh",
                     runtime, std::to_string(W), std::to_string(H), "mutter"},
                    out[1], -1, in[0]);
    close(in[0]);
    close(out[1]);
    sessionIn = in[1];
    std::string line;
    bool ready = false;
    while (ReadLine(out[0], line, 40000) && line != "end") {
      if (line.rfind("fail ", 0) == 0) break;
      ready = ready || line == "ready";
      const auto eq = line.find('=');
      if (ready && eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    close(out[0]);
    if (line != "end") return Fail("mutter did not start: " + line);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    int cin[2], cout[2];
    if (pipe(cin) != 0 || pipe(cout) != 0) return Fail("pipe");
    client = Spawn({PYLONAR_WL_PAINT, animate ? "--animate" : "--stripes"}, cout[1], -1, cin[0]);
    close(cin[0]);
    close(cout[1]);
    clientIn = cin[1];
    clientOut = cout[0];
    while (ReadLine(clientOut, line, 20000))
      if (line.rfind("shown ", 0) == 0) return line == "shown 1920 1080" || Fail("the client shows " + line);
    return Fail("the client showed nothing");
  }
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  // Swaps the bands; returns once the client committed them.
  Clock::time_point Flip() {
    std::string line;
    if (write(clientIn, "\n", 1) == 1)
      while (ReadLine(clientOut, line, 2000))
        if (line == "flipped") break;
    return Clock::now();
  }
  ~MutterScreen() {
    End(client);
    for (int fd : {clientIn, clientOut, sessionIn})
      if (fd >= 0) close(fd);  // the session script ends its programs when its input closes
    if (session > 0) waitpid(session, nullptr, 0);
    std::error_code ec;
    if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  }
};

// A stream session of the mutter screen's own cast; null (the benchmark skipped) when it fails.
Pylonar::Stream::StreamSession* StartCompositorCast(benchmark::State& state, MutterScreen& screen, bool animate,
                                                    Arrivals& arrivals) {
  std::string error = "no screen cast on the session bus";
  Pylonar::Stream::StreamSession* s = nullptr;
  Pylonar::Platform::Wayland::SetUnattendedAccess([] { return true; });
  if (!screen.Start(animate)) error = screen.error;
  else if (Pylonar::Stream::RegisterPipeWireBackend()) s = StartSession(arrivals, error);
  if (!s) state.SkipWithError(error.c_str());
  return s;
}

void BM_CaptureToPacketPipeWire(benchmark::State& state) {
  MutterScreen screen;
  Arrivals arrivals;
  auto* s = StartCompositorCast(state, screen, false, arrivals);
  if (!s) return;
  std::vector<double> ms = FlipToPacketMs(state, screen, arrivals);
  Pylonar::Stream::StreamSession::Stop(s);
  Report(state, ms);
  if (!ms.empty() && xshmMedianMs > 0) state.counters["ratio_to_xshm"] = ms[ms.size() / 2] / xshmMedianMs;
}

// Pictures out of the encoder per second over three seconds of a screen changing at 60 Hz.
void HeldRate(benchmark::State& state, Arrivals& arrivals) {
  double fps = 0;
  for (auto _ : state) {
    arrivals.Clear();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::lock_guard<std::mutex> lock(arrivals.mu);
    fps = static_cast<double>(arrivals.list.size()) / 3.0;
  }
  state.counters["pictures_per_s"] = fps;
}

void BM_PicturesPerSecondXShm(benchmark::State& state) {
  FlipScreen screen;
  Arrivals arrivals;
  auto* s = StartOnXvfb(state, screen, arrivals, Pylonar::Stream::RegisterX11Backend);
  if (!s) return;
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (auto next = Clock::now(); !stop; next += std::chrono::microseconds(16667)) {
      screen.Flip();
      std::this_thread::sleep_until(next);
    }
  });
  HeldRate(state, arrivals);
  stop = true;
  flipper.join();
  Pylonar::Stream::StreamSession::Stop(s);
}

void BM_PicturesPerSecondPipeWire(benchmark::State& state) {
  MutterScreen screen;
  Arrivals arrivals;
  auto* s = StartCompositorCast(state, screen, true, arrivals);
  if (!s) return;
  HeldRate(state, arrivals);
  Pylonar::Stream::StreamSession::Stop(s);
}

BENCHMARK(BM_CaptureToPacketOurs)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToPacketFfmpegX11grab)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToPacketPipeWire)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturesPerSecondXShm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturesPerSecondPipeWire)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
