#include "testsupport/own_network.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace Pylonar::Tests {
namespace {

constexpr const char* CopyVariable = "PYLONAR_OWN_NETWORK";

// How this user makes a network namespace: none when it may not.
const std::vector<std::string>& Unshare() {
  static const std::vector<std::string> how = [] {
    for (std::vector<std::string> argv : {std::vector<std::string>{"unshare", "--net"}, {"unshare", "--map-root-user", "--net"}}) {
      std::vector<std::string> probe = argv;
      probe.insert(probe.end(), {"--", "true"});
      Sys::ProcessOptions o;
      o.timeoutMs = 10'000;
      const auto r = Sys::RunProcess(probe, o);
      if (r.started && r.exitCode == 0) return argv;
    }
    return std::vector<std::string>{};
  }();
  return how;
}

bool BringUp(std::string* why) {
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "pylonar0", "type", "veth", "peer", "name", "pylonar1"},
        {"ip", "addr", "add", "10.77.250.1/24", "dev", "pylonar0"}, {"ip", "link", "set", "pylonar0", "up"},
        {"ip", "link", "set", "pylonar1", "up"}}) {
    Sys::ProcessOptions o;
    o.timeoutMs = 10'000;
    const auto done = Sys::RunProcess(step, o);
    if (done.exitCode != 0) {
      *why = step[1] + " " + step[2] + " " + step[3] + ": " + done.err + done.error;
      return false;
    }
  }
  return true;
}

}  // namespace

bool InOwnNetwork() { return std::getenv(CopyVariable) != nullptr; }

std::optional<std::string> RunInOwnNetwork(const std::vector<std::pair<std::string, std::string>>& env, int64_t timeoutMs) {
  if (InOwnNetwork()) {
    std::string why;
    if (BringUp(&why)) return std::nullopt;
    ADD_FAILURE() << "the test's own network did not come up: " << why;
    return std::string();
  }
  const auto& unshare = Unshare();
  if (unshare.empty()) {
    [] { GTEST_SKIP() << "no network namespace may be made here"; }();
    return std::string();
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> argv = unshare;
  argv.insert(argv.end(), {"--", std::filesystem::read_symlink("/proc/self/exe").string(),
                           std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  Sys::ProcessOptions options;
  options.timeoutMs = timeoutMs;
  options.env = env;
  options.env.emplace_back(CopyVariable, "1");
  const auto run = Sys::RunProcess(argv, options);
  if (!run.started) {
    ADD_FAILURE() << "the test's copy did not start: " << run.error;
  } else if (run.out.find("[  SKIPPED ]") != std::string::npos && run.out.find("[  PASSED  ] 0 tests") != std::string::npos) {
    [&run] { GTEST_SKIP() << run.out; }();
  } else if (run.exitCode != 0) {
    ADD_FAILURE() << "in its own network the test failed" << (run.timedOut ? " (timed out)" : "") << ":\n" << run.out << run.err;
  }
  return run.out;
}

}  // namespace Pylonar::Tests
