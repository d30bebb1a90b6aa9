// What the tests that type into an X program on sway share: the test let into the session's
// XWayland, and an xterm there that writes every key it reads to a file.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "main/serve/input/local_input.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Tests {

// XWayland takes clients of the compositor's user: a test run as root is let in by that user.
inline ::testing::AssertionResult LetIntoXWayland(const WaylandSession& session) {
  if (geteuid() != 0) return ::testing::AssertionSuccess();
  const auto let = Sys::RunProcess({"runuser", "-u", "pylonar-wl", "--", "xhost", "+si:localuser:root"},
                                   {.timeoutMs = Scaled(10000), .env = {{"DISPLAY", session.XDisplay()}}});
  if (let.exitCode != 0) return ::testing::AssertionFailure() << "xhost let the test into XWayland: " << let.err;
  return ::testing::AssertionSuccess();
}

// An xterm under the session's XWayland, 80x24 at the output's corner, whose shell writes what
// it is typed, raw and unechoed, to `typed` (in a folder of its own).
struct XWaylandXterm {
  std::filesystem::path typed;
  ChildProcess xterm;
};

// Lets the test into XWayland and starts the xterm in a folder named after `folder`; fails in
// words unless the xterm opened its file and holds the session's focus in time.
inline ::testing::AssertionResult StartXWaylandXterm(const WaylandSession& session, const std::string& folder,
                                                     XWaylandXterm& term) {
  if (auto let = LetIntoXWayland(session); !let) return let;
  term.typed = MakeTempDir(folder) / "typed";
  term.xterm = ChildProcess({"xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                             "stty raw -echo && exec cat > \"$0\"", term.typed.string()},
                            {{"DISPLAY", session.XDisplay()}, {"LC_ALL", "C.UTF-8"}});
  if (!WaitUntil(
          [&] { return std::filesystem::exists(term.typed) && Companion::SessionForegroundPid() == term.xterm.Pid(); }))
    return ::testing::AssertionFailure() << "the xterm did not open its file with the session's focus: "
                                         << term.xterm.Log();
  return ::testing::AssertionSuccess();
}

}  // namespace Pylonar::Tests
