#include "main/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "main/base/app.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process_wait/process_handle.h"
#include "platform/unix_socket/unix_socket.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

struct State {
  std::mutex mu;
  Args args;
  int lockFd = -1;  // kept open for the life of the process: the lock lasts until exit
  std::unique_ptr<std::thread> listener;
  std::atomic<bool> stop{false};
};

State& S() {
  static auto* s = new State;  // never destroyed: the listener may outlive main's statics
  return *s;
}

int OpenLockFile(const fs::path& path = Instance::LockPath()) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool TryLock(int fd) {
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Reads until the peer closes, within the deadline and the size cap.
bool ReadToEnd(int fd, std::string& out, int64_t timeoutMs) {
  int64_t deadline = Sys::SystemClock().TickMs() + timeoutMs;
  char buf[1024];
  while (true) {
    int64_t left = deadline - Sys::SystemClock().TickMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > Instance::MaxMessageBytes) return false;
  }
}

void ListenLoop(std::function<void(Args)> onMessage, Instance::Timing timing) {
  Instance::ServeOwnUser(
      Instance::SocketPath(), S().stop,
      [&](Sys::UnixStream& client) {
        std::string message;
        if (!ReadToEnd(client.Fd(), message, timing.readMs)) throw std::runtime_error("the message did not arrive whole");
        Args vector = DecodeHandOff(message);
        Base::App::Log(std::string(Instance::HandOffLogPrefix) + DescribeArgs(vector));
        onMessage(std::move(vector));
      },
      [](const std::string& why) { Base::App::Log(std::string(Instance::ListenErrorLogPrefix) + why); }, timing.retryMs);
}

}  // namespace

fs::path Instance::LockPath() { return Sys::RuntimeDir() / LockName; }
fs::path Instance::SocketPath() { return Sys::RuntimeDir() / SocketName; }

Args Instance::GetArgs() {
  std::lock_guard lock(S().mu);
  return S().args;
}

void Instance::SetArgs(Args args) {
  std::lock_guard lock(S().mu);
  S().args = std::move(args);
}

bool Instance::OwnsLock() {
  std::lock_guard lock(S().mu);
  return S().lockFd >= 0;
}

bool Instance::SingleInstance(const Args& argsIn, const Timing& timing) {
  SetArgs(argsIn);
  WaitSwitch wait = TakeWaitSwitch(argsIn);
  Args args = argsIn;
  if (wait.present && wait.pid) {
    Sys::ProcessHandle old = Sys::ProcessHandle::Open(*wait.pid);
    if (old.Valid()) old.Wait(timing.processWaitMs);  // nothing is killed; failures are ignored
    args = wait.rest;
    SetArgs(args);
  }

  int fd = OpenLockFile();
  bool owned = fd >= 0 && TryLock(fd);
  if (!owned && fd >= 0 && wait.present) {
    int64_t deadline = Sys::TickMs() + timing.lockWaitMs;
    while (!owned && Sys::TickMs() < deadline) {
      Sys::GetClock().SleepMs(std::min(timing.lockPollMs, deadline - Sys::TickMs()));
      owned = TryLock(fd);
    }
  }
  if (fd < 0) {
    // No lock file can be made (no runtime folder): run alone rather than not at all.
    Base::App::Log("Instance lock unavailable: " + std::string(std::strerror(errno)));
    return true;
  }
  if (!owned) {
    ::close(fd);
    HandOff(args, timing);
    return false;
  }
  std::lock_guard lock(S().mu);
  S().lockFd = fd;
  return true;
}

void Instance::HandOff(const Args& args, const Timing& timing) {
  try {
    Sys::UnixStream s = Sys::UnixStream::Connect(SocketPath().string(), timing.connectMs);
    if (!s.Valid()) return;
    auto peer = s.Peer();
    if (!peer || peer->uid != ::getuid()) return;  // not our own instance
    s.WriteAll(EncodeHandOff(args), timing.connectMs);
    s.Close();
  } catch (...) {
  }
}

void Instance::Listen(std::function<void(Args)> onMessage, const Timing& timing) {
  auto& s = S();
  std::lock_guard lock(s.mu);
  if (s.listener) return;
  s.stop.store(false);
  s.listener = std::make_unique<std::thread>(ListenLoop, std::move(onMessage), timing);
}

void Instance::StopListening() {
  std::unique_ptr<std::thread> t;
  {
    std::lock_guard lock(S().mu);
    t = std::move(S().listener);
  }
  if (!t) return;
  S().stop.store(true);
  t->join();
}

bool Instance::StartSuccessor() {
  Args argv{Sys::ProgramPath().string()};
  for (auto& a : RestartArgs(::getpid())) argv.push_back(a);
  Sys::ProcessHandle p = Sys::ProcessHandle::Start(argv[0], argv, "");
  bool ok = p.Valid();
  p.Close();
  return ok;
}

bool Instance::LockHeldElsewhere() {
  int fd = OpenLockFile();
  if (fd < 0) return false;
  bool free = TryLock(fd);
  ::close(fd);  // closing releases our probe lock
  return !free;
}

void Instance::ServeOwnUser(const std::filesystem::path& socket, const std::atomic<bool>& stop,
                            const std::function<void(Sys::UnixStream&)>& serve,
                            const std::function<void(const std::string&)>& failed, int64_t retryMs) {
  Sys::UnixListener listener;
  bool listening = false;
  while (!stop.load()) {
    try {
      if (!listening) {
        std::string why;
        if (!listener.Listen(socket.string(), 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1), &why))
          throw std::runtime_error(why);
        listening = true;
      }
      Sys::UnixStream client = listener.Accept(250);
      if (!client.Valid()) continue;
      auto peer = client.Peer();
      if (!peer || peer->uid != ::getuid()) throw std::runtime_error("a client of another user was refused");
      serve(client);
    } catch (const std::exception& e) {
      failed(e.what());
      Sys::GetClock().SleepMs(retryMs);
    }
  }
}

}  // namespace Pylonar
