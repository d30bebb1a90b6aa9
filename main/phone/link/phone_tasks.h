// The phone link's counted background threads: every part spawns its work here, and the
// service's end waits for every one.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "main/base/app.h"

namespace Pylonar::Link {

class PhoneTasks {
 public:
  void Spawn(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        Base::App::Log(std::string("Phone link: a background task failed: ") + e.what());
      } catch (...) {
      }
      std::lock_guard lock(mu_);
      --running_;
      cv_.notify_all();
    }).detach();
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

}  // namespace Pylonar::Link
