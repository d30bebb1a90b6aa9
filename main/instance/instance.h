// One running instance per user. Ownership is an exclusive lock (flock) on a file in the
// user's runtime folder; the kernel drops it when the owner ends, however it ends. A later
// start hands its arguments to the owner over a Unix socket beside the lock file and ends.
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
  int64_t lockWaitMs = 60000;     // wait for the lock, only with the wait switch
  int64_t lockPollMs = 100;       // how often the lock is tried while waiting (program clock)
  int64_t connectMs = 2000;       // hand-off connect time-out
  int64_t readMs = 5000;          // a hand-off message must arrive within this
  int64_t retryMs = 500;          // the listener's pause after an error
};

class Instance {
 public:
  static constexpr const char* LockName = "pylonar-instance.lock";
  static constexpr const char* SocketName = "pylonar-instance.sock";
  static constexpr const char* HandOffLogPrefix = "Hand-off received: ";
  static constexpr const char* ListenErrorLogPrefix = "Hand-off listener error: ";

  using Timing = InstanceTiming;
  static constexpr size_t MaxMessageBytes = 1 << 20;

  // True when this process owns the lock and continues its start; false when its arguments
  // were handed to the running instance. Sets Args() (without the wait switch and its value
  // when the value parsed).
  static bool SingleInstance(const Args& args, const Timing& timing = {});
  // Sends the hand-off message; silent on any failure.
  static void HandOff(const Args& args, const Timing& timing = {});
  // Starts the listener thread (once); `onMessage` gets each received argument vector on
  // that thread (post it to the UI thread). Errors go to the app log and are retried.
  static void Listen(std::function<void(Args)> onMessage, const Timing& timing = {});
  // Stops the listener (tests and orderly exit); the lock stays held.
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
