#include "main/link/rtc/task_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "main/link/rtc/connection.h"
#include "platform/clock.h"

namespace Pylonar::Link::Rtc {
namespace {

constexpr int64_t TickPeriodMs = 50;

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

void TaskThread::StartPolling(const char* name, std::function<void()> tick, GMainContext* context,
                              std::function<void(bool)> iterate) {
  context_ = g_main_context_ref(context);
  iterate_ = std::move(iterate);
  if (tick) {
    tickSource_ = g_timeout_source_new(static_cast<guint>(TickPeriodMs));
    g_source_set_callback(tickSource_, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tickSource_, context_);
  }
  Start(name, std::move(tick));
}

void TaskThread::Wake() {
  if (context_) g_main_context_wakeup(context_);
  else cv_.notify_one();
}

bool TaskThread::Post(Task fn) {
  bool wake;
  {
    std::lock_guard lock(m_);
    if (stop_) return false;
    // The thread may be asleep only while the queue is empty, and it looks at the queue
    // before it sleeps again when the post comes from one of its own tasks or sources.
    wake = q_.empty() && !OnThread();
    q_.push_back(std::move(fn));
  }
  if (wake) Wake();
  return true;
}

void TaskThread::Stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;  // the context goes with the object
    }
    thread_.join();
  }
  if (tickSource_) {
    g_source_destroy(tickSource_);
    g_source_unref(tickSource_);
    tickSource_ = nullptr;
  }
  if (context_) {
    g_main_context_unref(context_);
    context_ = nullptr;
  }
}

void TaskThread::Run() {
  std::vector<Task> batch;
  // The tick pumps the WebRTC library's own timers, which keep real time: it follows the
  // system clock, like the polling context's timeout source, not a clock a test replaced.
  Sys::Clock& clock = Sys::SystemClock();
  int64_t nextTick = clock.TickMs() + TickPeriodMs;
  for (;;) {
    if (context_) {
      bool idle;
      {
        std::lock_guard lock(m_);
        if (stop_) return;
        idle = q_.empty();
      }
      // A post after this look wakes the context, so a blocking poll returns at once.
      iterate_(idle);
      std::lock_guard lock(m_);
      if (stop_) return;
      batch.swap(q_);
    } else {
      std::unique_lock lock(m_);
      const int64_t waitMs = std::max<int64_t>(nextTick - clock.TickMs(), 0);
      cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stop_ || !q_.empty(); });
      if (stop_) return;
      batch.swap(q_);
    }
    for (Task& fn : batch) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      RunGuarded(fn);
    }
    batch.clear();
    if (const int64_t now = clock.TickMs(); now >= nextTick) {
      if (tick_) tick_();
      nextTick = now + TickPeriodMs;
    }
  }
}

}  // namespace Pylonar::Link::Rtc
