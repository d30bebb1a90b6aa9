// Waiting in the program tests for a window of the program to show on the test's display.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

// True once a visible window whose name matches `pattern` (an xdotool pattern, such as
// "^Pylonar$") is on the display of `env` (none: this process's), within `timeoutMs`.
inline bool WindowShown(const std::string& pattern, const std::vector<std::pair<std::string, std::string>>& env = {},
                        int64_t timeoutMs = 20000) {
  return WaitUntil([&] {
    return Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", pattern}, {.timeoutMs = 10000, .env = env})
               .exitCode == 0;
  }, timeoutMs);
}

}  // namespace Pylonar::Tests
