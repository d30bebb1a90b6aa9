#include "main/cloud/sync/sync_soon.h"

#include "main/cloud/account/account.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

SyncSoon::SyncSoon(Account& account) : account_(account) {}

SyncSoon::~SyncSoon() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(mu_);
    timer = std::move(timer_);
  }
  if (timer) timer->Cancel();
}

void SyncSoon::Changed() {
  int64_t stamp = Sys::TickMs();
  // Calls within the same millisecond still count as one: the later one wins by its timer.
  stamp_ = stamp;
  auto timer = Sys::GetClock().Schedule(PushQuietMs, 0, [this, stamp] {
    if (stamp_.load() != stamp) return;
    auto kind = account_.CurrentState().kind;
    if (kind != AccountState::Kind::Running && kind != AccountState::Kind::Failed) return;
    account_.Loop().Trace("local changes: sync soon");
    account_.Loop().WakeSync();
  });
  std::unique_ptr<Sys::Timer> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(timer_);
    timer_ = std::move(timer);
  }
  // The earlier call's wait is superseded.
  if (old) old->Cancel();
}

}  // namespace Pylonar::Cloud
