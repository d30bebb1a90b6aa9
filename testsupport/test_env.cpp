#include "testsupport/test_env.h"

#include "platform/crypto_exit.h"
#include "platform/process.h"
#include "testsupport/wait_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Pylonar::Tests {
namespace fs = std::filesystem;

namespace {

fs::path g_root;

void SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "pylonar-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  g_root = tmpl;
  fs::path home = g_root / "home";
  fs::path runtime = g_root / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("TMPDIR", g_root.c_str(), 1);
  // No test reaches the desktop's session bus by accident; tests that need a bus start one.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "no-session-bus").string()).c_str(), 1);
}

// After each test its home and runtime folders are emptied, so that the next test of a
// program run whole in one process starts as a test of its own would.
class FreshFolders : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const char* sub : {"home", "run"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(g_root / sub, ec)) fs::remove_all(e.path(), ec);
    }
  }
};

void TearDown() {
  if (g_root.empty() || std::getenv("PYLONAR_KEEP_TEST_DIR") != nullptr) return;
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

// A test that hangs is killed by CTest at its time-out with nothing to show where it stood.
// Shortly before that, every thread's stack is printed (gdb, attached to this process), so a
// hang seen once on a loaded machine can be read from the log. A timer signal does it, not a
// thread: some tests must be the only thread of their process. A test that a signal ends (a
// crash, an abort, a kill) says so first, with what it was doing. What the handlers print is
// made ready beforehand, as they may only write it.
struct Report {
  std::string gdb, pid;
  char test[320] = "";
  // The steps (Step) and the last failure, each kept twice: the handlers read the copy that is
  // not being written.
  char steps[2][640] = {"", ""};
  std::atomic<int> stepsShown{0};
  char failure[2][480] = {"", ""};
  std::atomic<int> failureShown{0};
};
Report g_report;
std::mutex g_stepsLock;
std::vector<std::string> g_steps;

void Publish(char (&copies)[2][640], std::atomic<int>& shown, const std::string& text) {
  const int next = 1 - shown.load();
  std::snprintf(copies[next], sizeof copies[next], "%s", text.c_str());
  shown.store(next);
}

void PublishSteps() {
  std::string text;
  for (const std::string& s : g_steps) {
    if (s.empty()) continue;
    text += text.empty() ? "" : " / ";
    text += s;
  }
  Publish(g_report.steps, g_report.stepsShown, text);
}

void Say(const char* text) { (void)!::write(2, text, std::strlen(text)); }

void SayWhereTheTestStood() {
  if (g_report.test[0] == '\0') return;
  const char* steps = g_report.steps[g_report.stepsShown.load()];
  const char* failure = g_report.failure[g_report.failureShown.load()];
  if (steps[0] != '\0') {
    Say("*** its step: ");
    Say(steps);
    Say("\n");
  }
  if (failure[0] != '\0') {
    Say("*** its last failure: ");
    Say(failure);
    Say("\n");
  }
}

class CurrentTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::snprintf(g_report.test, sizeof g_report.test, "%s.%s", info.test_suite_name(), info.name());
    std::lock_guard<std::mutex> hold(g_stepsLock);
    g_steps.clear();
    PublishSteps();
    g_report.failure[0][0] = g_report.failure[1][0] = '\0';
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::string text = std::string(result.file_name() ? result.file_name() : "?") + ":" +
                       std::to_string(result.line_number()) + ": " + result.summary();
    std::replace(text.begin(), text.end(), '\n', ' ');
    const int next = 1 - g_report.failureShown.load();
    std::snprintf(g_report.failure[next], sizeof g_report.failure[next], "%s", text.c_str());
    g_report.failureShown.store(next);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { g_report.test[0] = '\0'; }
};

void OnHang(int) {
  // Only async-signal-safe calls here.
  if (g_report.test[0] != '\0') {
    Say("\n*** ");
    Say(g_report.test);
    Say(" still runs near its time limit; the stacks of its threads follow\n");
    SayWhereTheTestStood();
  }
  if (g_report.gdb.empty()) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(2, 1);
    const char* argv[] = {g_report.gdb.c_str(),     "-batch", "-nx", "-p", g_report.pid.c_str(), "-ex",
                          "thread apply all bt 30", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (child > 0) ::waitpid(child, nullptr, 0);
}

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTERM};
struct sigaction g_before[std::size(FatalSignals)];

