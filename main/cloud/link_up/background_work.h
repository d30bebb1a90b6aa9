// The account's calls that run beside the caller: each on a thread of its own, the threads
// that ended joined at the next call, the rest at Close (the destructor at the latest). Work
// handed in once it stopped taking any is dropped; a failure is logged and ends only its own
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Pylonar::Cloud {

class BackgroundWork {
 public:
  BackgroundWork() = default;
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  void Run(std::function<void()> work);
  // Takes no more work from now on; what runs goes on.
  void StopTaking() { closed_ = true; }
  // Takes no more work and joins what runs.
  void Close();
  bool Closed() const { return closed_.load(); }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::vector<Job> jobs_;
};

}  // namespace Pylonar::Cloud
