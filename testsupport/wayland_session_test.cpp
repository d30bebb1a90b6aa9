// A test's Wayland session ends with every program of its own, also one that does not end on
// the session's signal: left behind, such a program keeps an X display's socket open that
// answers no one, and a later test whose program looks through the displays (MangoHud does,
// for a GPU's driver) waits on it for good.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testsupport/helpers.h"
#include "testsupport/wayland_session.h"

#include <gtest/gtest.h>

namespace Pylonar::Tests {
namespace {

struct Member {
  pid_t pid;
  std::string name;
};

// The live processes of a process group (zombies, which hold nothing open, left out).
std::vector<Member> Members(pid_t group) {
  std::vector<Member> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = Sys::ReadWholeFile(entry.path() / "stat").value_or("");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z') out.push_back({std::stoi(pid), stat.substr(open + 1, close - open - 1)});
  }
  return out;
}

std::string Names(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) out += (out.empty() ? "" : ", ") + m.name + " " + std::to_string(m.pid);
  return out;
}

TEST(WaylandSessionTest, EveryProgramOfTheSessionEndsWithIt) {
  pid_t group = -1, stray = -1;
  {
    WaylandSession session(320, 240);
    if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
    group = session.Group();
    ASSERT_GT(group, 1);
    // A program of the session that the script never started and that no signal but the last
    // ends, as wlroots' helper is that waits for an XWayland still starting as its compositor
    // ends (it keeps sway's handlers).
    stray = fork();
    if (stray == 0) {
      signal(SIGTERM, SIG_IGN);
      signal(SIGHUP, SIG_IGN);
      if (setpgid(0, group) != 0) _exit(1);
      // What is ignored stays ignored across exec, which closes this test's descriptors.
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(stray, 0);
    ASSERT_TRUE(WaitUntil([&] {
      for (const Member& m : Members(group))
        if (m.pid == stray) return true;
      return false;
    })) << "the stray program did not join the session's group";
  }
  EXPECT_TRUE(WaitUntil([&] { return Members(group).empty(); }, 10000)) << "left behind: " << Names(Members(group));
  kill(stray, SIGKILL);
  int status = 0;
  waitpid(stray, &status, 0);
}

}  // namespace
}  // namespace Pylonar::Tests
