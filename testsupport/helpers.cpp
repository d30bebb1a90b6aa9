/*
 * Waits for conditions under a deadline, hands out loopback ports, and starts and ends child
 * programs for tests. Port helpers either draw a number for a program that binds it later, or keep
 * a socket open so that the number stays held. Children are spawned as leaders of their own
 * process groups, with output in log files under the test root. Running() and Stop() reap them and
 * then set pid_ to -1, the mark on which all later signalling and waiting is skipped.
 */
#include "testsupport/helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "testsupport/ports.h"
#include "testsupport/test_env.h"

extern char** environ;

namespace Pylonar::Tests {

bool WaitUntil(const std::function<bool()>& pred, int64_t timeoutMs) {
  // The deadline is fixed once, on a clock that changes to the system time don't move, so time
  // spent inside `pred` counts against it too.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
  for (;;) {
    if (pred()) return true;
    // One last check after the deadline: on a busy machine this thread may have slept past `end`
    // while the condition came true. So `pred` runs at least once even with a timeout of 0, and
    // must bear being called again.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool SpinUntil(const std::function<bool()>& pred, int64_t timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::yield();
  }
}

namespace {

// Binds `fd` to a loopback port the kernel chooses; the port, or 0.
uint16_t BindLoopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 here, which asks the kernel for a port; getsockname then overwrites `a`
  // with the address that was really bound.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return 0;
  }
  return ntohs(a.sin_port);
}

// The lowest port the kernel hands out on its own (to a bind of port 0 or a connect): below it
// a port is taken only by a program that names it. 0 when the range cannot be read.
uint16_t FirstEphemeralPort() {
  // The file holds two numbers, such as "32768 60999", and the extraction takes the first. Empty
  // or unreadable text leaves `low` at 0.
  unsigned low = 0;
  std::istringstream(Sys::ReadWholeFile("/proc/sys/net/ipv4/ip_local_port_range").value_or("")) >> low;
  return low <= 65535 ? static_cast<uint16_t>(low) : 0;
}

// True when a socket of `type` binds `port` on every address (so nothing holds it on any).
bool BindsEverywhere(int type, uint16_t port) {
  // Close-on-exec keeps a program spawned by another thread at this moment from inheriting the
  // socket and holding the port after the close below.
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A port the kernel chose for a bind of port 0 (from the ephemeral range), or 0.
uint16_t KernelChosenPort(int type) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const uint16_t port = BindLoopback(fd);
  ::close(fd);
  return port;
}

// A port for a program that is told it and binds it later. It is drawn from below the
// ephemeral range: a port the kernel may give any connect or bind of port 0 on the machine is
// taken in the meantime by another test's connection often enough to fail a busy suite, while
// one below it is taken only by a program that names it. Free on every address when drawn.
uint16_t FreePort(int type) {
  constexpr uint16_t lowest = 10000;
  static const uint16_t ephemeral = FirstEphemeralPort();
  // With a range that starts at 32768, the draw covers 10000 to 32767. A range that is unreadable
  // (0) or starts too low leaves too few ports to draw from, and the kernel chooses instead.
  if (ephemeral > lowest + 1000) {
    static std::atomic<uint32_t> draws{0};
    // Mixes the process id with the clock so that test programs running side by side start their
    // draws at different places.
    const uint32_t seed = static_cast<uint32_t>(::getpid()) * 2654435761u ^
                          static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint32_t span = ephemeral - lowest;
    for (int i = 0; i < 64; ++i) {
      // The shared counter moves every draw on, also between threads; unsigned wrap-around is
      // harmless. With a span of 22768, an `n` of 50000 leaves 4464 and gives port 14464.
      const uint32_t n = seed + draws.fetch_add(1) * 40503u;
      const auto port = static_cast<uint16_t>(lowest + n % span);
      if (BindsEverywhere(type, port)) return port;
    }
  }
  return KernelChosenPort(type);
}

}  // namespace

uint16_t FreeTcpPort() { return FreePort(SOCK_STREAM); }

SilentTcpPort::SilentTcpPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Nobody ever calls accept: the kernel itself completes the handshakes of a listening socket, up
  // to the backlog. port_ is set only after all three calls succeed.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port_ = ntohs(a.sin_port);
  }
}

