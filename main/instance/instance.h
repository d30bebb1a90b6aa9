// One running instance per user. Ownership is an exclusive lock (flock) on a file in the
// user's runtime folder; the kernel drops it when the owner ends, however it ends. A later
// start hands its arguments to the owner over a Unix socket beside the lock file and ends
// once the owner answers that it took them. An owner that has begun quitting (or has no
// listener yet, or does not take them in time) answers otherwise; the start then waits for
// the lock, trying the hand-off again between tries, and starts by itself once it has the
// lock. So a start is either taken by a running instance or runs itself, never lost.
// Both files live in $XDG_RUNTIME_DIR (0700, the user's own); the socket is 0600 and each
// side checks the other's user id, so no other user can send or receive a hand-off.
//
// A restart starts the new process with the wait switch and the old process's id: the new
// one first waits for the old one to end (through a pidfd, never killing it), then for the
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "main/instance/program_args.h"

namespace Pylonar {

namespace Sys {
class UnixStream;
}

// The waits of the instance rule (tests shorten the real-time ones).
struct InstanceTiming {
  int64_t processWaitMs = 15000;  // wait for the process named by the wait switch
  int64_t lockWaitMs = 60000;     // wait for the lock while no running instance takes the start
  int64_t lockPollMs = 100;       // how often the lock is tried while waiting (program clock)
  int64_t connectMs = 2000;       // hand-off connect time-out
  int64_t readMs = 5000;          // a hand-off message must arrive (and be taken) within this
  int64_t retryMs = 500;          // the listener's pause after an error
};

struct HandOffTicket;

// One hand-off as the listener received it. The receiver calls Take() where it acts on the
// request (on its UI thread): true means it acts on it, and only then does the sender hear
// that it was taken; false (this instance has begun quitting, or the sender no longer
// waits) means the request is left alone, as the sender starts by itself.
struct ReceivedHandOff {
  Args args;
  std::shared_ptr<HandOffTicket> ticket;
  bool Take() const;
};

class Instance {
 public:
  static constexpr const char* LockName = "pylonar-instance.lock";
  static constexpr const char* SocketName = "pylonar-instance.sock";
  static constexpr const char* HandOffLogPrefix = "Hand-off received: ";
  static constexpr const char* ListenErrorLogPrefix = "Hand-off listener error: ";
  static constexpr const char* HandOffLeftLogPrefix = "Hand-off not taken: ";
  static constexpr const char* LockWaitLog = "Instance: no running instance took this start; waiting for the instance lock";
  static constexpr const char* LockGiveUpLog = "Instance: the lock stayed held and no instance took this start; it ends";
  // The owner's answers to a hand-off.
  static constexpr const char* TakenAnswer = "taken\n";
  static constexpr const char* QuittingAnswer = "quitting\n";
  static constexpr const char* BusyAnswer = "busy\n";

  using Timing = InstanceTiming;
  static constexpr size_t MaxMessageBytes = 1 << 20;

  // True when this process owns the lock and continues its start; false when its arguments
  // were taken by the running instance (or, after `lockWaitMs` on the program clock, the
  // lock is still held and no instance takes them: logged). With the wait switch the lock
  // is waited for first and handed off only after that wait. Sets Args() (without the wait
  // switch and its value when the value parsed).
  static bool SingleInstance(const Args& args, const Timing& timing = {});
  // Sends the hand-off message and waits for the answer: true when the running instance
  // took it (or ended the connection without answering, as one that gives no answers does
  // once it has the whole message); false on any failure or any other answer.
  static bool HandOff(const Args& args, const Timing& timing = {});
  // Starts the listener thread (once); `onMessage` gets each received hand-off on that
  // thread (post it to the UI thread, which takes it). The sender hears the answer once the
  // hand-off is taken, or left (not taken within `readMs`, or this instance quits). Errors
  // go to the app log and are retried.
  static void Listen(std::function<void(ReceivedHandOff)> onMessage, const Timing& timing = {});
  // From now on no hand-off is taken: each is answered that this instance is quitting (its
  // sender waits for the lock and starts by itself). Listen starts taking them again.
  static void BeginQuitting();
  // Stops the listener (tests and orderly exit) after BeginQuitting; the lock stays held.
  static void StopListening();

  // Starts this program again with the restart arguments, without a shell. False when it
  // could not be started.
  static bool StartSuccessor();

  // The arguments of the start, as SingleInstance left them.
  static Args GetArgs();
  static void SetArgs(Args args);
  static bool OwnsLock();

  static std::filesystem::path LockPath();
  static std::filesystem::path SocketPath();

  // Whether another process holds the lock now (the command form's tests use it).
  static bool LockHeldElsewhere();

  // Listens on a socket of this user (mode 0600) until `stop`: each client of this user goes
  // to `serve`; any failure (listening, another user's client, what `serve` throws) goes to
  // `failed` and the loop goes on after `retryMs` on the program clock.
  static void ServeOwnUser(const std::filesystem::path& socket, const std::atomic<bool>& stop,
                           const std::function<void(Sys::UnixStream&)>& serve,
                           const std::function<void(const std::string&)>& failed, int64_t retryMs);
};

}  // namespace Pylonar
