// Capture-to-packet latency at 1920x1080 on a private Xvfb: the time from a drawn change of the
// whole screen (after the server confirmed it) to the first large packet out of the encoder.
// Ours: a stream session on the X11 back end with libx264 (speed preset). Beside it: ffmpeg
// reading the same screen with x11grab into libx264 ultrafast, zero latency, the same rate.
// And the Wayland paths beside the X11 one, in rounds that take X11, sway and mutter in turn:
// the same striped pictures in turn, the next one at each tick of a 60 Hz timer (on X11 drawn by
// the X client, on Wayland by the tests' painting client full screen), the pictures per second out of the encoder and the time
// from a swap to its packet, each with its ratio to the X11 run of the same round. After the
// rounds, each ratio's paired median and range, with the load. Ours and ffmpeg take turns to
// run first from one round to the next.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/load.h"
#include "bench/paired.h"
#include "platform/wayland/mutter.h"
#include "platform/wayland/paint_picture.h"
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
  int picture = 0;  // of the Wayland client's stripes, shown in the same turn
  std::atomic<int> shown{0};  // flips drawn: each is on the screen once the server confirmed it

  // Starts the server, trying again twice when one does not come up (a display number taken
  // at the same moment by another server, say).
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOnce()) return true;
      if (d) XCloseDisplay(d);
      d = nullptr;
      End(pid);
      pid = -1;
      std::fprintf(stderr, "Xvfb did not start (attempt %d of 3)\n", attempt + 1);
    }
    return false;
  }
  bool StartOnce() {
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
  // Shows the next of the striped pictures; returns once the server has drawn it.
  Clock::time_point Flip() {
    picture = (picture + 1) % Pylonar::Tests::StripeCycle;
    const int bands = Pylonar::Tests::StripeBands(picture);
    for (int i = 0; i < bands; ++i) {
      XSetForeground(d, gc, Pylonar::Tests::StripeBandBright(i, picture) ? 0xF0F0F0 : 0x101010);
      XFillRectangle(d, win, gc, 0, i * H / bands, W, static_cast<unsigned>((i + 1) * H / bands - i * H / bands));
    }
    XSync(d, False);
    ++shown;
    return Clock::now();
  }
  // The pictures the screen showed so far, and the frames that showed them (the same).
  int Shown() const { return shown.load(); }
  int Frames() const { return shown.load(); }
  ~FlipScreen() {
    if (d) XCloseDisplay(d);
    End(pid);
  }
};

// A flip with no changed picture out within this long is a miss.
constexpr std::chrono::milliseconds MissAfter{2000};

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
  // Waits at most MissAfter for the first arrival after `t0` of at least `bytes`; its time, or none.
  bool WaitLarge(Clock::time_point t0, size_t bytes, Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, MissAfter, [&] {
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

// The time from each flip to its picture, and the flips whose picture never came.
struct FlipTimes {
  std::vector<double> ms;
  int misses = 0;
  // The median and the 99th percentile over every flip, a miss counted at the wait's limit: a
  // run that missed many flips cannot print the median of the few it caught as its own.
  double Percentile(int p) const {
    std::vector<double> all = ms;
    all.insert(all.end(), static_cast<size_t>(misses), static_cast<double>(MissAfter.count()));
    std::sort(all.begin(), all.end());
    return all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * static_cast<size_t>(p) / 100)];
  }
};

void Report(benchmark::State& state, const FlipTimes& t) {
  state.counters["misses"] = t.misses;
  state.counters["flips"] = static_cast<double>(t.ms.size()) + t.misses;
  if (t.ms.empty()) {
    state.SkipWithError("no changed picture came out");
    return;
  }
  state.counters["median_ms"] = t.Percentile(50);
  state.counters["p99_ms"] = t.Percentile(99);
  if (t.misses > 0)
    state.SetLabel(std::to_string(t.misses) + " of " + std::to_string(t.ms.size() + static_cast<size_t>(t.misses)) +
                   " flips brought no picture within " + std::to_string(MissAfter.count()) + " ms (counted at it)");
}

