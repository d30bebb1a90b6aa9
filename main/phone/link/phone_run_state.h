// The service's counted background threads, and the state of one run of the phone link: its
// stop request, the wake of its wait for the link secret and its listening socket.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/cloud/hub/clock_wait.h"
#include "main/phone/link/phone_service.h"

namespace Pylonar::Link {

// Detached threads that the service counts, so that its destructor waits for every one.
class PhoneService::Tasks {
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

struct PhoneService::RunState {
  Cloud::StopFlag stop;
  std::mutex mu;
  std::shared_ptr<Cloud::Gate<bool>> wake;  // under mu
  int listenFd = -1;                         // under mu; closed by the accept loop
  bool stopped = false;                      // under mu
  int64_t lastAnnounce = 0;                  // the run's thread only
  std::vector<uint8_t> secret;
  std::string linkId;

  // Wakes the accept loop (its socket is closed there).
  void StopListener() {
    std::lock_guard lock(mu);
    stopped = true;
    if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
  }
  void CloseListener() {
    std::lock_guard lock(mu);
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
  }
};

}  // namespace Pylonar::Link
