// Start-up of the real program beside Debian's remmina, both started the same way: on a private
// Xvfb with no window manager, a fresh temporary home and XDG folders, no session bus and no
// network (a network namespace of their own, so neither reaches the outside). Each run measures
//   - the time from starting the process to the first top-level window it maps (read from the
//     X server's MapNotify events on the root window, so there is no polling delay): the
//     program's splash, remmina's main window,
//   - the time to the main window (the program's next top-level window; remmina's first), and
//   - the resident memory of the process and its children after IdleMs of rest.
// The iteration time is the time to the first window; the counters give the main window's
// time and the memory. Each round (--rounds=N, 5 by default) starts every program once, and the
// ratios to remmina are printed at the end, one pair a round with its load.
// --also=PATH starts another build of the program (an older tree, other flags) in the same run,
// between the program and remmina, with its ratios too.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t IdleMs = 5000;
constexpr int64_t WindowWaitMs = 30000;
constexpr int64_t EndWaitMs = 10000;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out, int err) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  Pylonar::Sys::SpawnSetup setup;
  setup.stdoutFd = out;
  setup.stderrFd = err;
  pid_t pid = -1;
  if (Pylonar::Sys::SpawnProgram(pid, argv[0], a.data(), e.data(), setup) != 0) return -1;
  return pid;
}

// Ends a process: SIGTERM, then SIGKILL when it has not ended within EndWaitMs.
void End(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  auto start = Clock::now();
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (MsSince(start) > EndWaitMs) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A private X server, found free through -displayfd.
class Xvfb {
 public:
  bool Start(std::string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return why = "pipe failed", false;
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto xvfb = Pylonar::Sys::FindProgram("Xvfb");
    if (!xvfb) return why = "Xvfb is not installed", false;
    std::vector<std::string> env;
    if (const char* path = ::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    pid_ = Spawn({*xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, env, fds[1], devnull);
    ::close(fds[1]);
    ::close(devnull);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto start = Clock::now();
    while (number.find('\n') == std::string::npos && MsSince(start) < 15000) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return why = "Xvfb did not come up", false;
    name_ = ":" + number.substr(0, number.find('\n'));
    dpy_ = XOpenDisplay(name_.c_str());
    if (!dpy_) return why = "cannot open " + name_, false;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
    return true;
  }
  ~Xvfb() {
    if (dpy_) XCloseDisplay(dpy_);
    End(pid_);
  }
  const std::string& Name() const { return name_; }

  // Drops the events seen so far.
  void Drain() {
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
    }
  }
  // Waits for the next top-level window (not override-redirect) other than `other` to be
  // mapped; its title, or none when none was mapped within `ms`.
  std::optional<std::string> WaitForMap(int64_t ms, Window* mapped = nullptr, Window other = 0) {
    auto start = Clock::now();
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    while (MsSince(start) < ms) {
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != MapNotify || ev.xmap.override_redirect || ev.xmap.event != DefaultRootWindow(dpy_)) continue;
        if (ev.xmap.window == other) continue;
        if (mapped) *mapped = ev.xmap.window;
        return Title(ev.xmap.window);
      }
      ::poll(&p, 1, 50);
    }
    return std::nullopt;
  }

 private:
  std::string Title(Window w) {
    XTextProperty prop{};
    std::string title;
    if (XGetWMName(dpy_, w, &prop) && prop.value) {
      title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
      XFree(prop.value);
    }
    return title;
  }
  pid_t pid_ = -1;
  std::string name_;
  Display* dpy_ = nullptr;
};

// The resident memory (KiB) of a process and all its descendants.
int64_t TreeRssKiB(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  auto inTree = [&](pid_t pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
      if (pid == root) return true;
      auto it = parent.find(pid);
      if (it == parent.end()) return false;
      pid = it->second;
    }
    return false;
  };
  int64_t total = 0;
  for (const auto& [pid, ppid] : parent) {
    if (!inTree(pid)) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) total += std::atoll(line.c_str() + 6);
  }
  return total;
}

