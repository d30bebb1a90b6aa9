#include "platform/shadow/shadow_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/clock.h"

namespace Pylonar::Sys {

namespace {

bool RootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

struct Listen {
  unsigned long inode = 0;
  uid_t uid = 0;
};

// The socket listening on 127.0.0.1:port (LISTEN = state 0A); inode 0 when none.
Listen LoopbackListen(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout;
    unsigned long inode = 0;
    f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (local == want && state == "0A" && inode != 0) return {inode, static_cast<uid_t>(std::stoul(uid))};
  }
  return {};
}

// Runs `fn` on the thread that forks every shadow server and waits until it ran. The thread
// lives as long as the process, so a server's parent-death signal comes only with the
// process's end, not with the end of whichever thread asked for the start.
void OnForkThread(std::function<void()> fn) {
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::packaged_task<void()>> tasks;
  };
  static Queue* queue = [] {
    auto* q = new Queue;  // never freed: the thread outlives every static
    std::thread([q] {
      for (;;) {
        std::unique_lock<std::mutex> hold(q->mu);
        q->cv.wait(hold, [q] { return !q->tasks.empty(); });
        auto task = std::move(q->tasks.front());
        q->tasks.pop_front();
        hold.unlock();
        task();
      }
    }).detach();
    return q;
  }();
  std::packaged_task<void()> task(std::move(fn));
  auto done = task.get_future();
  {
    std::lock_guard<std::mutex> hold(queue->mu);
    queue->tasks.push_back(std::move(task));
  }
  queue->cv.notify_one();
  done.get();
}

}  // namespace

bool RootOwnedProgram(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat file{}, dir{};
  if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & 0111) == 0) return false;
  std::string folder = path.substr(0, path.rfind('/'));
  if (folder.empty()) folder = "/";
  if (::stat(folder.c_str(), &dir) != 0) return false;
  return RootOnly(file) && RootOnly(dir);
}

std::optional<std::string> FindShadowServer() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/freerdp-shadow-cli";
    if (RootOwnedProgram(p)) return p;
  }
  return std::nullopt;
}

std::vector<std::string> ShadowArguments(const ShadowStart& s) {
  return {s.program, "/bind-address:127.0.0.1", "/port:" + std::to_string(s.port), "/sec:tls", "+auth"};
}

std::vector<std::string> ShadowEnvironment(const ShadowStart& s) {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "WLOG_APPENDER=FILE",
      "WLOG_LEVEL=INFO",
      "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=" + s.logFolder,
      "WLOG_FILEAPPENDER_OUTPUT_FILE_NAME=shadow.log",
      "FREERDP_SHADOW_CLIPRDR_ALLOW_LOCAL=1",
  };
  if (!s.display.empty()) env.push_back("DISPLAY=" + s.display);
  if (!s.xauthority.empty()) env.push_back("XAUTHORITY=" + s.xauthority);
  if (!s.home.empty()) env.push_back("HOME=" + s.home);
  return env;
}

bool LoopbackListenerOwnedBy(uint16_t port, pid_t pid) {
  unsigned long inode = LoopbackListen(port).inode;
  if (inode == 0 || pid <= 0) return false;
  std::string want = "socket:[" + std::to_string(inode) + "]";
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[64];
    ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (want == target) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::optional<uid_t> LoopbackListenerUid(uint16_t port) {
  Listen l = LoopbackListen(port);
  if (l.inode == 0) return std::nullopt;
  return l.uid;
}

ShadowProcess::~ShadowProcess() { Stop(); }

bool ShadowProcess::Start(const ShadowStart& s, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (pid_ > 0) return fail("already running");
  if (s.port < 1024) return fail("port below 1024");
  if (!RootOwnedProgram(s.program)) return fail("not a root-owned program: " + s.program);

  // Everything the child needs is made before fork: after it only system calls run.
  std::vector<std::string> args = ShadowArguments(s), env = ShadowEnvironment(s);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return fail(std::string("open /dev/null: ") + std::strerror(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(devnull);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  pid_t parent = ::getpid();

  pid_t pid = -1;
  int forkError = 0;
  OnForkThread([&] {
    pid = ::fork();
    if (pid == 0) {
      auto die = [&](int what) {
        int e[2] = {what, errno};
        (void)!::write(report[1], e, sizeof e);
        ::_exit(127);
      };
      ::setpgid(0, 0);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(1);
      if (::getppid() != parent) ::_exit(127);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (s.gid != static_cast<gid_t>(-1) && (::setgroups(0, nullptr) != 0 || ::setresgid(s.gid, s.gid, s.gid) != 0))
        die(2);
      if (s.uid != static_cast<uid_t>(-1) && ::setresuid(s.uid, s.uid, s.uid) != 0) die(3);
      // The death signal is cleared by a change of credentials: set it again.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      if (!s.logFolder.empty() && ::chdir(s.logFolder.c_str()) != 0) die(4);
      ::execve(argv[0], argv.data(), envp.data());
      die(5);
    }
    forkError = errno;
  });
  if (pid < 0) {
    errno = forkError;
    ::close(devnull);
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  ::close(devnull);
  ::close(report[1]);
  int got[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(report[0], got, sizeof got);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof got)) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    static const char* steps[] = {"", "death signal", "group", "user", "folder", "exec"};
    return fail(std::string("start failed at ") + steps[got[0] >= 1 && got[0] <= 5 ? got[0] : 0] + ": " +
                std::strerror(got[1]));
  }
  pid_ = pid;
  port_ = s.port;
  status_ = -1;
  return true;
}

bool ShadowProcess::Running() {
  if (pid_ <= 0) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
    return false;
  }
  return true;
}

bool ShadowProcess::WaitListening(int64_t timeoutMs) {
  int64_t deadline = SystemClock().TickMs() + timeoutMs;
  for (;;) {
    if (!Running()) return false;
    if (LoopbackListenerOwnedBy(port_, pid_)) return true;
    if (SystemClock().TickMs() >= deadline) return false;
    SystemClock().SleepMs(ShadowListenPollMs);
  }
}

int ShadowProcess::Stop(int64_t graceMs) {
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGTERM);
  int64_t deadline = SystemClock().TickMs() + graceMs;
  while (Running()) {
    if (SystemClock().TickMs() >= deadline) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      break;
    }
    SystemClock().SleepMs(20);
  }
  return status_;
}

}  // namespace Pylonar::Sys
