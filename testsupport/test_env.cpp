#include "testsupport/test_env.h"

#include "platform/crypto_exit.h"
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

void TearDown() {
  if (g_root.empty() || std::getenv("PYLONAR_KEEP_TEST_DIR") != nullptr) return;
  std::error_code ec;
  fs::remove_all(g_root, ec);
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
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
  }
  if (!listing) Pylonar::Tests::SetUp();
  ::testing::InitGoogleMock(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!listing) Pylonar::Tests::TearDown();
  return rc;
}
