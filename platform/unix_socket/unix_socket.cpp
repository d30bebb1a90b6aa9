#include "platform/unix_socket/unix_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/clock.h"

namespace Pylonar::Sys {

namespace {

// I/O time-outs are real time whatever clock the program runs on.
int64_t Now() { return SystemClock().TickMs(); }

// Time left of a deadline for poll(): -1 for none, 0 when it has passed.
int Left(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - Now();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

int64_t DeadlineOf(int64_t timeoutMs) { return timeoutMs < 0 ? -1 : Now() + timeoutMs; }

bool WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, Left(deadline));
    if (r > 0) return true;
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::optional<PeerCred> PeerCredentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  if (cred.pid <= 0) {
    errno = ESRCH;
    return std::nullopt;
  }
  return PeerCred{cred.pid, cred.uid, cred.gid};
}

std::optional<uint64_t> ProcessStartTicks(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(in, all)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold spaces: count after the last ')'.
  size_t close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(all.substr(close + 1));
  std::string field;
  // Fields 3 .. 21, then 22 (starttime).
  for (int i = 3; i <= 21; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  uint64_t start = 0;
  if (!(rest >> start)) return std::nullopt;
  return start;
}

uint64_t BootTicksNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  return static_cast<uint64_t>(ts.tv_sec) * static_cast<uint64_t>(hz) +
         static_cast<uint64_t>(ts.tv_nsec) / (1000000000ull / static_cast<uint64_t>(hz));
}

namespace {

// Older C library headers lack the option; the kernel has had it since 6.5.
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

// The process id a pidfd names in this process's namespace; none once the process has ended.
std::optional<pid_t> PidOfPidfd(int pidfd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(pidfd));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pid:", 0) != 0) continue;
    long pid = std::strtol(line.c_str() + 4, nullptr, 10);
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

bool PidfdAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0u) == 0; }

}  // namespace

std::optional<PeerProcess> PeerProcess::Of(int fd, uint64_t acceptedTicks) {
  auto cred = PeerCredentials(fd);
  if (!cred) return std::nullopt;
  PeerProcess p;
  p.cred_ = *cred;
  int pidfd = -1;
  socklen_t len = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && len == sizeof pidfd && pidfd >= 0) {
    p.pidfd_.reset(pidfd);
    auto pid = PidOfPidfd(pidfd);
    if (!pid || *pid != cred->pid || !PidfdAlive(pidfd)) {
      errno = ESRCH;
      return std::nullopt;
    }
    return p;
  }
  if (errno != ENOPROTOOPT) {
    // The kernel knows the option but has no process to give: the one that connected ended.
    errno = ESRCH;
    return std::nullopt;
  }
  auto start = ProcessStartTicks(cred->pid);
  if (!start || *start > acceptedTicks) {
    errno = ESRCH;
    return std::nullopt;
  }
  p.startTicks_ = *start;
  return p;
}

bool PeerProcess::StillConnectedProcess() const {
  if (pidfd_) return PidfdAlive(pidfd_.get());
  auto start = ProcessStartTicks(cred_.pid);
  return start && *start == startTicks_;
}

bool UserIsAdministrator(uid_t uid) {
  if (uid == 0) return true;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return false;
  }
  groups.resize(static_cast<size_t>(n));
  for (const char* name : {"sudo", "admin", "wheel"}) {
    group gr{};
    group* g = nullptr;
    std::vector<char> gbuf(16384);
    if (::getgrnam_r(name, &gr, gbuf.data(), gbuf.size(), &g) != 0 || g == nullptr) continue;
    for (gid_t have : groups) {
      if (have == g->gr_gid) return true;
    }
  }
  return false;
}

UnixStream UnixStream::Connect(const std::string& path, int64_t timeoutMs, int* error) {
  sockaddr_un addr{};
  auto fail = [&] {
    if (error != nullptr) *error = errno;
    return UnixStream();
  };
  if (!FillAddress(path, addr)) return fail();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail();
  int64_t deadline = DeadlineOf(timeoutMs);
  // A Unix socket connects at once or, with the server's backlog full, says EAGAIN: then
  // try again until the time is up.
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail();
    if (Left(deadline) == 0) {
      errno = ETIMEDOUT;
      return fail();
    }
    ::usleep(10000);
  }
  return UnixStream(fd.release());
}

bool UnixStream::ReadExact(void* buf, size_t n, int64_t timeoutMs) {
  auto* p = static_cast<char*>(buf);
  int64_t deadline = DeadlineOf(timeoutMs);
  size_t got = 0;
  while (got < n) {
    if (!fd_) return false;
    ssize_t r = ::recv(fd_.get(), p + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      errno = ECONNRESET;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(fd_.get(), POLLIN, deadline)) return false;
  }
  return true;
}

bool UnixStream::WriteAll(const void* buf, size_t n, int64_t timeoutMs) {
  const auto* p = static_cast<const char*>(buf);
  int64_t deadline = DeadlineOf(timeoutMs);
  size_t put = 0;
  while (put < n) {
    if (!fd_) return false;
    ssize_t r = ::send(fd_.get(), p + put, n - put, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      put += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(fd_.get(), POLLOUT, deadline)) return false;
  }
  return true;
}

UnixListener::~UnixListener() { Close(); }

bool UnixListener::Listen(const std::string& path, mode_t mode, uid_t owner, gid_t group, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    Close();
    return false;
  };
  Close();
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return fail("socket path");
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return fail("not a socket at " + path);
    }
    if (::unlink(path.c_str()) != 0) return fail("remove " + path);
  }
  fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_) return fail("socket");
  // No peer reaches the socket before it has its owner and mode, and no other thread's files
  // are touched on the way. The umask is never changed for it: the mask is the whole
  // process's, and any file another thread made while it was set would get it. Instead the
  // socket itself is made mode 0 before the bind, and Linux gives the name bind() makes the
  // socket's mode less the umask, so the name is born with no access. Whatever the name
  // showed, a stream socket refuses every connect until listen(), which comes only after the
  // owner and the mode below are set.
  if (::fchmod(fd_.get(), 0) != 0) return fail("fchmod socket");
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind " + path);
  path_ = path;
  if (::lstat(path.c_str(), &st) != 0) return fail("stat " + path);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) && ::lchown(path.c_str(), owner, group) != 0) {
    return fail("chown " + path);
  }
  if (::chmod(path.c_str(), mode) != 0) return fail("chmod " + path);
  if (::listen(fd_.get(), 16) != 0) return fail("listen");
  return true;
}

UnixStream UnixListener::Accept(int64_t timeoutMs) {
  int64_t deadline = DeadlineOf(timeoutMs);
  for (;;) {
    if (!fd_) return UnixStream();
    int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      // Blocking from here: every read and write of UnixStream waits with poll().
      int fl = ::fcntl(c, F_GETFL);
      if (fl >= 0) ::fcntl(c, F_SETFL, fl & ~O_NONBLOCK);
      return UnixStream(c);
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return UnixStream();
    if (!WaitFor(fd_.get(), POLLIN, deadline)) return UnixStream();
  }
}

void UnixListener::Close() {
  fd_.reset();
  if (!path_.empty()) {
    // Remove the path only while it is still this socket (a later server may own it now).
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace Pylonar::Sys