void OnFatal(int sig, siginfo_t* info, void*) {
  // Only async-signal-safe calls here.
  if (g_report.test[0] != '\0') {
    char number[16];
    int n = 0;
    for (int v = sig; v > 0 && n < 15; v /= 10) number[n++] = static_cast<char>('0' + v % 10);
    char line[48] = "signal ";
    size_t at = std::strlen(line);
    while (n > 0) line[at++] = number[--n];
    line[at] = '\0';
    Say("\n*** ");
    Say(g_report.test);
    Say(" was stopped by ");
    Say(line);
    Say(" (");
    Say(sig < NSIG && sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
    Say(")\n");
    SayWhereTheTestStood();
  }
  // What was there before (the sanitizer's report, or the default end) takes it from here: a
  // fault comes again when the instruction runs again, a signal sent is sent again.
  for (size_t i = 0; i < std::size(FatalSignals); ++i)
    if (FatalSignals[i] == sig) ::sigaction(sig, &g_before[i], nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void ReportFatalSignals() {
  for (size_t i = 0; i < std::size(FatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnFatal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(FatalSignals[i], &action, &g_before[i]);
  }
}

void WatchForHang(int64_t seconds) {
  if (seconds <= 0) return;
  if (auto gdb = Sys::FindProgram("gdb")) g_report.gdb = *gdb;
  g_report.pid = std::to_string(::getpid());
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  struct sigaction action {};
  action.sa_handler = OnHang;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

const fs::path& TestRoot() { return g_root; }

Step::Step(std::string what) {
  std::lock_guard<std::mutex> hold(g_stepsLock);
  index_ = g_steps.size();
  g_steps.push_back(std::move(what));
  PublishSteps();
}

Step::~Step() {
  std::lock_guard<std::mutex> hold(g_stepsLock);
  // Steps of several threads may end out of order: a step's slot empties, and the list
  // shortens past the empty slots at its end.
  if (index_ < g_steps.size()) g_steps[index_].clear();
  while (!g_steps.empty() && g_steps.back().empty()) g_steps.pop_back();
  PublishSteps();
}

OwnLimit ReadOwnLimit(int seconds, double scale) {
  OwnLimit limit;
  if (seconds <= 0) return limit;
  limit.seconds = seconds;
  // The stacks a quarter of a minute before ctest's kill, or a quarter of the limit before it
  // for a short one; none for a limit too short to print them in.
  const auto scaled = static_cast<int64_t>(static_cast<double>(seconds) * scale);
  if (scaled > 20) limit.reportAfter = scaled - std::min<int64_t>(15, scaled / 4);
  return limit;
}

fs::path MakeTempDir(const std::string& name) {
  static std::atomic<int> n{0};
  fs::path p = g_root / (name + "-" + std::to_string(++n));
  fs::create_directories(p);
  return p;
}

fs::path WriteFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

fs::path TestProgramDir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace Pylonar::Tests

int main(int argc, char** argv) {
  Pylonar::Sys::KeepCryptoThroughExit();
  Pylonar::Sys::IgnoreBrokenPipes();
  // Listing the tests (gtest_discover_tests) must not create folders.
  bool listing = false;
  int hangAfter = 0;
  constexpr std::string_view HangFlag = "--pylonar_hang_after=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--gtest_list_tests", 0) == 0) listing = true;
    if (arg.rfind(HangFlag, 0) == 0) hangAfter = std::atoi(arg.c_str() + HangFlag.size());
  }
  if (!listing) Pylonar::Tests::SetUp();
  ::testing::InitGoogleMock(&argc, argv);
  if (!listing) {
    // What a test printed stays in ctest's log when a signal ends it: its output goes out by
    // the line, not when a pipe's buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Pylonar::Tests::FreshFolders);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Pylonar::Tests::CurrentTest);
    const Pylonar::Tests::OwnLimit limit = Pylonar::Tests::ReadOwnLimit(hangAfter, Pylonar::Tests::TimeScale());
    Pylonar::Tests::g_ownLimitMs = limit.seconds * 1000;
    Pylonar::Tests::ReportFatalSignals();
    Pylonar::Tests::WatchForHang(limit.reportAfter);
  }
  int rc = RUN_ALL_TESTS();
  if (!listing) Pylonar::Tests::TearDown();
  return rc;
}