SilentTcpPort::~SilentTcpPort() {
  if (fd_ >= 0) ::close(fd_);
}
uint16_t FreeUdpPort() { return FreePort(SOCK_DGRAM); }

namespace {

// On loopback a connect is answered or refused at once, so this suits polling. Each success is a
// real connection that the server sees open and close without data.
bool TakesConnections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool WaitForTcpPort(uint16_t port, int64_t timeoutMs) {
  return WaitUntil([&] { return TakesConnections(port); }, timeoutMs);
}

bool WaitForChildPort(ChildProcess& child, uint16_t port, int64_t timeoutMs) {
  bool up = false;
  // The child is checked first, so its early exit ends the wait instead of letting it run to the
  // timeout.
  WaitUntil([&] { return !child.Running() || (up = TakesConnections(port)); }, timeoutMs);
  // Another program may hold the port and have answered, while the child failed to bind it and
  // exited. The connection therefore counts only if the child still runs.
  return up && child.Running();
}

// A drawn port can be lost before the program binds it, so each failed `start` is tried again with
// a new one. `start` must leave nothing running when it returns false; 0 means that every try
// failed.
uint16_t StartOnFreeTcpPort(const std::function<bool(uint16_t)>& start, int tries) {
  for (int i = 0; i < tries; ++i) {
    const uint16_t port = FreeTcpPort();
    if (port != 0 && start(port)) return port;
  }
  return 0;
}

// The caller owns the returned descriptor and closes it. `port` is 0 whenever the result is -1.
int ListenOnLoopback(uint16_t& port, int backlog) {
  port = 0;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const uint16_t bound = BindLoopback(fd);
  if (bound == 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  port = bound;
  return fd;
}

// Bound but never listening: connections to the port are refused, and no other program can take
// the number while the socket is open.
ClosedTcpPort::ClosedTcpPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0) port_ = BindLoopback(fd_);
}