std::string Tail(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// One start of `program` on the display; the start-up time in ms and the idle memory in KiB.
struct Start {
  std::string error;
  double windowMs = 0;
  double mainMs = 0;
  int64_t rssKiB = 0;
  std::string title;
};

Start StartOnce(Xvfb& x, const std::string& program, bool splash) {
  Start r;
  char pattern[] = "/tmp/pylonar-startup-XXXXXX";
  if (!::mkdtemp(pattern)) return r.error = "mkdtemp failed", r;
  fs::path home = pattern;
  for (const char* sub : {"data", "config", "cache", "run"}) fs::create_directories(home / sub);
  ::chmod((home / "run").c_str(), 0700);
  std::vector<std::string> env{
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "run").string(),
      "DISPLAY=" + x.Name(),
      "QT_QPA_PLATFORM=xcb",
      "LANG=C.UTF-8",
      // No session bus: both programs run without one.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "run" / "no-bus").string(),
  };
  if (const char* path = ::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  int log = ::open((home / "output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  x.Drain();
  auto start = Clock::now();
  // unshare runs the program in place (same process) in a network namespace of its own.
  pid_t pid = Spawn({"/usr/bin/unshare", "--net", program}, env, log, log);
  if (log >= 0) ::close(log);
  if (pid <= 0) {
    r.error = "could not start " + program;
  } else if (Window first = 0; auto title = x.WaitForMap(WindowWaitMs, &first)) {
    r.windowMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.mainMs = r.windowMs;
    r.title = *title;
    if (splash) {
      if (auto main = x.WaitForMap(WindowWaitMs, nullptr, first)) {
        r.mainMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        r.title += "\", then \"" + *main;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(IdleMs));
    if (::waitpid(pid, nullptr, WNOHANG) != 0) {
      r.error = program + " ended while idle: " + Tail(home / "output.log");
      pid = -1;
    } else {
      r.rssKiB = TreeRssKiB(pid);
    }
  } else {
    r.error = program + " showed no window within 30 s: " + Tail(home / "output.log");
  }
  End(pid);
  std::error_code ec;
  fs::remove_all(home, ec);
  return r;
}

// The program named by --also, started as "also".
std::string& AlsoProgram() {
  static std::string path;
  return path;
}

void BM_Startup(benchmark::State& state, const char* name) {
  const std::string which = name;
  std::optional<std::string> program = which == "Pylonar" ? std::optional<std::string>(PYLONAR_PROGRAM)
                                       : which == "also"  ? std::optional<std::string>(AlsoProgram())
                                                          : Pylonar::Sys::FindProgram(name);
  if (!program || !fs::exists(*program)) {
    state.SkipWithError((std::string(name) + " is not installed (bench/startup/run installs it)").c_str());
    return;
  }
  if (::access("/usr/bin/unshare", X_OK) != 0) {
    state.SkipWithError("needs unshare (util-linux)");
    return;
  }
  Xvfb x;
  std::string why;
  if (!x.Start(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const bool splash = which != "remmina";
  double rss = 0, ms = 0, mainMs = 0;
  std::string title;
  for (auto _ : state) {
    Start s = StartOnce(x, *program, splash);
    if (!s.error.empty()) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    state.SetIterationTime(s.windowMs / 1000.0);
    ms += s.windowMs;
    mainMs += s.mainMs;
    rss += static_cast<double>(s.rssKiB) / 1024.0;
    title = s.title;
  }
  state.counters["first_window_ms"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  state.counters["main_window_ms"] = benchmark::Counter(mainMs, benchmark::Counter::kAvgIterations);
  state.counters["idle_rss_MiB"] = benchmark::Counter(rss, benchmark::Counter::kAvgIterations);
  state.SetLabel("windows \"" + title + "\"");
}

void Register(const char* name) {
  benchmark::RegisterBenchmark((std::string("BM_Startup/") + name).c_str(), BM_Startup, name)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Like with like: the goal is on main window beside main window (the reference shows no splash:
// its first window is its main window); our main window comes after the splash has been shown
// for its least time, which this counts. The first paint (our splash beside the reference's
// first window) is printed for what it is, with no goal.
void PrintRatios(const Pylonar::Bench::PairedReporter& reporter, const char* label, const std::string& which) {
  const std::string remmina = "BM_Startup/remmina/iterations:1/manual_time";
  const std::string ours = "BM_Startup/" + which + "/iterations:1/manual_time";
  if (!reporter.Find(ours) || !reporter.Find(remmina)) return;
  std::printf("\n%s / remmina (reference: remmina started the same way, its first window mapped and painted in the same Xvfb):\n",
              label);
  // Idle memory: at most half the reference's (docs/start-up.md says where ours goes).
  reporter.PrintCounterRatio("idle resident memory of the process tree", ours, remmina, "idle_rss_MiB", false, 0.5);
  if (reporter.PrintCounterRatio("main window / main window", ours, remmina, "main_window_ms", false, 0.5))
    std::printf("%-44s   (ours includes the splash's least time on screen)\n", "");
  if (reporter.PrintCounterRatio("first paint: splash / first window", ours, remmina, "first_window_ms", false))
    std::printf("%-44s   (no goal: a splash beside a main window)\n", "");
}

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--also=", 7) == 0) AlsoProgram() = argv[i] + 7;
    else argv[kept++] = argv[i];
  }
  argc = kept;
  Register("Pylonar");
  if (!AlsoProgram().empty()) Register("also");
  Register("remmina");
  Pylonar::Bench::PairedReporter reporter;
  if (!Pylonar::Bench::RunRounds(argc, argv, reporter, 5)) return 1;
  PrintRatios(reporter, "Pylonar", "Pylonar");
  if (!AlsoProgram().empty()) PrintRatios(reporter, AlsoProgram().c_str(), "also");
  benchmark::Shutdown();
  return 0;
}
