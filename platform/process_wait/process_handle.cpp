/*
 * Ties a process to a pidfd, waits on it with poll, and collects the exit code of processes it
 * started. Open and Start fill the same fields, but only Start marks the process as a child, which
 * ExitCode needs. Waiting does not collect the process, so Wait can come before ExitCode or be
 * left out.
 */
#include "platform/process_wait/process_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/clock.h"
#include "platform/process.h"

extern char** environ;

namespace Pylonar::Sys {

namespace {

// Called through syscall(): the C library's header of this version lacks C linkage for it.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

}  // namespace

ProcessHandle::~ProcessHandle() { Close(); }

// The source loses its child mark along with the descriptor; two handles must not both try to
// collect one process.
ProcessHandle::ProcessHandle(ProcessHandle&& o) noexcept : fd_(std::move(o.fd_)), pid_(o.pid_), child_(o.child_) {
  o.pid_ = -1;
  o.child_ = false;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::move(o.fd_);
    pid_ = o.pid_;
    child_ = o.child_;
    o.pid_ = -1;
    o.child_ = false;
  }
  return *this;
}

void ProcessHandle::Close() {
  fd_.reset();
  pid_ = -1;
  child_ = false;
}

ProcessHandle ProcessHandle::Open(int64_t pid, int* error) {
  ProcessHandle h;
  // The upper bound guards the cast to pid_t: 1 << 40 would be cut down to 0.
  if (pid <= 0 || pid > INT_MAX) {
    if (error != nullptr) *error = ESRCH;
    return h;
  }
  int fd = PidfdOpen(static_cast<pid_t>(pid));
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return h;
  }
  h.fd_.reset(fd);
  h.pid_ = static_cast<pid_t>(pid);
  return h;
}

ProcessHandle ProcessHandle::Start(const std::string& program, const std::vector<std::string>& argv,
                                   const std::string& workDir, int* error) {
  ProcessHandle h;
  auto fail = [&](int e) {
    if (error != nullptr) *error = e;
    return ProcessHandle();
  };
  if (program.empty()) return fail(ENOENT);

  // An empty argv still gives the program its own path as argv[0].
  std::vector<std::string> argStore = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> args;
  args.reserve(argStore.size() + 1);
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  SpawnSetup setup;
  setup.workDir = workDir;
  int rc = SpawnProgram(pid, program, args.data(), environ, setup);
  if (rc != 0) return fail(rc);

  // The child stays ours until it is collected, so its id cannot name another process here.
  int fd = PidfdOpen(pid);
  // Without a pidfd the caller could neither wait for the process nor collect it, so it is killed
  // and collected here.
  if (fd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail(e);
  }
  h.fd_.reset(fd);
  h.pid_ = pid;
  h.child_ = true;
  return h;
}

WaitResult ProcessHandle::Wait(int64_t timeoutMs) {
  if (!fd_) return WaitResult::Failed;
  int64_t deadline = timeoutMs >= 0 ? SystemClock().TickMs() + timeoutMs : 0;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = deadline - SystemClock().TickMs();
      // Wait(0) arrives here with nothing left and polls once without blocking.
      if (left < 0) left = 0;
      wait = static_cast<int>(left > INT_MAX ? INT_MAX : left);
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int rc = ::poll(&p, 1, wait);
    if (rc > 0) return (p.revents & POLLIN) != 0 ? WaitResult::Ended : WaitResult::Failed;
    if (rc == 0) {
      // One poll covers at most INT_MAX ms (about 24 days), so it can run out before a distant
      // deadline; the loop then goes on.
      if (timeoutMs >= 0 && SystemClock().TickMs() >= deadline) return WaitResult::TimedOut;
      continue;
    }
    if (errno != EINTR) return WaitResult::Failed;
  }
}

std::optional<int> ProcessHandle::ExitCode() {
  if (!fd_ || !child_) return std::nullopt;
  int st = 0;
  pid_t w;
  do {
    w = ::waitpid(pid_, &st, 0);
  } while (w < 0 && errno == EINTR);
  // Cleared whatever waitpid returned: once the process is collected its id can go to a new one,
  // so a second call must not use it.
  child_ = false;
  if (w != pid_) return std::nullopt;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return std::nullopt;
}

}  // namespace Pylonar::Sys
