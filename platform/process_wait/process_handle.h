// A handle on one process, held as a pidfd: once opened it keeps naming that process even
// when the process ends and its id is given to another one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace Pylonar::Sys {

enum class WaitResult {
  Ended,     // the process has ended
  TimedOut,  // it still runs after the given time
  Failed,    // the handle is not valid or the wait itself failed
};

class ProcessHandle {
 public:
  ProcessHandle() = default;
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& o) noexcept;
  ProcessHandle& operator=(ProcessHandle&& o) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // Opens a handle on a running process for waiting only. The result is not valid when the
  // id is 0 or not positive, or no such process exists; `error` then gets the errno.
  static ProcessHandle Open(int64_t pid, int* error = nullptr);

  // Starts `program` (a path, not looked up on PATH, no shell) with `argv` (argv[0] included)
  // in `workDir` (the current folder when empty), with this process's environment. Only the
  // standard streams are passed on. The result is not valid when the program could not be
  // started; `error` then gets the errno.
  static ProcessHandle Start(const std::string& program, const std::vector<std::string>& argv,
                             const std::string& workDir, int* error = nullptr);

  bool Valid() const { return fd_.valid(); }
  pid_t Pid() const { return pid_; }

  // Waits until the process ends, at most `timeoutMs` (a negative value waits for ever).
  WaitResult Wait(int64_t timeoutMs);

  // The exit code of a process started with Start, collecting it: waits for the process to
  // end. 128 + the signal number when a signal ended it; none when it cannot be read (not our
  // child, already collected, or the wait failed).
  std::optional<int> ExitCode();

  // Lets go of the handle. A started process is left running and is not waited for.
  void Close();

 private:
  UniqueFd fd_;
  pid_t pid_ = -1;
  bool child_ = false;
};

}  // namespace Pylonar::Sys
