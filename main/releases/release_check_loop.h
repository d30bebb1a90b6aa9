// A job that runs once at start and then every period, for the life of the process, on a
// thread of its own (the release check and the remote-flags fetch). The period is kept by the
// program's clock, so tests drive it with the fake clock. A run that is still busy when the
// next one falls due absorbs it. What the job throws is swallowed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace Pylonar::Releases {

class BackgroundLoop {
 public:
  BackgroundLoop() = default;
  BackgroundLoop(const BackgroundLoop&) = delete;
  BackgroundLoop& operator=(const BackgroundLoop&) = delete;
  ~BackgroundLoop() { Stop(); }

  // Starts the loop; a second call does nothing.
  void Start(int64_t periodMs, std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) return;
    job_ = std::move(job);
    due_ = true;
    thread_ = std::thread([this] { Run(); });
    timer_ = Sys::GetClock().Schedule(periodMs, periodMs, [this] {
      std::lock_guard l(mu_);
      due_ = true;
      cv_.notify_all();
    });
  }

  // Number of finished runs.
  uint64_t Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }

  void Stop() {
    std::unique_ptr<Sys::Timer> timer;
    {
      std::lock_guard lock(mu_);
      timer = std::move(timer_);
      stop_ = true;
      cv_.notify_all();
    }
    if (timer) timer->Cancel();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || due_; });
      if (stop_) return;
      due_ = false;
      lock.unlock();
      try {
        job_();
      } catch (...) {
      }
      lock.lock();
      ++runs_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  std::thread thread_;
  std::unique_ptr<Sys::Timer> timer_;
  bool due_ = false;
  bool stop_ = false;
  uint64_t runs_ = 0;
};

}  // namespace Pylonar::Releases
