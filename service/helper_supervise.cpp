#include "service/helper_supervise.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "platform/unix_socket/unix_socket.h"
#include "service/parameters.h"
#include "service/service_log.h"
#include "service/service_main.h"
#include "service/service_paths.h"
#include "platform/write_all.h"

namespace Pylonar::Service {

namespace {

bool SameUser(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

class ForkedHelper final : public HelperProcess {
 public:
  explicit ForkedHelper(pid_t pid) : pid_(pid) {}
  ~ForkedHelper() override { Terminate(); }

  bool Ended(int& exitCode) override {
    if (pid_ <= 0) {
      exitCode = status_;
      return true;
    }
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return false;
    status_ = r == pid_ ? Decode(st) : 1;
    pid_ = -1;
    exitCode = status_;
    return true;
  }

  void Terminate() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = Decode(st);
    pid_ = -1;
  }

 private:
  static int Decode(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return 1;
  }
  pid_t pid_;
  int status_ = 0;
};

class ProcessLauncher final : public HelperLauncher {
 public:
  ProcessLauncher(SessionSource& sessions, std::string program) : sessions_(sessions), program_(std::move(program)) {}

  std::unique_ptr<HelperProcess> Launch(uint32_t target, uint32_t app, int& error) override {
    if (program_.empty()) {
      error = ENOENT;
      return nullptr;
    }
    std::vector<std::string> argStore = {program_, "helper", std::to_string(app)};
    std::vector<std::string> envStore = HelperEnvironment(sessions_, target);
    std::vector<char*> argv, envp;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t parent = ::getpid();
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      error = errno;
      return nullptr;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      error = errno;
      ::close(pipefd[0]);
      ::close(pipefd[1]);
      return nullptr;
    }
    if (pid == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::setsid();
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
      ::chdir("/");
      ::execve(argv[0], argv.data(), envp.data());
      int e = errno;
      ssize_t ignored = ::write(pipefd[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    }
    ::close(pipefd[1]);
    int childErr = 0;
    ssize_t n;
    while ((n = ::read(pipefd[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    ::close(pipefd[0]);
    auto proc = std::make_unique<ForkedHelper>(pid);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      error = childErr;
      return nullptr;  // the destructor collects the child
    }
    return proc;
  }

 private:
  SessionSource& sessions_;
  std::string program_;
};

}  // namespace

bool MayTargetSignIn(uid_t uid) {
  auto installing = ReadParamDword("AppUid");
  return (installing && static_cast<uid_t>(*installing) == uid) || Sys::UserIsAdministrator(uid);
}

HelperChoice PickHelperSession(SessionSource& sessions, const SignInCheck& maySignIn) {
  uint32_t console = sessions.ConsoleSession();
  AppSessionList list = sessions.AppSessions();
  if (!list.readable) return {KeepTarget, -1, "process list unreadable: keep"};
  if (list.sessions.empty()) return {-1, -1, "no Pylonar: none"};
  for (uint32_t s : list.sessions) {
    if (console != NoSession && s == console && sessions.SessionState(s) == SessionActive) {
      return {s, s, "Pylonar's session (console)"};
    }
  }
  for (uint32_t s : list.sessions) {
    if (sessions.SessionState(s) == SessionActive) return {s, s, "Pylonar's session (connected)"};
  }
  if (console == NoSession) return {-1, -1, "no console"};
  std::string consoleUser = sessions.SessionUser(console);
  if (consoleUser.empty()) {
    // Input reaches the sign-in screen as root: only for a user who may administer the PC.
    for (uint32_t s : list.sessions) {
      auto uid = sessions.SessionUid(s);
      if (uid && maySignIn(*uid)) return {console, s, "Pylonar's session disconnected: console sign-in screen"};
    }
    return {-1, -1, "console sign-in screen, user not allowed: none"};
  }
  for (uint32_t s : list.sessions) {
    if (SameUser(sessions.SessionUser(s), consoleUser)) {
      return {console, s, "Pylonar's session disconnected: console, same user"};
    }
  }
  return {-1, -1, "console is another user's: none"};
}

namespace {

constexpr off_t MaxXauthorityBytes = 1 << 20;

// Opens `path` for reading with this thread's file-system identity switched to the user, so
// the kernel checks every folder on the way as it would for them.
int OpenAsUser(const std::string& path, uid_t uid) {
  bool root = ::geteuid() == 0;
  gid_t gid = static_cast<gid_t>(-1);
  if (root) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return -1;
    gid = pw.pw_gid;
    ::setfsgid(gid);
    ::setfsuid(uid);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  int err = errno;
  if (root) {
    ::setfsuid(0);
    ::setfsgid(0);
  }
  errno = err;
  return fd;
}

}  // namespace

std::string CopyXauthority(const std::string& path, uid_t uid, uint32_t target) {
  if (path.empty() || path[0] != '/') return {};
  Sys::UniqueFd fd(OpenAsUser(path, uid));
  if (!fd) return {};
  std::string bytes;
  struct stat st{};
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && st.st_size <= MaxXauthorityBytes;
  if (ok) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      if (bytes.size() > static_cast<size_t>(MaxXauthorityBytes)) ok = false;
    }
  }
  fd.reset();
  if (!ok) return {};
  std::filesystem::path dir = SystemRoot() / "run/pylonar/xauth";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat ds{};
  if (::lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) || ds.st_uid != ::geteuid() || ::chmod(dir.c_str(), 0700) != 0) {
    return {};
  }
  std::string copy = (dir / ("session-" + std::to_string(target))).string();
  std::string tmp = copy + ".tmp";
  ::unlink(tmp.c_str());
  Sys::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return {};
  bool written = Sys::WriteAll(out.get(), bytes) && ::fsync(out.get()) == 0;
  written = ::close(out.release()) == 0 && written;  // a copy is whole only when its close succeeds
  if (!written || ::rename(tmp.c_str(), copy.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return {};
  }
  return copy;
}

std::vector<std::string> HelperEnvironment(SessionSource& sessions, uint32_t target) {
  std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
  if (SystemRoot() != "/") env.push_back("PYLONAR_SERVICE_ROOT=" + SystemRoot().string());
  std::string display = sessions.SessionDisplay(target);
  if (!display.empty()) {
    env.push_back("DISPLAY=" + display);
    auto uid = sessions.SessionUid(target);
    std::string xa = uid ? CopyXauthority(sessions.SessionXauthority(target), *uid, target) : std::string();
    if (!xa.empty()) env.push_back("XAUTHORITY=" + xa);
  }
  return env;
}

std::unique_ptr<HelperLauncher> MakeProcessLauncher(SessionSource& sessions, std::string program) {
  return std::make_unique<ProcessLauncher>(sessions, std::move(program));
}

HelperSupervisor::HelperSupervisor(SessionSource& sessions, HelperLauncher& launcher, LogFn log,
                                   SignInCheck maySignIn)
    : sessions_(sessions), launcher_(launcher), log_(std::move(log)), maySignIn_(std::move(maySignIn)) {}

void HelperSupervisor::StopLocked() {
  if (process_) process_->Terminate();
  process_.reset();
  target_ = -1;
  app_ = -1;
}

void HelperSupervisor::StopHelper() {
  std::lock_guard lock(mu_);
  StopLocked();
}

std::optional<uint32_t> HelperSupervisor::HelperSession() {
  std::lock_guard lock(mu_);
  if (!process_) return std::nullopt;
  return static_cast<uint32_t>(target_);
}

std::optional<uint32_t> HelperSupervisor::HelperAppSession() {
  std::lock_guard lock(mu_);
  if (!process_) return std::nullopt;
  return static_cast<uint32_t>(app_);
}

void HelperSupervisor::SuperviseHelper() {
  if (ShuttingDownFlag().load()) return;
  std::lock_guard lock(mu_);
  HelperChoice choice = PickHelperSession(sessions_, maySignIn_);
  if (!reported_ || choice.reason != lastReason_ || choice.target != lastTarget_) {
    log_("target", choice.reason.c_str(), static_cast<uint32_t>(choice.target));
    reported_ = true;
    lastReason_ = choice.reason;
    lastTarget_ = choice.target;
  }
  int64_t now = Sys::TickMs();
  if (choice.target == -1 && choice.reason == "no Pylonar: none") {
    if (noAppSince_ == 0) noAppSince_ = now;
    if (!process_ || now - noAppSince_ >= NoAppGraceMs) StopLocked();
    return;
  }
  noAppSince_ = 0;
  if (choice.target == KeepTarget) return;
  if (choice.target == -1) {
    StopLocked();
    return;
  }
  int exitCode = 0;
  bool ended = process_ && process_->Ended(exitCode);
  if (process_ && !ended && target_ == choice.target && app_ == choice.appSession) return;
  if (ended) log_("helper-ended", nullptr, static_cast<uint32_t>(exitCode));
  StopLocked();
  int error = 0;
  auto proc = launcher_.Launch(static_cast<uint32_t>(choice.target), static_cast<uint32_t>(choice.appSession), error);
  if (proc) {
    process_ = std::move(proc);
    target_ = choice.target;
    app_ = choice.appSession;
    log_("helper-started", nullptr, static_cast<uint32_t>(choice.target));
    return;
  }
  if (lastLaunchFail_ == 0 || now - lastLaunchFail_ >= LaunchFailLogMs) {
    lastLaunchFail_ = now;
    log_("helper-launch-fail", nullptr, static_cast<uint32_t>(error));
  }
}

namespace {

struct ServiceHelper {
  std::unique_ptr<SessionSource> sessions = MakeLogindSessions();
  std::unique_ptr<HelperLauncher> launcher = MakeProcessLauncher(*sessions, OwnExePath());
  HelperSupervisor supervisor{*sessions, *launcher, [](const char* w, const char* d, uint32_t n) { LogEvent(w, d, n); }};
};

ServiceHelper& TheServiceHelper() {
  static ServiceHelper helper;
  return helper;
}

}  // namespace

void AddHelperNeighbours(ServiceNeighbours& neighbours) {
  neighbours.superviseHelper = [] { TheServiceHelper().supervisor.SuperviseHelper(); };
  neighbours.stopHelper = [] { TheServiceHelper().supervisor.StopHelper(); };
  neighbours.helperSession = [] { return TheServiceHelper().supervisor.HelperSession(); };
  neighbours.pickHelperSession = [] { return PickHelperSession(*TheServiceHelper().sessions); };
}

}  // namespace Pylonar::Service
