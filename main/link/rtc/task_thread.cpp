#include "main/link/rtc/task_thread.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <string>

#include "main/link/rtc/connection.h"

namespace Pylonar::Link::Rtc {
namespace {

constexpr auto TickPeriod = std::chrono::milliseconds(50);

void RunGuarded(Task& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log(std::string("task failed: ") + e.what());
  } catch (...) {
    Log("task failed");
  }
}

}  // namespace

void TaskThread::Start(const char* name, std::function<void()> tick) {
  tick_ = std::move(tick);
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), name);
}

bool TaskThread::Post(Task fn) {
  bool wake;
  {
    std::lock_guard lock(m_);
    if (stop_) return false;
    wake = q_.empty();  // the thread may be asleep only while the queue is empty
    q_.push_back(std::move(fn));
  }
  if (wake) cv_.notify_one();
  return true;
}

void TaskThread::Stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
    stopping_ = true;
  }
  cv_.notify_one();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

void TaskThread::Run() {
  std::vector<Task> batch;
  auto nextTick = std::chrono::steady_clock::now() + TickPeriod;
  for (;;) {
    {
      std::unique_lock lock(m_);
      cv_.wait_until(lock, nextTick, [&] { return stop_ || !q_.empty(); });
      if (stop_) return;
      batch.swap(q_);
    }
    for (Task& fn : batch) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      RunGuarded(fn);
    }
    batch.clear();
    if (auto now = std::chrono::steady_clock::now(); now >= nextTick) {
      if (tick_) tick_();
      nextTick = now + TickPeriod;
    }
  }
}

}  // namespace Pylonar::Link::Rtc
