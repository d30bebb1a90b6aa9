/*
 * Lets one process at a time hold an flock on a file in the runtime folder, and passes a later
 * launch's arguments to the running one over a Unix socket. SingleInstance takes the lock, or
 * falls back to HandOff and returns false. HandOff writes a four-byte length and the encoded
 * arguments, which ListenLoop reads on the Listener's thread. The lock alone receives nothing:
 * until its holder starts a Listener, a later launch's hand-off fails.
 */
#include "main/app/program/support_mode.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/instance/instance.h"
#include "main/instance/program_args.h"
#include "main/serve/support/support_args.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process_wait/process_handle.h"
#include "platform/unique_fd.h"
#include "platform/unix_socket/unix_socket.h"

namespace Pylonar::SupportMode {

namespace {

namespace A = Companion::SupportArgs;

bool TryLock(int fd) {
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void ListenLoop(const std::atomic<bool>& stop, std::function<void(Args)> onArgs, Timing timing) {
  Instance::ServeOwnUser(
      SocketPath(), stop,
      [&](Sys::UnixStream& client) {
        uint8_t head[4];
        if (!client.ReadExact(head, sizeof head, timing.readMs)) throw std::runtime_error("no message came");
        // Most significant byte first, as HandOff writes it: 00 00 01 02 gives 258.
        const uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
        // Checked before the body is allocated, since four bytes can state almost 4 GiB; exactly
        // 65536 bytes still pass.
        if (n > MaxMessageBytes) throw std::runtime_error("a message of " + std::to_string(n) + " bytes was refused");
        std::string body(n, '\0');
        if (n > 0 && !client.ReadExact(body.data(), n, timing.readMs))
          throw std::runtime_error("the message did not arrive whole");
        Args args = A::Decode(body);
        Base::App::Log("Support mode: a later launch handed over: " + Switches(args));
        onArgs(std::move(args));
      },
      [](const std::string& why) { Base::App::Log("Support mode: hand-off listener error: " + why); }, timing.retryMs);
}

}  // namespace

std::filesystem::path SocketPath() { return Sys::RuntimeDir() / SocketName; }

std::string Switches(const Args& args) {
  std::string out;
  for (const auto& a : args)
    if (a.rfind(Pylonar::Switches::Prefix, 0) == 0) out += (out.empty() ? "" : " ") + a;
  return out;
}

void Warn(const std::string& text) {
  // A message box needs a QApplication; one made here ends on return, leaving the program free to
  // make its own.
  if (!qApp) {
    // The application's arguments must outlive it: the warning's own application keeps them.
    static int argc = 1;
    static char name[] = "Pylonar";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QMessageBox::warning(nullptr, QString::fromStdString(Base::Lang::Tr("Pylonar 원격 지원")), QString::fromStdString(text));
    return;
  }
  QMessageBox::warning(nullptr, QString::fromStdString(Base::Lang::Tr("Pylonar 원격 지원")), QString::fromStdString(text));
}

bool SingleInstance(const Args& args, const Timing& timing, const std::function<void(const std::string&)>& warn) {
  const WaitSwitch wait = TakeWaitSwitch(args);
  if (wait.present && wait.pid) {
    // Waiting first gives the named process the chance to end and drop its lock before the first
    // try below.
    Sys::ProcessHandle old = Sys::ProcessHandle::Open(*wait.pid);
    if (old.Valid()) old.Wait(timing.processWaitMs);  // never killed; the outcome is not used
  }
  const std::filesystem::path lock = Sys::RuntimeDir() / LockName;
  // The lock counts, not the file, so a file left by an earlier run does not block this one.
  // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
  // lock after this process ends.
  Sys::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    Base::App::Log(std::string("Support mode: the instance lock cannot be made: ") + std::strerror(errno));
    if (warn) warn(Base::Lang::Tr("원격 지원을 시작하지 못했습니다."));
    return false;
  }
  bool owned = TryLock(fd.get());
  // Without the wait switch a held lock leads straight to the hand-off; with it the holder may
  // still be ending, so the lock is polled.
  if (!owned && wait.present) {
    const int64_t deadline = Sys::TickMs() + timing.lockWaitMs;
    while (!owned && Sys::TickMs() < deadline) {
      // The last sleep is cut to the time left: with 30 ms to go it sleeps 30, not the default
      // 100.
      Sys::GetClock().SleepMs(std::min(timing.lockPollMs, deadline - Sys::TickMs()));
      owned = TryLock(fd.get());
    }
  }
  if (owned) {
    (void)fd.release();  // the descriptor stays open: the lock lasts until the process ends
    return true;
  }
  fd.reset();
  if (!HandOff(args, timing) && warn) warn(Base::Lang::Tr("이미 열린 원격 지원 창에 전하지 못했습니다."));
  return false;
}

bool HandOff(const Args& args, const Timing& timing) {
  int error = 0;
  Sys::UnixStream s = Sys::UnixStream::Connect(SocketPath().string(), timing.connectMs, &error);
  if (!s.Valid()) {
    Base::App::Log(std::string("Support mode: no running window answered: ") + std::strerror(error));
    return false;
  }
  auto peer = s.Peer();
  if (!peer || peer->uid != ::getuid()) {
    Base::App::Log("Support mode: the socket belongs to another user");
    return false;
  }
  const std::string body = A::Encode(args);
  if (body.size() > MaxMessageBytes) {
    Base::App::Log("Support mode: the arguments are too long to hand over");
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(body.size());
  const std::string head{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  if (!s.WriteAll(head + body, timing.connectMs)) {
    Base::App::Log("Support mode: the hand-off could not be written");
    return false;
  }
  s.Close();
  // True means written, not decoded: no answer is read.
  return true;
}

void Listener::Start(std::function<void(Args)> onArgs, const Timing& timing) {
  std::lock_guard lock(m_);
  if (thread_) return;
  stop_ = false;
  // The thread keeps a reference to stop_, so the Listener must outlive it; the destructor's Stop
  // sees to that.
  thread_ = std::make_unique<std::thread>(ListenLoop, std::cref(stop_), std::move(onArgs), timing);
}

void Listener::Stop() {
  std::unique_ptr<std::thread> t;
  {
    std::lock_guard lock(m_);
    // Taking the thread out under the mutex lets only one caller join it, and the join runs
    // unlocked. Stop must not be called from onArgs, where the thread would join itself.
    t = std::move(thread_);
  }
  if (!t) return;
  stop_ = true;
  t->join();
}

}  // namespace Pylonar::SupportMode