ClosedTcpPort::~ClosedTcpPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FindTool(const std::string& name) {
  auto runnable = [](const std::string& c) {
    struct stat st{};
    // Folders carry the execute bit as well, hence the test for a regular file; stat follows
    // symbolic links, so a linked program passes.
    return ::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (runnable(name)) return name;
    return std::nullopt;
  }
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // Appended, so that entries of PATH win over these folders.
  path += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  // For "a:b", `start` goes 0, 2, 4 against a size of 3: the last entry sets `end` to the size,
  // and end + 1 then stops the loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string c = dir + "/" + name;
      if (runnable(c)) return c;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Every early return leaves pid_ at -1 and started_ false, so the other methods work on an object
// whose program was never found.
ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  static std::atomic<int> n{0};
  if (argv.empty()) return;
  auto exe = FindTool(argv[0]);
  if (!exe) return;
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept; "/usr/sbin/sshd" gives "sshd"
  // and a log such as "sshd-1.log".
  std::string base = argv[0].substr(argv[0].find_last_of('/') + 1);
  log_ = (TestRoot() / (base + "-" + std::to_string(++n) + ".log")).string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open of descriptor 1. Both streams then share one file offset and don't
  // overwrite each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, so Stop() can signal the child's
  // descendants in it without reaching the test program.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    bool replaced = false;
    // The "=" belongs to the comparison: an override of PATH must not remove PATHEXT.
    for (const auto& [k, v] : env) replaced |= kv.rfind(k + "=", 0) == 0;
    if (!replaced) envStore.push_back(kv);
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // The pointers lead into the strings of envStore, which must not grow or change from here until
  // the spawn.
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = argv;
  for (auto& s : argStore) args.push_back(s.data());
  args.push_back(nullptr);
  // The pid is unspecified after a failed spawn, so it is reset.
  if (posix_spawn(&pid_, exe->c_str(), &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  started_ = pid_ > 1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
}

ChildProcess::~ChildProcess() { Stop(); }

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), started_(o.started_), log_(std::move(o.log_)), status_(o.status_) {
  // The source gives up the child; otherwise its destructor would end a program that now belongs
  // to this object.
  o.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far is ended and reaped before its pid is overwritten, so this assignment
    // can block for the grace period.
    Stop();
    pid_ = o.pid_;
    started_ = o.started_;
    log_ = std::move(o.log_);
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::Running() {
  if (pid_ <= 1) return false;
  int st = 0;
  pid_t w = ::waitpid(pid_, &st, WNOHANG);
  if (w == pid_) {
    // An exit code is kept as it is, and a signal is added to 128: SIGTERM, 15, gives 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Once reaped, the pid may be given to an unrelated process, so it is forgotten at once.
    pid_ = -1;
    return false;
  }
  return true;
}

std::string ChildProcess::Log() const { return log_.empty() ? std::string() : ReadFile(log_); }

// Safe to repeat: with no child left it returns the stored status, which is -1 if none ever ran.
// The group is signalled first, then the child itself.
int ChildProcess::Stop(int64_t graceMs) {
  // pid_ is only ever a child this object started: never signal 0, -1 or a process group
  // that is not ours.
  if (pid_ <= 1) return status_;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  bool ended = WaitUntil([&] { return !Running(); }, graceMs);
  if (!ended && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // SIGKILL can't be caught or ignored, so the wait that follows may block without a time limit.
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
  }
  return status_;
}

bool XvfbDisplay::Start(const std::string& screen, std::string* why, const std::vector<std::string>& extra,
                        int64_t timeoutMs) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    Stop();
    return false;
  };
  Stop();
  auto exe = FindTool("Xvfb");
  if (!exe) return fail("needs Xvfb, which is not installed");
  // Numbers are drawn from a wide range, so a display that a test stops and starts again is
  // not taken meanwhile by another test; Xvfb reports on fd 3 once it accepts clients, and
  // exits at once when the number is already in use.
  static std::atomic<unsigned> seq{0};
  std::string lastLog;
  // One deadline for all attempts together, not for each.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
  for (int attempt = 0; attempt < 12 && std::chrono::steady_clock::now() < end; ++attempt) {
    unsigned seed = static_cast<unsigned>(::getpid()) * 7919u + (++seq) * 104729u +
                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The remainder is taken while the value is unsigned, so the number lies between 1000 and
    // 29999: a seed of 58005 gives 1005.
    int number = 1000 + static_cast<int>(seed % 29000u);
    log_ = (TestRoot() / ("Xvfb-" + std::to_string(number) + ".log")).string();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The copy on descriptor 3 is not close-on-exec, unlike both original ends of the pipe, so
    // Xvfb gets just this one.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> argv = {*exe, ":" + std::to_string(number), "-displayfd", "3", "-screen", "0",
                                     screen, "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe->c_str(), &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0 || pid <= 1) {
      ::close(fds[0]);
      return fail("Xvfb could not be started");
    }
    // Stored before the wait below, so that Stop() can end a server that never reports.
    pid_ = pid;
    std::string got;
    // The number may arrive in pieces and is complete at its newline. The parent has closed its
    // write end, so the read returns 0 when Xvfb exits instead of waiting on.
    while (got.find('\n') == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      int pr = ::poll(&p, 1, left);
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) break;
      char buf[32];
      ssize_t r = ::read(fds[0], buf, sizeof buf);
      if (r <= 0) break;  // Xvfb ended: most likely the number was taken
      got.append(buf, static_cast<size_t>(r));
    }
    ::close(fds[0]);
    if (got.find('\n') != std::string::npos) {
      number_ = std::atoi(got.c_str());
      name_ = ":" + std::to_string(number_);
      return true;
    }
    // Read now, because the next attempt points log_ at another file.
    lastLog = ReadFile(log_);
    Stop();
  }
  return fail("Xvfb did not come up: " + lastLog);
}

// Reaps the server when it has ended, but leaves number_ and name_ in place until Stop().
bool XvfbDisplay::Running() {
  if (pid_ <= 1) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// log_ is kept, so the output can still be read after the server has ended.
void XvfbDisplay::Stop() {
  if (pid_ > 1) {
    ::kill(pid_, SIGTERM);
    if (!WaitUntil([&] { return !Running(); }, 3000) && pid_ > 1) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  pid_ = -1;
  number_ = -1;
  name_.clear();
}

}  // namespace Pylonar::Tests
