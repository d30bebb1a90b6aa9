// One thread that runs posted tasks in order; with a tick it also runs `tick` every 50 ms,
// busy or not. A burst of posts wakes the thread once: it sleeps only with an empty queue, so
// only the post that finds the queue empty signals it, and it takes every waiting task at once.
// A polling thread also owns a GLib context and dispatches its sources (sockets, say) between
// batches of tasks, sleeping in the context's poll instead.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace Pylonar::Link::Rtc {

// A posted task; unlike std::function it may own what it captures (a message's
// bytes move into it without a copy).
class Task {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Task>)
  Task(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}  // NOLINT: lambdas convert
  void operator()() { impl_->Run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& fn) : f(std::move(fn)) {}
    void Run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

class TaskThread {
 public:
  ~TaskThread() { Stop(); }
  // `name` (at most 15 characters) shows in the system's thread lists.
  void Start(const char* name, std::function<void()> tick);
  // Starts the thread as the owner of `context`: `iterate(block)` runs one iteration of it
  // (g_main_context_iteration, with whatever the caller wraps around it), blocking only while
  // no task waits and, with a tick, at most until the next one.
  void StartPolling(const char* name, std::function<void()> tick, GMainContext* context,
                    std::function<void(bool block)> iterate);
  // False when the thread is stopping and the task was dropped.
  bool Post(Task fn);
  void Stop();
  bool OnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  void Run();
  void Wake();
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Task> q_;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  // read between the tasks of a batch
  std::function<void()> tick_;
  GMainContext* context_ = nullptr;
  GSource* tickSource_ = nullptr;  // ends a blocking poll in time for the tick
  std::function<void(bool)> iterate_;
  std::thread thread_;
};

}  // namespace Pylonar::Link::Rtc
