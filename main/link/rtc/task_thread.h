// One thread that runs posted tasks in order; with a tick it also runs `tick` every 50 ms.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Pylonar::Link::Rtc {

class TaskThread {
 public:
  ~TaskThread() { Stop(); }
  void Start(std::function<void()> tick);
  // False when the thread is stopping and the task was dropped.
  bool Post(std::function<void()> fn);
  void Stop();
  bool OnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  void Run();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
  std::function<void()> tick_;
  std::thread thread_;
};

}  // namespace Pylonar::Link::Rtc
