// A private desktop for tests that read other programs over the accessibility bus (header
// only): Xvfb, a session bus of its own and the AT-SPI bus launcher, with the environment that
// started programs get. Start also points this process at them while the session lives, since
// the reader under test runs here.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

class A11ySession {
 public:
  // Empty when the desktop is up, else why not (the test then skips).
  std::string Start(const std::string& tag) {
    for (const char* tool : {"dbus-daemon", "/usr/bin/python3", "/usr/libexec/at-spi-bus-launcher"})
      if (!FindTool(tool) && !std::filesystem::exists(tool)) return std::string("needs ") + tool;
    std::string why;
    if (!xvfb_.Start("1024x768x24", &why)) return "Xvfb: " + why;
    dir_ = MakeTempDir(tag);
    const std::string bus = "unix:path=" + (dir_ / "bus").string();
    env_ = {{"DISPLAY", xvfb_.Name()}, {"DBUS_SESSION_BUS_ADDRESS", bus}, {"NO_AT_BRIDGE", "0"}};
    dbus_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, env_);
    if (!WaitUntil([&] { return std::filesystem::exists(dir_ / "bus"); }, 5000))
      return "the session bus did not start: " + dbus_.Log();
    launcher_ = ChildProcess({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env_);
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* was = std::getenv(name);
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    }
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    return {};
  }
  // This process's environment as it was before Start.
  ~A11ySession() {
    for (const auto& [name, was] : saved_) {
      if (was) setenv(name.c_str(), was->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // A program on the desktop (GTK applications join the accessibility bus).
  ChildProcess Run(const std::vector<std::string>& argv) { return ChildProcess(argv, env_); }
  const std::filesystem::path& Dir() const { return dir_; }
  const std::string& Display() const { return xvfb_.Name(); }
  std::string LauncherLog() { return launcher_.Log(); }

 private:
  XvfbDisplay xvfb_;
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  ChildProcess dbus_, launcher_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace Pylonar::Tests
