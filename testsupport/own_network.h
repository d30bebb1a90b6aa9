// Tests whose peers talk inside a network of their own: the test runs again, as a copy started
// by its own test program, in a new network namespace (`unshare --net` as root, with a user
// namespace beside it otherwise). There only loopback is up, with one veth pair whose first end
// has an address (10.77.250.1/24) beside it, because the program's WebRTC peers gather no
// candidate on loopback alone. Chromium gathers on these addresses only once its page has taken
// a (fake) microphone. Nothing sent there leaves the namespace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Tests {

// True in the copy of a test that runs in its own network.
bool InOwnNetwork();

// In the test's own process: runs the test again in a network of its own, with `env` beside
// this process's environment, for at most `timeoutMs`, and gives the copy's result as this
// test's (skipped, passed, or failed with the copy's output). Returns the copy's standard
// output; the test then returns. In the copy: brings its network up and returns nothing, and
// the test goes on there (a network that did not come up fails the test, which returns).
std::optional<std::string> RunInOwnNetwork(const std::vector<std::pair<std::string, std::string>>& env, int64_t timeoutMs);

}  // namespace Pylonar::Tests
