/*
 * Keeps timers in two tables under one lock: a queue ordered by due tick, and the live entries by
 * id. Schedule fills both, Cancel drops just the entry, and Advance walks the queue, skipping ids
 * whose entry is gone. Changes to the timers raise an event count, which wakes WaitForTimers.
 */
#include "testsupport/fake_clock.h"

namespace Pylonar::Tests {

class FakeClock::FakeTimer final : public Sys::Timer {
 public:
  // The shared flag lets a handle outlive its clock: once the clock is destroyed, cancelling no
  // longer touches the owner.
  FakeTimer(FakeClock* owner, uint64_t id, std::shared_ptr<bool> alive)
      : owner_(owner), id_(id), alive_(std::move(alive)) {}
  ~FakeTimer() override { Cancel(); }
  void Cancel() override {
    if (id_ != 0 && *alive_) owner_->Cancel(id_);
    id_ = 0;
  }

 private:
  FakeClock* owner_;
  uint64_t id_;
  std::shared_ptr<bool> alive_;
};

FakeClock::FakeClock(int64_t tickMs, int64_t unixMs)
    : tick_(tickMs), unix_(unixMs), alive_(std::make_shared<bool>(true)) {}

FakeClock::~FakeClock() { *alive_ = false; }

int64_t FakeClock::TickMs() {
  std::lock_guard l(mu_);
  return tick_;
}

int64_t FakeClock::UnixMs() {
  std::lock_guard l(mu_);
  return unix_;
}

std::unique_ptr<Sys::Timer> FakeClock::Schedule(int64_t delayMs, int64_t periodMs, std::function<void()> fn) {
  std::lock_guard l(mu_);
  uint64_t id = ++nextId_;
  entries_[id] = Entry{periodMs, std::move(fn), std::this_thread::get_id()};
  // A negative delay counts as zero; such a timer still waits for the next Advance, and Advance(0)
  // is enough to fire it.
  queue_.emplace(tick_ + std::max<int64_t>(delayMs, 0), id);
  changes_.Add();
  return std::make_unique<FakeTimer>(this, id, alive_);
}

void FakeClock::SleepMs(int64_t ms) { Advance(ms); }

void FakeClock::Cancel(uint64_t id) {
  std::lock_guard l(mu_);
  entries_.erase(id);
  changes_.Add();
}

void FakeClock::Advance(int64_t ms) {
  std::unique_lock l(mu_);
  int64_t target = tick_ + std::max<int64_t>(ms, 0);
  for (;;) {
    auto it = queue_.begin();
    if (it == queue_.end() || it->first > target) break;
    auto [due, id] = *it;
    queue_.erase(it);
    auto e = entries_.find(id);
    if (e == entries_.end()) continue;
    unix_ += due - tick_;
    tick_ = due;
    // Copied, because the entry may be erased here or by a callback that cancels its own timer.
    auto fn = e->second.fn;
    int64_t period = e->second.period;
    // Requeued from the due tick before the callback runs, so the callback can cancel it. With
    // period 10 first due at tick 10, advancing from 0 to 25 fires at 10 and 20.
    if (period > 0) queue_.emplace(due + period, id);
    else entries_.erase(e);
    changes_.Add();
    // Released so that the callback, or a thread it waits on, can use the clock.
    l.unlock();
    fn();
    l.lock();
  }
  unix_ += target - tick_;
  tick_ = target;
  changes_.Add();
}

void FakeClock::SetUnixMs(int64_t unixMs) {
  std::lock_guard l(mu_);
  unix_ = unixMs;
}

size_t FakeClock::PendingTimers() {
  std::lock_guard l(mu_);
  return entries_.size();
}

bool FakeClock::TimerDueIn(int64_t ms, std::optional<std::thread::id> by) {
  std::lock_guard l(mu_);
  auto [first, last] = queue_.equal_range(tick_ + ms);
  // Cancelled timers leave their ids in the queue, so a match needs a live entry too.
  for (auto it = first; it != last; ++it)
    if (auto e = entries_.find(it->second); e != entries_.end() && (!by || e->second.by == *by)) return true;
  return false;
}

bool FakeClock::WaitForTimers(const std::function<bool()>& pred, int64_t timeoutMs) const {
  return changes_.WaitUntil(pred, timeoutMs);
}

ScopedFakeClock::ScopedFakeClock(int64_t tickMs, int64_t unixMs) : clock_(tickMs, unixMs) { Sys::SetClock(&clock_); }
ScopedFakeClock::~ScopedFakeClock() { Sys::SetClock(nullptr); }

}  // namespace Pylonar::Tests
