/*
 * Keeps the callbacks of a stop request and builds an interruptible sleep on a gate that is never
 * opened.
 */
#include "main/cloud/hub/clock_wait.h"

namespace Pylonar::Cloud {

void StopFlag::Request() {
  std::map<uint64_t, std::function<void()>> fns;
  {
    std::lock_guard lock(mu_);
    requested_ = true;
    fns = fns_;
  }
  // Run from a copy outside the lock, so a callback may call Forget without deadlocking.
  for (auto& [id, fn] : fns) fn();
}

uint64_t StopFlag::OnRequest(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!requested_) {
      fns_[++next_] = std::move(fn);
      return next_;
    }
  }
  fn();
  return 0;
}

void StopFlag::Forget(uint64_t id) {
  std::lock_guard lock(mu_);
  fns_.erase(id);
}

bool ClockSleep(int64_t ms, StopFlag* stop) {
  Gate<bool> never;
  return never.Wait(ms, stop) != Gate<bool>::Woke::Stopped;
}

}  // namespace Pylonar::Cloud
