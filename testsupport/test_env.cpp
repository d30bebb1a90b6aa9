#include "testsupport/test_env.h"

#include "platform/crypto_exit.h"
#include "platform/process.h"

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
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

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
// thread: some tests must be the only thread of their process.
struct HangReport {
  std::string gdb, pid;
  char message[640] = "";
  size_t length = 0;
};
HangReport g_hang;

class CurrentTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    const int n = std::snprintf(g_hang.message, sizeof g_hang.message,
                                "\n*** %s.%s still runs; the stacks of its threads follow\n", info.test_suite_name(),
                                info.name());
    g_hang.length = n > 0 ? std::min(static_cast<size_t>(n), sizeof g_hang.message - 1) : 0;
  }
};

void OnHang(int) {
  // Only async-signal-safe calls here.
  (void)!::write(2, g_hang.message, g_hang.length);
  if (g_hang.gdb.empty()) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(2, 1);
    const char* argv[] = {g_hang.gdb.c_str(), "-batch", "-nx", "-p", g_hang.pid.c_str(),
                          "-ex", "thread apply all bt 30", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (child > 0) ::waitpid(child, nullptr, 0);
}

void WatchForHang(int seconds) {
  if (seconds <= 20) return;
  if (auto gdb = Sys::FindProgram("gdb")) g_hang.gdb = *gdb;
  g_hang.pid = std::to_string(::getpid());
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CurrentTest);
  struct sigaction action {};
  action.sa_handler = OnHang;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = seconds - 15;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

const fs::path& TestRoot() { return g_root; }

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
  if (!listing) ::testing::UnitTest::GetInstance()->listeners().Append(new Pylonar::Tests::FreshFolders);
  if (!listing && hangAfter > 0) Pylonar::Tests::WatchForHang(hangAfter);
  int rc = RUN_ALL_TESTS();
  if (!listing) Pylonar::Tests::TearDown();
  return rc;
}
