// Waiting in the program tests for a window of the program to show on, or leave, the test's display.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

using WindowEnv = std::vector<std::pair<std::string, std::string>>;

// The ids of the visible windows whose name matches `pattern` (an xdotool pattern, such as
// "^Pylonar$") on the display of `env` (none: this process's), one a line; empty when none shows.
inline std::string VisibleWindows(const std::string& pattern, const WindowEnv& env = {}) {
  auto r = Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", pattern},
                           {.timeoutMs = Tests::Scaled(10000), .env = env});
  return r.exitCode == 0 ? r.out : std::string();
}

// True once a visible window whose name matches `pattern` is on the display, within `timeoutMs`.
inline bool WindowShown(const std::string& pattern, const WindowEnv& env = {}, int64_t timeoutMs = WaitLimitMs) {
  return WaitUntil([&] { return !VisibleWindows(pattern, env).empty(); }, timeoutMs);
}

// True once no visible window whose name matches `pattern` is left on the display, within `timeoutMs`.
inline bool WindowGone(const std::string& pattern, const WindowEnv& env = {}, int64_t timeoutMs = WaitLimitMs) {
  return WaitUntil([&] { return VisibleWindows(pattern, env).empty(); }, timeoutMs);
}

// The id of the first visible window whose name matches `pattern`, once one shows within
// `timeoutMs`; empty when none does.
inline std::string ShownWindowId(const std::string& pattern, const WindowEnv& env = {}, int64_t timeoutMs = WaitLimitMs) {
  std::string id;
  WaitUntil([&] {
    const std::string ids = VisibleWindows(pattern, env);
    id = ids.substr(0, ids.find('\n'));
    return !id.empty();
  }, timeoutMs);
  return id;
}

// Where a window lies on the display, as the window manager placed it.
struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
};

// The place of the first visible window whose name matches `pattern`; none while no such
// window shows (or it went before its place was read).
inline std::optional<WindowPlace> PlaceOfWindow(const std::string& pattern, const WindowEnv& env = {}) {
  const std::string ids = VisibleWindows(pattern, env);
  const std::string id = ids.substr(0, ids.find('\n'));
  if (id.empty()) return std::nullopt;
  auto r =
      Sys::RunProcess({"xdotool", "getwindowgeometry", "--shell", id}, {.timeoutMs = Tests::Scaled(10000), .env = env});
  if (r.exitCode != 0) return std::nullopt;
  std::map<std::string, int> v;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  if (!v.count("X") || !v.count("Y") || !v.count("WIDTH") || !v.count("HEIGHT")) return std::nullopt;
  return WindowPlace{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

}  // namespace Pylonar::Tests
