// Helpers for tests that wait on threads, talk over loopback or start real peer programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

// Polls `pred` every few milliseconds (real time) until it holds or `timeoutMs` (times the
// suite's scale, testsupport/wait_limit.h) passes. The default bound is wide: a wait ends on its
// event, and a machine with every core busy can take seconds to schedule a peer's thread; only
// a failing wait runs to the bound.
bool WaitUntil(const std::function<bool()>& pred, int64_t timeoutMs = WaitLimitMs);

// As WaitUntil, but checks `pred` again as soon as the thread is scheduled (a yield, no sleep):
// for a test that must act within moments of what it waits for (a stop that is still waiting).
bool SpinUntil(const std::function<bool()>& pred, int64_t timeoutMs = WaitLimitMs);

// A port that was free on every address a moment ago, below the range the kernel hands out on
// its own, so that only a program naming it can take it before the caller's program binds it.
uint16_t FreeTcpPort();
uint16_t FreeUdpPort();

// A loopback TCP port that takes connections (the system's backlog) and never sends a byte:
// a server whose greeting never comes. Closed by the destructor.
class SilentTcpPort {
 public:
  SilentTcpPort();
  ~SilentTcpPort();
  SilentTcpPort(const SilentTcpPort&) = delete;
  SilentTcpPort& operator=(const SilentTcpPort&) = delete;
  // 0 when no port could be opened.
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// True once something accepts TCP connections on 127.0.0.1:port.
bool WaitForTcpPort(uint16_t port, int64_t timeoutMs = WaitLimitMs);

// Finds a program on PATH or in the usual system folders (/usr/sbin ...).
std::optional<std::string> FindTool(const std::string& name);

// A real program started for a test (a peer such as sshd or Xvfb). Its output goes to a log
// file under the test root; the destructor ends it (SIGTERM, then SIGKILL) and waits.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& env = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program could not be started (not found, spawn failed).
  bool Started() const { return started_; }
  bool Running();
  // The child's process id, or -1 when it did not start or has ended. Never pass -1 to
  // kill(): signal the child through Stop().
  pid_t Pid() const { return pid_; }
  const std::string& LogPath() const { return log_; }
  std::string Log() const;
  // Ends the program and returns its exit status (128 + signal when killed).
  int Stop(int64_t graceMs = 3000);

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  std::string log_;
  int status_ = -1;
};

// A private Xvfb server on a display number drawn from a wide range (another is tried when one
// is taken), ready once Xvfb reports that it accepts clients. Tests running side by side never
// fight over a number, and one that stops its server and starts it again on the same number
// is not overtaken by another test.
class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay() { Stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts Xvfb with one screen of `screen` (WxHxDEPTH) and any extra arguments. False, with
  // the reason in `why`, when Xvfb is missing or did not come up within `timeoutMs`.
  bool Start(const std::string& screen = "1024x768x24", std::string* why = nullptr,
             const std::vector<std::string>& extra = {}, int64_t timeoutMs = WaitLimitMs);
  void Stop();
  bool Running();
  // ":N", or empty before a successful Start.
  const std::string& Name() const { return name_; }
  int Number() const { return number_; }
  const std::string& LogPath() const { return log_; }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
  std::string name_;
  std::string log_;
};

// Waits until a window manager on `display` (":N") takes windows: a small probe window is
// mapped until the manager marks it as managed (WM_STATE), then destroyed. A window shown while
// the manager is still starting can be left unmapped for good, so tests that start one wait
// here before they show anything. False, with the reason in `why`, on timeout.
bool WaitForWindowManager(const std::string& display, std::string* why = nullptr, int64_t timeoutMs = WaitLimitMs);

}  // namespace Pylonar::Tests

// Skips the current test, saying why, when a program it needs is not installed.
#define PYLONAR_REQUIRE_TOOL(name)                                            \
  do {                                                                        \
    if (!::Pylonar::Tests::FindTool(name)) GTEST_SKIP() << "needs " << (name) << ", which is not installed"; \
  } while (0)
