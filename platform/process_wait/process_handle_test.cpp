/*
 * Checks ProcessHandle against real processes: waiting and timing out, ids that name no process,
 * exit codes, start failures, and what a started program inherits. Processes made by ChildProcess
 * are reached through Open, while those made by Start go on to ExitCode. The last test has the
 * program write its findings to files, since Start captures no output.
 */
#include "platform/process_wait/process_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

using Sys::ProcessHandle;
using Sys::WaitResult;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(ProcessHandleTest, WaitsForAnotherProcessAndTimesOutWhileItRuns) {
  Tests::ChildProcess sleeper({"sleep", "30"});
  ASSERT_TRUE(sleeper.Running());
  ProcessHandle h = ProcessHandle::Open(sleeper.Pid());
  ASSERT_TRUE(h.Valid());

  int64_t t0 = SteadyMs();
  EXPECT_EQ(h.Wait(200), WaitResult::TimedOut);
  // Only a lower bound is checked; an upper one would depend on how busy the machine is.
  EXPECT_GE(SteadyMs() - t0, 200);
  EXPECT_TRUE(sleeper.Running());

  sleeper.Stop(0);
  EXPECT_EQ(h.Wait(Tests::Scaled(5000)), WaitResult::Ended);
  // Not our child: its exit code belongs to its parent.
  EXPECT_FALSE(h.ExitCode().has_value());
}

TEST(ProcessHandleTest, OpenRefusesIdsThatNameNoProcess) {
  int err = 0;
  EXPECT_FALSE(ProcessHandle::Open(0, &err).Valid());
  EXPECT_EQ(err, ESRCH);
  EXPECT_FALSE(ProcessHandle::Open(-4).Valid());
  // Above INT_MAX, so Open refuses it before the system call.
  EXPECT_FALSE(ProcessHandle::Open(int64_t{1} << 40).Valid());

  Tests::ChildProcess gone({"true"});
  pid_t pid = gone.Pid();
  gone.Stop();  // collected: the id names nothing now
  // Reset so that the ESRCH checked next must come from the Open below.
  err = 0;
  EXPECT_FALSE(ProcessHandle::Open(pid, &err).Valid());
  EXPECT_EQ(err, ESRCH);

  ProcessHandle invalid;
  EXPECT_EQ(invalid.Wait(10), WaitResult::Failed);
}

TEST(ProcessHandleTest, StartReportsExitCodesSignalsAndStartFailures) {
  ProcessHandle ok = ProcessHandle::Start("/bin/sh", {"sh", "-c", "exit 7"}, "");
  ASSERT_TRUE(ok.Valid());
  // Ended does not collect the process, so the code 7 is still there for ExitCode.
  EXPECT_EQ(ok.Wait(-1), WaitResult::Ended);
  EXPECT_EQ(ok.ExitCode(), 7);
  EXPECT_FALSE(ok.ExitCode().has_value()) << "an exit code is collected once";

  ProcessHandle killed = ProcessHandle::Start("/bin/sh", {"sh", "-c", "kill -9 $$"}, "");
  ASSERT_TRUE(killed.Valid());
  // No Wait came before: ExitCode itself blocks until the shell has ended.
  EXPECT_EQ(killed.ExitCode(), 128 + 9);

  int err = 0;
  EXPECT_FALSE(ProcessHandle::Start("/nonexistent/program", {"program"}, "", &err).Valid());
  EXPECT_EQ(err, ENOENT);
  err = 0;
  // The program exists here, so ENOENT comes from the folder.
  EXPECT_FALSE(ProcessHandle::Start("/bin/sh", {"sh", "-c", "true"}, "/nonexistent/folder", &err).Valid());
  EXPECT_EQ(err, ENOENT);
}

TEST(ProcessHandleTest, StartRunsInTheFolderAndPassesOnlyStandardStreams) {
  auto dir = Tests::MakeTempDir("start");
  int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec on purpose
  // 0 to 2 are passed on by design, so the check needs a descriptor above them.
  ASSERT_GE(leaked, 3);
  std::string script = "pwd > where; if [ -e /proc/self/fd/" + std::to_string(leaked) +
                       " ]; then echo leaked > fds; else echo closed > fds; fi";
  ProcessHandle h = ProcessHandle::Start("/bin/sh", {"sh", "-c", script}, dir.string());
  ::close(leaked);
  ASSERT_TRUE(h.Valid());
  // ExitCode waits for the end, so both files are complete before they are read.
  EXPECT_EQ(h.ExitCode(), 0);
  EXPECT_EQ(Tests::ReadFile(dir / "where"), dir.string() + "\n");
  EXPECT_EQ(Tests::ReadFile(dir / "fds"), "closed\n");
}

}  // namespace
}  // namespace Pylonar
