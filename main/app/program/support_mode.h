// The support mode's own instance rule and start: one support window per user session (a
// lock of its own in the runtime folder), a later launch handing its arguments to the running
// window over a socket of its own and ending, and the boot that shows only the support window
// over the support host, with the take-over guard running.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::SupportMode {

using Args = std::vector<std::string>;

inline constexpr const char* LockName = "pylonar-support.lock";
inline constexpr const char* SocketName = "pylonar-support.sock";
inline constexpr size_t MaxMessageBytes = 1 << 16;

struct Timing {
  int64_t processWaitMs = 15000;  // the process named by the wait switch
  int64_t lockWaitMs = 20000;     // the lock, only with the wait switch
  int64_t lockPollMs = 100;
  int64_t connectMs = 2000;       // the hand-off's connect and write
  int64_t readMs = 5000;          // a hand-off message must arrive within this
  int64_t retryMs = 500;          // the listener's pause after an error
};

std::filesystem::path SocketPath();
// The switches among the arguments, for the log (codes and links stay out of it).
std::string Switches(const Args& args);
// Shows a warning the person sees before any window exists.
void Warn(const std::string& text);
// True when this process runs the support window; false when it is to end (its arguments
// went to the running window, or a failure was logged and shown).
// `warn` shows the failures (a message box before any window exists, by default).
bool SingleInstance(const Args& args, const Timing& timing = {},
                    const std::function<void(const std::string&)>& warn = Warn);
// Sends the arguments to the running window; false with the reason logged.
bool HandOff(const Args& args, const Timing& timing = {});
// Receives later launches' arguments on a thread of its own until stopped (or destroyed);
// `onArgs` runs on that thread. Errors are logged, and it listens again after a pause.
class Listener {
 public:
  Listener() = default;
  ~Listener() { Stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Once: a listener that runs already keeps its first `onArgs`.
  void Start(std::function<void(Args)> onArgs, const Timing& timing = {});
  void Stop();

 private:
  std::mutex m_;
  std::unique_ptr<std::thread> thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace Pylonar::SupportMode
