// A timer of the UI thread over the program clock (Sys::GetClock), so that tests drive it with
// the fake clock. The callback always runs on the UI thread; destroying or stopping the timer
// cancels it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace Pylonar::UI {

class UiTimer {
 public:
  UiTimer() = default;
  ~UiTimer();
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;

  // Runs fn once after delayMs, then every periodMs when periodMs > 0. Replaces a running start.
  void Start(int64_t delayMs, int64_t periodMs, std::function<void()> fn);
  void Stop();
  bool Running() const { return timer_ != nullptr; }

  // Runs fn on the UI thread: at once when called there, else queued to it.
  static void Post(std::function<void()> fn);

 private:
  std::unique_ptr<Sys::Timer> timer_;
  std::shared_ptr<int> alive_;
};

}  // namespace Pylonar::UI
