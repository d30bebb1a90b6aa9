#include "main/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "main/base/app.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process_wait/process_handle.h"
#include "platform/unique_fd.h"
#include "platform/unix_socket/unix_socket.h"

namespace Pylonar {
namespace fs = std::filesystem;

// Where one received hand-off stands; guarded by the state's handMu.
struct HandOffTicket {
  enum class Stage { Waiting, Taken, Left } stage = Stage::Waiting;
};

namespace {

struct State {
  std::mutex mu;
  Args args;
  int lockFd = -1;  // kept open for the life of the process: the lock lasts until exit
  std::unique_ptr<std::thread> listener;
  std::atomic<bool> stop{false};
  // The hand-offs' stages and whether this instance has begun quitting.
  std::mutex handMu;
  std::condition_variable handCv;
  bool quitting = false;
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

void ListenLoop(std::function<void(ReceivedHandOff)> onMessage, Instance::Timing timing) {
  Instance::ServeOwnUser(
      Instance::SocketPath(), S().stop,
      [&](Sys::UnixStream& client) {
        std::string message;
        if (!ReadToEnd(client.Fd(), message, timing.readMs)) throw std::runtime_error("the message did not arrive whole");
        Args vector = DecodeHandOff(message);
        Base::App::Log(std::string(Instance::HandOffLogPrefix) + DescribeArgs(vector));
        auto ticket = std::make_shared<HandOffTicket>();
        onMessage(ReceivedHandOff{std::move(vector), ticket});
        // The sender hears "taken" only once the receiver has taken it; a hand-off not taken
        // in time, or while this instance quits, is left, and its sender starts by itself.
        const char* answer = Instance::TakenAnswer;
        {
          auto& s = S();
          std::unique_lock lock(s.handMu);
          s.handCv.wait_for(lock, std::chrono::milliseconds(timing.readMs),
                            [&] { return ticket->stage != HandOffTicket::Stage::Waiting || s.quitting; });
          if (ticket->stage == HandOffTicket::Stage::Waiting) ticket->stage = HandOffTicket::Stage::Left;
          if (ticket->stage == HandOffTicket::Stage::Left) answer = s.quitting ? Instance::QuittingAnswer : Instance::BusyAnswer;
        }
        if (answer != Instance::TakenAnswer)
          Base::App::Log(std::string(Instance::HandOffLeftLogPrefix) +
                         (answer == Instance::QuittingAnswer ? "this instance is quitting" : "it was not taken in time"));
        client.WriteAll(answer, timing.readMs);  // a sender that stopped waiting misses it
      },
      [](const std::string& why) { Base::App::Log(std::string(Instance::ListenErrorLogPrefix) + why); }, timing.retryMs);
}

}  // namespace

bool ReceivedHandOff::Take() const {
  if (!ticket) return false;
  auto& s = S();
  std::lock_guard lock(s.handMu);
  if (ticket->stage == HandOffTicket::Stage::Waiting && !s.quitting) ticket->stage = HandOffTicket::Stage::Taken;
  s.handCv.notify_all();
  return ticket->stage == HandOffTicket::Stage::Taken;
}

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

  Sys::UniqueFd lockFile(OpenLockFile());
  const int fd = lockFile.get();
  if (!lockFile) {
    // No lock file can be made (no runtime folder): run alone rather than not at all.
    Base::App::Log("Instance lock unavailable: " + std::string(std::strerror(errno)));
    return true;
  }
  // The owner may be starting (no listener yet) or quitting (it takes nothing and lets the
  // lock go when it ends): until the lock is ours, a hand-off is tried between tries of the
  // lock. A restart waits for the lock alone and hands off only when that wait is over.
  bool owned = TryLock(fd);
  const int64_t deadline = Sys::TickMs() + timing.lockWaitMs;
  bool told = false;
  while (!owned) {
    const bool last = Sys::TickMs() >= deadline;
    if ((!wait.present || last) && HandOff(args, timing)) return false;
    if (last) break;
    if (!told && !wait.present) Base::App::Log(LockWaitLog);
    told = true;
    Sys::GetClock().SleepMs(std::max<int64_t>(0, std::min(timing.lockPollMs, deadline - Sys::TickMs())));
    owned = TryLock(fd);
  }
  if (!owned) {
    Base::App::Log(LockGiveUpLog);
    return false;
  }
  std::lock_guard lock(S().mu);
  S().lockFd = lockFile.release();
  return true;
}

bool Instance::HandOff(const Args& args, const Timing& timing) {
  try {
    Sys::UnixStream s = Sys::UnixStream::Connect(SocketPath().string(), timing.connectMs);
    if (!s.Valid()) return false;
    auto peer = s.Peer();
    if (!peer || peer->uid != ::getuid()) return false;  // not our own instance
    if (!s.WriteAll(EncodeHandOff(args), timing.connectMs)) return false;
    // The end of the message; the owner answers once it has taken the hand-off or left it.
    if (::shutdown(s.Fd(), SHUT_WR) != 0) return false;
    std::string answer;
    // A listener closed before it took the connection resets it: not taken.
    if (!ReadToEnd(s.Fd(), answer, timing.readMs + timing.connectMs)) return false;
    return answer.empty() || answer == TakenAnswer;
  } catch (...) {
    return false;
  }
}

void Instance::Listen(std::function<void(ReceivedHandOff)> onMessage, const Timing& timing) {
  auto& s = S();
  std::lock_guard lock(s.mu);
  if (s.listener) return;
  {
    std::lock_guard hand(s.handMu);
    s.quitting = false;
  }
  s.stop.store(false);
  s.listener = std::make_unique<std::thread>(ListenLoop, std::move(onMessage), timing);
}

void Instance::BeginQuitting() {
  auto& s = S();
  std::lock_guard lock(s.handMu);
  s.quitting = true;
  s.handCv.notify_all();
}

void Instance::StopListening() {
  BeginQuitting();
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
  const Sys::UniqueFd fd(OpenLockFile());
  if (!fd) return false;
  return !TryLock(fd.get());  // closing releases our probe lock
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
