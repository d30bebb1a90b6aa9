// Tests whose peers talk inside a network of their own: the test runs again, as a copy started
// by its own test program, in a new network namespace (`unshare --net` as root, with a user
// namespace beside it otherwise). There only loopback is up, with one veth pair whose first end
// has an address (10.77.250.1/24) beside it, because the program's WebRTC peers gather no
// candidate on loopback alone. Chromium gathers on these addresses only once its page has taken
// a (fake) microphone. Nothing sent there leaves the namespace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Tests {

// True in the copy of a test that runs in its own network.
bool InOwnNetwork();

// In the test's own process: runs the test again in a network of its own, with `env` beside
// this process's environment, for at most `timeoutMs` (times the suite's scale), and gives the
// copy's result as this test's (skipped, passed, or failed with the copy's output). Returns the
// copy's standard output; the test then returns. In the copy: brings its network up and returns
// nothing, and the test goes on there (a network that did not come up fails the test, which
// returns).
std::optional<std::string> RunInOwnNetwork(const std::vector<std::pair<std::string, std::string>>& env, int64_t timeoutMs);

// Two homes and the network between them, as root with `ip netns`: the namespaces A and B, each
// joined by a veth pair to R, which routes between them (A 10.83.1.2 to R's 10.83.1.1, B
// 10.83.2.2 to R's 10.83.2.1; both reach R's addresses, so a service and a relay in R serve both).
// R counts what it forwards from one home to the other; given `noDirectPath` it drops it, so
// only what R itself serves is reached. The namespaces go with the object.
class RoutedHomes {
 public:
  static constexpr const char* AddressA = "10.83.1.2";
  static constexpr const char* AddressB = "10.83.2.2";
  // R's address on A's side, which B reaches as well.
  static constexpr const char* AddressR = "10.83.1.1";

  RoutedHomes() = default;
  RoutedHomes(const RoutedHomes&) = delete;
  RoutedHomes& operator=(const RoutedHomes&) = delete;
  ~RoutedHomes();

  // Makes the three namespaces; an empty text when they are up, else why not (not root, no
  // `ip` or `nft`, or the kernel refused).
  std::string Make(bool noDirectPath);
  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }
  const std::string& R() const { return r_; }
  // `argv` to be run in the namespace `ns` (`ip netns exec`, which runs the program itself).
  static std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv);
  // Runs `fn` on a thread of its own that lives in `ns` (what it starts there stays there) and
  // waits for it; false when the namespace could not be entered.
  static bool OnThreadIn(const std::string& ns, const std::function<void()>& fn);
  // The packets R refused to forward between the homes (none with a direct path), and those it
  // forwarded (none without); -1 when not counted.
  int64_t Dropped() const;
  int64_t Forwarded() const;

 private:
  std::vector<std::string> made_;
  std::string a_, b_, r_;
  bool noDirectPath_ = false;
  int64_t Counted() const;
};

}  // namespace Pylonar::Tests
