// Starting other programs without a shell: arguments go to the program as they are, so no
// text from outside can change what runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Sys {

struct ProcessOptions {
  // Kill the program (SIGKILL) when it has not ended after this long; 0 waits for ever.
  int64_t timeoutMs = 0;
  // Text written to the program's standard input, which is then closed.
  std::string input;
  // Extra variables, replacing those of the same name in this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Run in this folder instead of the current one.
  std::string workDir;
  // Cap on the captured output of each stream; more is read and dropped.
  size_t maxOutput = 16 * 1024 * 1024;
};

struct ProcessResult {
  bool started = false;   // false when the program could not be started at all
  bool timedOut = false;  // killed after ProcessOptions::timeoutMs
  int exitCode = -1;      // exit status, or 128 + signal number
  std::string out;
  std::string err;
  std::string error;      // why it did not start
};

// Runs argv[0] (looked up on PATH when it has no slash) and waits for it: StartProcess, then
// WaitProcess.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program StartProcess started that WaitProcess has not waited for yet (its pipes' ends).
struct StartedProcess {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  int64_t deadline = 0;  // of ProcessOptions::timeoutMs, from the start; 0 for none
  ProcessOptions options;
};

// Starts argv[0] as RunProcess does and returns at once (the environment and PATH are read
// here, on the calling thread); none with `error` set when it cannot start.
std::optional<StartedProcess> StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                                           std::string& error);
// Feeds the program its input, collects its output and waits for its end (or its time-out).
ProcessResult WaitProcess(StartedProcess& started);

// How SpawnProgram sets up a new program: the descriptors that become its standard streams
// (-1 passes this process's own), its folder (empty: the current one), and whether it leads
// a process group of its own. Every other descriptor is closed, SIGPIPE and SIGCHLD go back
// to their default actions and no signal is blocked.
struct SpawnSetup {
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  std::string workDir;
  bool newProcessGroup = false;
};

// Starts `program` (a path, not looked up) with `argv` and `envp` (both ending in a null
// pointer) through posix_spawn; 0 with `pid` set, or the error number.
int SpawnProgram(pid_t& pid, const std::string& program, char* const argv[], char* const envp[],
                 const SpawnSetup& setup);

// Call first thing in main. A write to a socket or pipe whose reader has gone then fails with
// EPIPE instead of ending the process (libraries such as libssh write with plain send()).
// Programs started through SpawnProgram get the default action back.
void IgnoreBrokenPipes();

// Finds a program on PATH (or checks an absolute path); none when it is not there.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace Pylonar::Sys
