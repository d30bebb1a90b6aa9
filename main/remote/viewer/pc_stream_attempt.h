// Where one stream attempt is: 0 starting, 1 running, 2 ended; whether it is ending on request,
// whether its link broke, whether the channel opened, and why it ended. Any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace Pylonar::Companion {

class StreamAttempt {
 public:
  int State() const { return state_.load(); }
  bool Broken() const { return broken_.load(); }
  bool Connected() const { return connected_.load(); }
  std::optional<std::string> EndReason() const;
  bool Ending() const { return ending_.load(); }
  // Running and not ending: what the loops go on while.
  bool Live() const { return !ending_ && state_ == 1; }

  // A new start: starting, no end reason, no channel yet.
  void Restart();
  void SetConnected(bool connected) { connected_ = connected; }
  // The end is asked for; true when it already was.
  bool BeginEnd() { return ending_.exchange(true); }
  // Running from the acceptance on; false (and left as it was) when ending or ended.
  bool Run();
  // Ended from here on; false when it already was. A reason is kept (and logged) unless the end
  // was asked for.
  bool Finish(const std::optional<std::string>& reason);
  // The link broke, unless the end was asked for or came before.
  void MarkBroken();

 private:
  std::atomic<int> state_{0};
  std::atomic<bool> ending_{false}, broken_{false}, connected_{false};
  std::mutex stateLock_;
  mutable std::mutex reasonLock_;
  std::optional<std::string> endReason_;
};

}  // namespace Pylonar::Companion
