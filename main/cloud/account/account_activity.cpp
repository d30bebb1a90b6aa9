#include "main/cloud/account/account_activity.h"

#include "platform/clock.h"
#include "platform/x11idle/idle.h"

namespace Pylonar::Cloud {

AccountActivity::AccountActivity(InputIdle inputIdleMs, std::function<void()> wake)
    : inputIdleMs_(std::move(inputIdleMs)), wake_(std::move(wake)) {}

void AccountActivity::SetActive(bool active) {
  active_ = active;
  if (!active) return;
  // The comparison waiter joins with the comparison flows.
  if (hubConnected_) return;
  int64_t now = Sys::TickMs();
  {
    std::lock_guard lock(releaseMu_);
    if (activeReleased_ && now - lastActiveRelease_ < 60'000) return;
    activeReleased_ = true;
    lastActiveRelease_ = now;
  }
  wake_();
}

void AccountActivity::SetShown(bool shown) {
  bool was = shown_.exchange(shown);
  if (!was && shown) SetActive(true);
}

int64_t AccountActivity::IdleNow() const {
  if (inputIdleMs_) return inputIdleMs_();
  return static_cast<int64_t>(Sys::IdleMilliseconds());
}

bool AccountActivity::IsActiveNow() const { return active_ && IdleNow() <= ActiveInputMs; }

bool AccountActivity::MarkActive() {
  if (!IsActiveNow()) return false;
  lastActivityReport_ = Sys::TickMs();
  return true;
}

int64_t AccountActivity::LoopWaitMs() const {
  if (hubConnected_) return WaitHubUpMs;
  if (!active_ || !shown_) return WaitInactiveMs;
  return IdleNow() <= ActiveInputMs ? WaitActiveMs : WaitActiveIdleMs;
}

}  // namespace Pylonar::Cloud
