// The template part of clock_wait.h.
#pragma once

#include "platform/clock.h"

namespace Pylonar::Cloud {

template <class T>
typename Gate<T>::Woke Gate<T>::Wait(int64_t ms, StopFlag* stop) {
  // The timer and stop callbacks each hold a reference to the shared state, so a late one still
  // finds its mutex after the gate itself is gone. A negative `ms` sets no timer.
  std::shared_ptr<Shared> s = s_;
  std::unique_ptr<Sys::Timer> timer;
  if (ms >= 0) {
    timer = Sys::GetClock().Schedule(ms, 0, [s] {
      {
        std::lock_guard lock(s->mu);
        s->timedOut = true;
      }
      s->cv.notify_all();
    });
  }
  uint64_t id = 0;
  if (stop) {
    id = stop->OnRequest([s] {
      {
        std::lock_guard lock(s->mu);
        s->stopped = true;
      }
      s->cv.notify_all();
    });
  }
  Woke woke;
  {
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [&] { return s->opened || s->timedOut || s->stopped; });
    // Opened wins over Stopped, and Stopped over TimedOut, when several are set.
    woke = s->opened ? Woke::Opened : s->stopped ? Woke::Stopped : Woke::TimedOut;
    // Cleared so that the same gate can be waited on again.
    s->timedOut = false;
  }
  if (stop) stop->Forget(id);
  if (timer) timer->Cancel();
  return woke;
}

}  // namespace Pylonar::Cloud
