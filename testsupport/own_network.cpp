/*
 * Repeats a test in a copy of its own program inside a new network namespace, and builds a network
 * of two homes joined by a router. RunInOwnNetwork() is entered twice: the first process starts
 * the copy and reports its result, and the copy, known by an environment variable, sets up its
 * interfaces and gets nullopt. RoutedHomes works with named namespaces instead; Make() must
 * succeed before its commands, threads and counters are used, and the destructor removes what was
 * made.
 */
#include "testsupport/own_network.h"
#include "testsupport/wait_limit.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace Pylonar::Tests {
namespace {

constexpr const char* CopyVariable = "PYLONAR_OWN_NETWORK";

// How this user makes a network namespace: none when it may not.
const std::vector<std::string>& Unshare() {
  // Probed once per process, by running `true` in a new namespace; later calls reuse the answer.
  static const std::vector<std::string> how = [] {
    // The plain form comes first and needs privileges. The second maps the user to root in a new
    // user namespace, which gives the rights to set up interfaces there.
    for (std::vector<std::string> argv : {std::vector<std::string>{"unshare", "--net"}, {"unshare", "--map-root-user", "--net"}}) {
      std::vector<std::string> probe = argv;
      probe.insert(probe.end(), {"--", "true"});
      Sys::ProcessOptions o;
      o.timeoutMs = Tests::Scaled(10'000);
      const auto r = Sys::RunProcess(probe, o);
      if (r.started && r.exitCode == 0) return argv;
    }
    return std::vector<std::string>{};
  }();
  return how;
}

bool BringUp(std::string* why) {
  // A new namespace starts with even its loopback down. The pair must exist before it gets an
  // address, and a veth end has a carrier only when both ends are up.
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "pylonar0", "type", "veth", "peer", "name", "pylonar1"},
        {"ip", "addr", "add", "10.77.250.1/24", "dev", "pylonar0"}, {"ip", "link", "set", "pylonar0", "up"},
        {"ip", "link", "set", "pylonar1", "up"}}) {
    Sys::ProcessOptions o;
    o.timeoutMs = Tests::Scaled(10'000);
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
    // A value and not nullopt, since nullopt tells the caller that the network is up.
    return std::string();
  }
  const auto& unshare = Unshare();
  if (unshare.empty()) {
    // GTEST_SKIP returns without a value, which only a void function allows, hence the lambda. It
    // leaves just the lambda, so the return below is still needed.
    [] { GTEST_SKIP() << "no network namespace may be made here"; }();
    return std::string();
  }
  // Null outside a running test, so this function must be called from a test's body.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> argv = unshare;
  // The link is resolved here because inside `unshare` it would name that program. The filter,
  // "Suite.Name", limits the copy to the current test.
  argv.insert(argv.end(), {"--", std::filesystem::read_symlink("/proc/self/exe").string(),
                           std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  Sys::ProcessOptions options;
  options.timeoutMs = Tests::Scaled(timeoutMs);
  options.env = env;
  options.env.emplace_back(CopyVariable, "1");
  const auto run = Sys::RunProcess(argv, options);
  if (!run.started) {
    ADD_FAILURE() << "the test's copy did not start: " << run.error;
  } else if (run.out.find("[  SKIPPED ]") != std::string::npos && run.out.find("[  PASSED  ] 0 tests") != std::string::npos) {
    // A copy whose test was skipped exits with 0 and would look like a pass, so its output is
    // searched before the exit code is judged.
    [&run] { GTEST_SKIP() << run.out; }();
  } else if (run.exitCode != 0) {
    ADD_FAILURE() << "in its own network the test failed" << (run.timedOut ? " (timed out)" : "") << ":\n" << run.out << run.err;
  }
  return run.out;
}

namespace {

Sys::ProcessResult Run(const std::vector<std::string>& argv, const std::string& input = {}) {
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(10'000);
  o.input = input;
  return Sys::RunProcess(argv, o);
}

std::string Failed(const std::vector<std::string>& argv, const Sys::ProcessResult& r) {
  std::string line;
  for (const auto& a : argv) line += a + " ";
  return line + ": " + (r.err.empty() ? r.error : r.err);
}

}  // namespace

RoutedHomes::~RoutedHomes() {
  // Only namespaces that were really added are deleted, also after a Make() that stopped halfway.
  // The veth ends inside go with them.
  for (const auto& ns : made_) Run({"ip", "netns", "del", ns});
}

std::vector<std::string> RoutedHomes::In(const std::string& ns, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return argv;
}

std::string RoutedHomes::Make(bool noDirectPath) {
  if (::geteuid() != 0) return "network namespaces of this kind need root";
  noDirectPath_ = noDirectPath;
  // Five digits at most keep the names short: pid 4123456 gives "pyh23456" and an interface
  // "pyh23456h0", within Linux's limit of 15 characters.
  const std::string tag = "pyh" + std::to_string(::getpid() % 100000);
  a_ = tag + "a", b_ = tag + "b", r_ = tag + "r";
  for (const auto& ns : {a_, b_, r_}) {
    const std::vector<std::string> add = {"ip", "netns", "add", ns};
    const auto r = Run(add);
    if (r.exitCode != 0) return Failed(add, r);
    // Recorded at once, so that the destructor cleans up even if a later step fails.
    made_.push_back(ns);
  }
  std::vector<std::vector<std::string>> steps;
  for (const auto& ns : {a_, b_, r_}) steps.push_back({"ip", "-n", ns, "link", "set", "lo", "up"});
  int pair = 0;
  for (const auto& [home, homeAddress, routerAddress] :
       {std::tuple{a_, std::string(AddressA), std::string("10.83.1.1")}, std::tuple{b_, std::string(AddressB), std::string("10.83.2.1")}}) {
    const std::string inHome = tag + "h" + std::to_string(pair), inRouter = tag + "r" + std::to_string(pair);
    ++pair;
    // Both ends are created directly inside their namespaces, so no interface appears in the
    // caller's own network.
    steps.push_back({"ip", "link", "add", inHome, "netns", home, "type", "veth", "peer", "name", inRouter, "netns", r_});
    steps.push_back({"ip", "-n", home, "addr", "add", homeAddress + "/24", "dev", inHome});
    steps.push_back({"ip", "-n", r_, "addr", "add", routerAddress + "/24", "dev", inRouter});
    // No IPv6 link-local address: one that comes a moment after the link is up is a change of
    // the network to a browser that has started meanwhile, which then drops its navigation.
    steps.push_back({"ip", "-n", home, "link", "set", inHome, "addrgenmode", "none", "up"});
    steps.push_back({"ip", "-n", r_, "link", "set", inRouter, "addrgenmode", "none", "up"});
    // Comes after the address and the link are up; until then the kernel refuses the gateway as
    // unreachable.
    steps.push_back({"ip", "-n", home, "route", "add", "default", "via", routerAddress});
  }
  // This setting belongs to each network namespace, so the machine's own forwarding is untouched.
  steps.push_back(In(r_, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}));
  for (const auto& step : steps) {
    const auto r = Run(step);
    if (r.exitCode != 0) return Failed(step, r);
  }
  // R's own services are reached through its input hook; only home-to-home traffic is forwarded.
  const auto argv = In(r_, {"nft", "-f", "-"});
  // The counter stands before the verdict, so packets are counted whether they are then dropped or
  // accepted.
  const auto r = Run(argv, std::string("table inet homes {\n"
                                       "  counter direct { }\n"
                                       "  chain through { type filter hook forward priority 0; policy accept; counter name direct ") +
                               (noDirectPath ? "drop" : "accept") + "; }\n}\n");
  if (r.exitCode != 0) return Failed(argv, r);
  return {};
}

// setns moves just the calling thread, so a short-lived one enters and the caller stays where it
// was. `fn` must not throw, as an exception leaving a thread ends the program. False means that
// `fn` did not run.
bool RoutedHomes::OnThreadIn(const std::string& ns, const std::function<void()>& fn) {
  bool entered = false;
  std::thread([&] {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (entered) fn();
  }).join();
  return entered;
}

// One counter serves both this and Forwarded(); the rule chosen in Make() decides which of them
// reports it, and the other gives 0.
int64_t RoutedHomes::Dropped() const { return noDirectPath_ ? Counted() : 0; }

int64_t RoutedHomes::Forwarded() const { return noDirectPath_ ? 0 : Counted(); }

int64_t RoutedHomes::Counted() const {
  const auto r = Run(In(r_, {"nft", "list", "counter", "inet", "homes", "direct"}));
  std::smatch m;
  // From "packets 12 bytes 1008" this takes 12; -1 means the counter could not be read, as
  // distinct from no traffic.
  return std::regex_search(r.out, m, std::regex("packets ([0-9]+)")) ? std::stoll(m[1]) : -1;
}

}  // namespace Pylonar::Tests