// The ratios of the rounds by what they compare, each with the load it was measured at; the
// paired median and range are printed after the last round.
std::vector<std::pair<std::string, Pylonar::Bench::Pairs>>& PairedRatios() {
  static std::vector<std::pair<std::string, Pylonar::Bench::Pairs>> all;
  return all;
}
void AddRatio(const std::string& what, double ratio) {
  auto& all = PairedRatios();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.first == what; });
  if (it == all.end()) it = all.insert(all.end(), {what, Pylonar::Bench::Pairs{}});
  it->second.Add(ratio, Pylonar::Bench::LoadNow());
}
// Rounds each ratio should have; a ratio with fewer pairs says so and is no whole result.
std::map<std::string, int>& ExpectedPairs() {
  static std::map<std::string, int> all;
  return all;
}
void PrintPaired() {
  for (const auto& [what, p] : PairedRatios()) {
    const auto expected = ExpectedPairs().find(what);
    const int want = expected == ExpectedPairs().end() ? 0 : expected->second;
    if (want > 0 && p.Count() < static_cast<size_t>(want)) {
      std::printf(
          "\n%s: INCOMPLETE, %zu of %d rounds paired (the other rounds lack a side: it failed, see above, or was left "
          "out); no ratio\n",
          what.c_str(), p.Count(), want);
      continue;
    }
    Pylonar::Bench::PrintPairs(what, "", p);
  }
  for (const auto& expected : ExpectedPairs()) {
    const std::string& what = expected.first;
    const int want = expected.second;
    const auto& all = PairedRatios();
    if (want > 0 && std::none_of(all.begin(), all.end(), [&](const auto& p) { return p.first == what; }))
      std::printf(
          "\n%s: INCOMPLETE, 0 of %d rounds paired (the rounds lack a side: it failed, see above, or was left out); no "
          "ratio\n",
          what.c_str(), want);
  }
}

// The two sides of a round's capture-to-packet ratio, whichever ran first: the odd rounds run
// ours first, the even ones ffmpeg first, so neither side always meets the machine first.
struct CaptureRound {
  double oursMs = 0, ffmpegMs = 0;
};
std::map<int, CaptureRound> captureRounds;

void AddCaptureSide(benchmark::State& state, int round, bool ours, const FlipTimes& t) {
  if (t.ms.empty()) return;
  CaptureRound& r = captureRounds[round];
  (ours ? r.oursMs : r.ffmpegMs) = t.Percentile(50);
  if (r.oursMs <= 0 || r.ffmpegMs <= 0) return;
  const double ratio = r.oursMs / r.ffmpegMs;
  state.counters["ours_to_ffmpeg"] = ratio;
  AddRatio("capture to first packet, ours / ffmpeg x11grab", ratio);
  if (t.misses == 0) state.SetLabel(Pylonar::Bench::LoadText());
}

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

