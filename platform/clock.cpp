/*
 * Runs callbacks at steady-clock times on one lazily started thread, and reads the steady and wall
 * clocks. Scheduling turns a delay into an absolute tick, stores the callback under a fresh id and
 * queues that id by due time; the handle given back holds just the id and cancels through it. One
 * mutex guards the queue, the callbacks and the id now running, and it is released during a
 * callback, so that a callback may itself schedule or cancel timers.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Pylonar::Sys {

namespace {

// One timer thread serves every timer of the system clock.
class TimerThread {
 public:
  struct Entry {
    int64_t period;
    std::function<void()> fn;
  };

  static TimerThread& Get() {
    // Leaked on purpose: timers may be cancelled from static destructors.
    static TimerThread* t = new TimerThread();
    return *t;
  }

  uint64_t Add(int64_t dueTick, int64_t period, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    uint64_t id = ++nextId_;
    entries_[id] = Entry{period, std::move(fn)};
    queue_.emplace(dueTick, id);
    // Started under the lock, so that two first callers cannot start two threads.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_all();
    return id;
  }

  void Cancel(uint64_t id) {
    std::unique_lock lock(mu_);
    // The id may stay in queue_; Run drops it when it comes due and finds no entry.
    entries_.erase(id);
    // Waits out a call in progress, except on the timer thread, which would be waiting for itself
    // forever.
    if (running_ == id && runningThread_ != std::this_thread::get_id()) {
      doneCv_.wait(lock, [&] { return running_ != id; });
    }
  }

 private:
  TimerThread() = default;

  static int64_t Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

  void Run() {
    runningThread_ = std::this_thread::get_id();
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      int64_t now = Now();
      if (it->first > now) {
        // Add notifies cv_, so a new, earlier timer cuts this wait short and the front is looked
        // up again.
        cv_.wait_for(lock, std::chrono::milliseconds(it->first - now));
        continue;
      }
      auto [due, id] = *it;
      queue_.erase(it);
      auto e = entries_.find(id);
      if (e == entries_.end()) continue;
      // Copied, because the entry may be erased before or during the call.
      std::function<void()> fn = e->second.fn;
      int64_t period = e->second.period;
      if (period <= 0) entries_.erase(e);
      running_ = id;
      lock.unlock();
      try {
        fn();
      } catch (...) {
        // A timer callback owns its errors; one that throws must not end the timer thread.
      }
      lock.lock();
      running_ = 0;
      doneCv_.notify_all();
      // The period counts from the due time, so small delays do not add up, and missed runs are
      // not made up. Due at 1000 with period 100, a call ending at 1030 is queued for 1100, one
      // ending at 1350 for 1350.
      if (period > 0 && entries_.count(id) != 0) queue_.emplace(std::max(due + period, Now()), id);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable doneCv_;
  std::multimap<int64_t, uint64_t> queue_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextId_ = 0;
  uint64_t running_ = 0;
  std::thread::id runningThread_;
  std::thread thread_;
};

class SystemTimer final : public Timer {
 public:
  explicit SystemTimer(uint64_t id) : id_(id) {}
  ~SystemTimer() override { Cancel(); }
  void Cancel() override {
    // Ids start at 1, so 0 marks a handle already cancelled.
    if (uint64_t id = id_.exchange(0); id != 0) TimerThread::Get().Cancel(id);
  }

 private:
  std::atomic<uint64_t> id_;
};

class RealClock final : public Clock {
 public:
  int64_t TickMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  int64_t UnixMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::unique_ptr<Timer> Schedule(int64_t delayMs, int64_t periodMs, std::function<void()> fn) override {
    uint64_t id = TimerThread::Get().Add(TickMs() + std::max<int64_t>(delayMs, 0), periodMs, std::move(fn));
    return std::make_unique<SystemTimer>(id);
  }
  void SleepMs(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& SystemClock() {
  // Never destroyed: threads that outlive main (timers, watchers) may still read the clock
  // while the process exits.
  static RealClock* c = new RealClock();
  return *c;
}

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? *c : SystemClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

int64_t MeasureNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace Pylonar::Sys
