#include "main/link/rtc/task_thread.h"

#include <chrono>
#include <exception>
#include <string>

#include "main/link/rtc/connection.h"

namespace Pylonar::Link::Rtc {

void TaskThread::Start(std::function<void()> tick) {
  tick_ = std::move(tick);
  thread_ = std::thread([this] { Run(); });
}

bool TaskThread::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_);
    if (stop_) return false;
    q_.push_back(std::move(fn));
  }
  cv_.notify_one();
  return true;
}

void TaskThread::Stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_one();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

void TaskThread::Run() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(m_);
      if (!cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop_ || !q_.empty(); })) {
        lock.unlock();
        if (tick_) tick_();
        continue;
      }
      if (stop_) return;
      fn = std::move(q_.front());
      q_.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      Log(std::string("task failed: ") + e.what());
    } catch (...) {
      Log("task failed");
    }
  }
}

}  // namespace Pylonar::Link::Rtc