// The time from each flip of the screen to the first large packet, after the first `settleMs`
// of the capture. The flips are 60 ms apart plus a part of a frame period that changes from flip
// to flip (the same parts in every run): a flip a fixed time after the last packet would keep
// one place in the stream's frame slots, which favours a path whose delay happens to fit it.
template <class Screen>
FlipTimes FlipToPacketMs(benchmark::State& state, Screen& screen, Arrivals& arrivals, int settleMs = 500) {
  std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
  std::minstd_rand parts(203);
  std::uniform_int_distribution<int> slot(0, 1'000'000 / FrameRate - 1);
  FlipTimes t;
  for (auto _ : state) {
    arrivals.Clear();
    Clock::time_point t0 = screen.Flip(), at;
    if (arrivals.WaitLarge(t0, Large, at)) t.ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    else ++t.misses;
    std::this_thread::sleep_for(std::chrono::milliseconds(60) + std::chrono::microseconds(slot(parts)));
  }
  return t;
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

void BM_CaptureToPacketOurs(benchmark::State& state, int round) {
  captureRounds[round];  // the round ran (whether or not its side comes to a figure)
  FlipScreen screen;
  Arrivals arrivals;
  auto* s = StartOnXvfb(state, screen, arrivals, Pylonar::Stream::RegisterBackends);
  if (!s) return;
  const FlipTimes t = FlipToPacketMs(state, screen, arrivals);
  Pylonar::Stream::StreamSession::Stop(s);
  Report(state, t);
  AddCaptureSide(state, round, true, t);
}

void BM_CaptureToPacketFfmpegX11grab(benchmark::State& state, int round) {
  captureRounds[round];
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
  // ffmpeg's own start (its encoder's set-up) before it reads the screen.
  const FlipTimes t = FlipToPacketMs(state, screen, arrivals, 1500);
  End(ff);
  stop = true;
  reader.join();
  close(fds[0]);
  Report(state, t);
  AddCaptureSide(state, round, false, t);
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

// The sway path whose headless output is set to 64 Hz. sway's headless output sets its frame
// timer again after each frame's work (16 ms at its 60 Hz), so with a screen copy in every frame
// its frames come about 17 ms apart, fewer than the client's 60 swaps a second, where a display's
// vertical blank keeps its rate whatever a frame holds; at 64 Hz (15 ms and the work) the swaps
// have a frame each, as each X11 flip is drawn.
const std::string Sway64 = "sway-64Hz";

// A headless Wayland session at 1920x1080 (the tests' session script: sway with its portals,
// or mutter with PipeWire), as the Wayland tests' user, and the tests' painting client full
// screen with the same bands as FlipScreen.
struct WaylandScreen {
  pid_t session = -1, client = -1;
  int sessionIn = -1, clientIn = -1, clientOut = -1;
  std::string runtime, error;

  bool Start(const std::string& path) {
    const std::string compositor = path == Sway64 ? "sway" : path;
    // As root the compositor runs as the Wayland tests' user (made as they make it); as anyone
    // else, as that user.
    const bool root = geteuid() == 0;
    passwd* pw = root ? getpwnam("pylonar-wl") : getpwuid(geteuid());
    if (root && !pw) {
      const pid_t add = Spawn({"useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", "pylonar-wl"}, -1);
      if (add > 0) waitpid(add, nullptr, 0);
      pw = getpwnam("pylonar-wl");
    }
    if (!pw) return Fail("no user for the compositor");
    char tmpl[] = "/tmp/pylonar-bench-wl.XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no runtime folder");
    runtime = tmpl;  // removed at the end, whatever happens from here on
    if (chown(tmpl, pw->pw_uid, pw->pw_gid) != 0 || chmod(tmpl, 0700) != 0)
      return Fail("the runtime folder cannot be given to the compositor's user");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return Fail("pipe");
    std::vector<std::string> argv;
    if (root) argv = {"runuser", "-u", "pylonar-wl", "--"};
    for (const std::string& a : {std::string("/bin/sh"), std::string(PYLONAR_SOURCE_DIR "/testsupport/wayland_session.sh"),
                                 runtime, std::to_string(W), std::to_string(H), compositor})
      argv.push_back(a);
    // The variables of a session before go before this one starts: sway makes its IPC socket
    // where $SWAYSOCK names one that is not there, which was in the runtime folder of the
    // session before, removed with it, and this session's socket never came.
    for (const char* name : {"WAYLAND_DISPLAY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE"}) unsetenv(name);
    session = Spawn(argv, out[1], -1, in[0]);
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
    if (line != "end") return Fail(compositor + " did not start: " + line);
    if (path == Sway64) {
      const char* output = getenv("OUTPUT");
      const pid_t mode = Spawn({"swaymsg", "--", "output", output ? output : "HEADLESS-1", "mode", "--custom",
                                std::to_string(W) + "x" + std::to_string(H) + "@64Hz"},
                               -1);
      int status = -1;
      if (mode <= 0 || waitpid(mode, &status, 0) != mode || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail("sway took no 64 Hz mode");
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    int cin[2], cout[2];
    if (pipe(cin) != 0 || pipe(cout) != 0) return Fail("pipe");
    client = Spawn({PYLONAR_WL_PAINT, "--stripes", "--drawn"}, cout[1], -1, cin[0]);
    close(cin[0]);
    close(cout[1]);
    clientIn = cin[1];
    clientOut = cout[0];
    // sway shows the window at its own size first, then full screen.
    std::string shown;
    while (ReadLine(clientOut, line, 20000))
      if (line.rfind("shown ", 0) == 0 && (shown = line) == "shown 1920 1080") return true;
    return Fail(shown.empty() ? "the client showed nothing" : "the client shows " + shown);
  }
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  // Shows the client's next picture; returns once the client committed it. The compositor's
  // frames that changed the picture are counted on the way: each swap's frame says its time, and
  // the swaps within one frame say the same time; the compositor showed the last of them alone,
  // which is the picture before only after a whole turn of the pictures.
  Clock::time_point Flip() {
    std::string line;
    if (write(clientIn, "\n", 1) == 1)
      while (ReadLine(clientOut, line, 2000)) {
        if (line.rfind("drawn ", 0) == 0) {
          if (line != frameTime) {
            if (swapsInFrame % Pylonar::Tests::StripeCycle != 0) ++changed;
            ++frames;
            frameTime = line;
            swapsInFrame = 0;
          }
          ++swapsInFrame;
        }
        if (line == "flipped") break;
      }
    return Clock::now();
  }
  // The compositor's frames so far that changed the picture (of those told by the last swap,
  // the last frame's once a later one is told).
  int Shown() const { return changed.load(); }
  // The compositor's frames so far that showed any swap.
  int Frames() const { return frames.load(); }
  std::atomic<int> changed{0}, frames{0};
  std::string frameTime;
  int swapsInFrame = 0;
  ~WaylandScreen() {
    End(client);
    for (int fd : {clientIn, clientOut, sessionIn})
      if (fd >= 0) close(fd);  // the session script ends its programs when its input closes
    if (session > 0) waitpid(session, nullptr, 0);
    // The services the session's bus started (the document portal with its file system in the
    // folder) end a moment after the bus: the folder goes once they have.
    for (int i = 0; i < 60 && !runtime.empty(); ++i) {
      std::error_code ec;
      std::filesystem::remove_all(runtime, ec);
      if (!std::filesystem::exists(runtime, ec)) break;
      usleep(50000);
    }
  }
};

// Changed pictures out of the encoder per second over three seconds of the screen swapped at
// 60 Hz: packets of a changed picture, as the latency counts them (the pacer's repeats of a
// still picture are far smaller and are not counted); and the changed pictures the screen
// itself showed meanwhile: on X11 every flip drawn, on Wayland the compositor's frames that
// changed the picture (it renders on a clock of its own, and of two swaps within one of its
// frames only the later is shown; no capture can give the swap between).
struct Held {
  double fps = 0, shownPerSecond = 0, framesPerSecond = 0;
};
template <class Screen>
Held HeldRate(Screen& screen, Arrivals& arrivals) {
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (auto next = Clock::now(); !stop; next += std::chrono::microseconds(16667)) {
      screen.Flip();
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  arrivals.Clear();
  const int shown0 = screen.Shown(), frames0 = screen.Frames();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Held held;
  held.shownPerSecond = (screen.Shown() - shown0) / 3.0;
  held.framesPerSecond = (screen.Frames() - frames0) / 3.0;
  {
    std::lock_guard<std::mutex> lock(arrivals.mu);
    held.fps = static_cast<double>(std::count_if(arrivals.list.begin(), arrivals.list.end(),
                                                 [](const auto& a) { return a.second >= Large; })) /
               3.0;
  }
  stop = true;
  flipper.join();
  return held;
}

// One path of a round: the held rate, then the swap-to-packet times; the X11 run of the round
// keeps its figures for the Wayland runs' ratios.
struct RoundFigures {
  double fps = 0, medianMs = 0, shownPerSecond = 0, ofShown = 0;
};
RoundFigures x11Round;


template <class Screen>
void MeasurePath(benchmark::State& state, Screen& screen, Pylonar::Stream::StreamSession* s, Arrivals& arrivals,
                 const std::string& path) {
  const bool reference = path == "X11";
  const Held held = HeldRate(screen, arrivals);
  const double fps = held.fps;
  const FlipTimes t = FlipToPacketMs(state, screen, arrivals);
  Pylonar::Stream::StreamSession::Stop(s);
  Report(state, t);
  state.counters["pictures_per_s"] = fps;
  state.counters["shown_per_s"] = held.shownPerSecond;
  state.counters["screen_frames_per_s"] = held.framesPerSecond;
  // Of the pictures the screen showed, the share that came out changed.
  const double ofShown = held.shownPerSecond > 0 ? fps / held.shownPerSecond : 0;
  state.counters["of_shown"] = ofShown;
  if (t.ms.empty()) return;
  const double median = t.Percentile(50);
  if (reference) {
    x11Round = {fps, median, held.shownPerSecond, ofShown};
  } else if (x11Round.fps > 0 && x11Round.medianMs > 0) {
    state.counters["fps_ratio_to_x11"] = fps / x11Round.fps;
    state.counters["latency_ratio_to_x11"] = median / x11Round.medianMs;
    AddRatio(path + ": changed pictures per second / X11's", fps / x11Round.fps);
    if (x11Round.shownPerSecond > 0)
      AddRatio(path + ": changed pictures the compositor showed per second / X11's flips drawn",
               held.shownPerSecond / x11Round.shownPerSecond);
    if (ofShown > 0 && x11Round.ofShown > 0)
      AddRatio(path + ": changed pictures of those the screen showed / X11's", ofShown / x11Round.ofShown);
    AddRatio(path + ": swap-to-packet latency / X11's", median / x11Round.medianMs);
    // The machine's load beside the ratios (a miss's label, where there were misses, stays).
    if (t.misses == 0) state.SetLabel(Pylonar::Bench::LoadText());
  }
}

void BM_PathX11(benchmark::State& state) {
  FlipScreen screen;
  Arrivals arrivals;
  auto* s = StartOnXvfb(state, screen, arrivals, Pylonar::Stream::RegisterX11Backend);
  if (s) MeasurePath(state, screen, s, arrivals, "X11");
}

// A stream session of a Wayland session's screen as the program chooses it there (sway: the
// portal's cast where it runs, else the compositor's screen copies; mutter: its own cast, access
// without asking allowed); the benchmark skipped with the reason when it does not start.
void BM_PathWayland(benchmark::State& state, const std::string& compositor) {
  WaylandScreen screen;
  Arrivals arrivals;
  std::string error = "no Wayland screen back end";
  Pylonar::Stream::StreamSession* s = nullptr;
  Pylonar::Platform::Wayland::SetUnattendedAccess([] { return true; });
  if (!screen.Start(compositor)) error = screen.error;
  else if (Pylonar::Stream::RegisterPipeWireBackend()) s = StartSession(arrivals, error);
  if (!s) {
    state.SkipWithError(error.c_str());
    return;
  }
  MeasurePath(state, screen, s, arrivals, compositor);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Rounds of ours and ffmpeg, and of the three paths, in turn, so that a change of the
  // machine's load falls on all; each round's ratio pairs the runs of that round.
  for (int round = 1; round <= 4; ++round) {
    const std::string r = "/round:" + std::to_string(round);
    const auto ours = [round](benchmark::State& st) { BM_CaptureToPacketOurs(st, round); };
    const auto ffmpeg = [round](benchmark::State& st) { BM_CaptureToPacketFfmpegX11grab(st, round); };
    const bool oursFirst = round % 2 == 1;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == oursFirst)
        benchmark::RegisterBenchmark(("BM_CaptureToPacketOurs" + r).c_str(), ours)->Iterations(200)->Unit(benchmark::kMillisecond);
      else
        benchmark::RegisterBenchmark(("BM_CaptureToPacketFfmpegX11grab" + r).c_str(), ffmpeg)
            ->Iterations(200)
            ->Unit(benchmark::kMillisecond);
    }
  }
  for (int round = 1; round <= 3; ++round) {
    const std::string r = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_PathX11" + r).c_str(), BM_PathX11)->Iterations(100)->Unit(benchmark::kMillisecond);
    for (const char* compositor : {"sway", "sway-64Hz", "mutter"})
      benchmark::RegisterBenchmark(("BM_PathWayland/" + std::string(compositor) + r).c_str(),
                                   [compositor](benchmark::State& st) { BM_PathWayland(st, compositor); })
          ->Iterations(100)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  // Every round that ran a side of the capture pair should pair.
  ExpectedPairs()["capture to first packet, ours / ffmpeg x11grab"] = static_cast<int>(captureRounds.size());
  PrintPaired();
  benchmark::Shutdown();
  return 0;
}
