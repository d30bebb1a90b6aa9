// A timer of the UI thread over the program clock (Sys::GetClock), so that tests drive it with
// the fake clock. The callback always runs on the UI thread; destroying or stopping the timer
// cancels it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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

  // Runs fn on the UI thread: at once when called there, else queued to it. Once the
  // application has gone, fn is dropped when called from another thread; false then.
  static bool Post(std::function<void()> fn);
  // Runs a question on the UI thread while the calling thread waits for its answer (at once
  // when called there); `stopped`, checked every 100 ms, ends the wait with no answer.
  template <class T>
  static std::optional<T> AskAndWait(std::function<std::optional<T>()> ask, std::function<bool()> stopped = {});

 private:
  std::unique_ptr<Sys::Timer> timer_;
  std::shared_ptr<int> alive_;
};

template <class T>
std::optional<T> UiTimer::AskAndWait(std::function<std::optional<T>()> ask, std::function<bool()> stopped) {
  struct Shared {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> answer;
  };
  auto shared = std::make_shared<Shared>();
  const bool posted = Post([shared, ask] {
    auto a = ask();
    std::lock_guard<std::mutex> g(shared->lock);
    shared->answer = std::move(a);
    shared->done = true;
    shared->cv.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock<std::mutex> g(shared->lock);
  while (!shared->done) {
    if (stopped && stopped()) return std::nullopt;
    shared->cv.wait_for(g, std::chrono::milliseconds(100));
  }
  return shared->answer;
}

}  // namespace Pylonar::UI
