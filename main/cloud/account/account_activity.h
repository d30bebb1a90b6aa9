// The person's activity as the account sees it: the main window active and shown, the last
// input, the live hub, and the account loop's wait that follows them. Every member may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Pylonar::Cloud {

class AccountActivity {
 public:
  static constexpr int64_t ActiveInputMs = 299'999;
  static constexpr int64_t WaitHubUpMs = 21'600'000;
  static constexpr int64_t WaitActiveMs = 180'000;
  static constexpr int64_t WaitActiveIdleMs = 900'000;
  static constexpr int64_t WaitInactiveMs = 1'800'000;

  // Milliseconds since the person's last input.
  using InputIdle = std::function<int64_t()>;

  // Unset `inputIdleMs`: the X session's idle time. `wake` starts a pass of the account loop.
  AccountActivity(InputIdle inputIdleMs, std::function<void()> wake);

  // Becoming active wakes the loop (once a minute at most) unless the hub is up.
  void SetActive(bool active);
  void SetShown(bool shown);
  void SetHubConnected(bool connected) { hubConnected_ = connected; }
  bool HubConnected() const { return hubConnected_.load(); }
  // True (noting the tick as the last activity report) when the main window is active and the
  // last input is at most ActiveInputMs old.
  bool MarkActive();
  // The window is active and the last input is at most ActiveInputMs old (nothing noted).
  bool IsActiveNow() const;
  // The tick of the last activity report (0: none yet).
  int64_t LastActivityReport() const { return lastActivityReport_.load(); }
  // How long the loop waits after a pass.
  int64_t LoopWaitMs() const;

 private:
  int64_t IdleNow() const;

  InputIdle inputIdleMs_;
  std::function<void()> wake_;
  std::atomic<bool> active_{false}, shown_{true}, hubConnected_{false};
  std::atomic<int64_t> lastActivityReport_{0};
  std::mutex releaseMu_;
  bool activeReleased_ = false;
  int64_t lastActiveRelease_ = 0;
};

}  // namespace Pylonar::Cloud
