// Waiting on the process clock: a one-shot gate that a thread waits on until it opens, a
// number of clock milliseconds passes or a stop is requested. The time-outs are timers of
// Sys::GetClock(), so a test's fake clock drives every wait of the hub and the play relay.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Pylonar::Cloud {

// A stop request shared by a loop and whoever ends it.
class StopFlag {
 public:
  void Request();
  bool Requested() const { return requested_.load(); }
  // Runs `fn` on Request (at once when already requested). The id forgets it again.
  uint64_t OnRequest(std::function<void()> fn);
  void Forget(uint64_t id);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::function<void()>> fns_;
};

// A gate that opens once (Open) and carries an optional value.
template <class T>
class Gate {
 public:
  enum class Woke { Opened, TimedOut, Stopped };

  void Open(T value = T()) {
    {
      std::lock_guard lock(s_->mu);
      if (s_->opened) return;
      s_->opened = true;
      s_->value = std::move(value);
    }
    s_->cv.notify_all();
  }
  bool IsOpen() const {
    std::lock_guard lock(s_->mu);
    return s_->opened;
  }
  std::optional<T> Value() const {
    std::lock_guard lock(s_->mu);
    return s_->opened ? std::optional<T>(s_->value) : std::nullopt;
  }
  // Waits until the gate opens, `ms` of the process clock pass (ms < 0: no limit) or `stop`
  // is requested.
  Woke Wait(int64_t ms, StopFlag* stop = nullptr);

 private:
  struct Shared {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool opened = false, timedOut = false, stopped = false;
    T value{};
  };
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

// Waits `ms` of the process clock unless `stop` is requested first; false when stopped.
bool ClockSleep(int64_t ms, StopFlag* stop);

}  // namespace Pylonar::Cloud

#include "main/cloud/hub/clock_wait_impl.h"
