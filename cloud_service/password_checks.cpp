/*
 * Runs memory-heavy password jobs on a bounded set of threads. A caller first takes a place with
 * Reserve, then hands its job to Queue, and Work picks it up; Run blocks the calling thread until
 * the job ran, while AwaitPasswordCheck suspends a coroutine. mu_ guards the queue, the counters
 * and the hooks, and is released while a job or hook runs.
 */
#include "cloud_service/password_checks.h"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud_service/password_checks_await.h"
#include "cloud_service/password_hash.h"

namespace Pylonar::CloudService {

namespace {

// The checks whose thread this is, on their threads.
thread_local const PasswordChecks* ownChecks = nullptr;

}  // namespace

int64_t PasswordCostMb(const std::string& cost) {
  // At least 1, as the constructor divides by it.
  return std::max<int64_t>(1, static_cast<int64_t>(PasswordCostOf(cost).memoryBytes >> 20));
}

// With 256 MiB and a cost of 64 there are 4 slots, and most_ is 4 * (1 + 8) = 36 jobs, running
// ones included.
PasswordChecks::PasswordChecks(int64_t memoryMb, const std::string& cost, std::chrono::milliseconds keepIdle)
    : slots_(std::max<int64_t>(1, memoryMb / PasswordCostMb(cost))),
      most_(slots_ * (1 + QueuePerSlot)),
      keepIdle_(keepIdle) {}

PasswordChecks::~PasswordChecks() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  // Work returns only on an empty queue, so joining waits for the jobs still queued.
  for (auto& t : threads_) t.join();
}

bool PasswordChecks::Reserve(bool awaited) {
  std::lock_guard lock(mu_);
  if (waiting_ >= most_) {
    ++refused_;
    return false;
  }
  ++waiting_;
  if (awaited) ++awaited_;
  return true;
}

void PasswordChecks::Queue(std::function<void()> job, bool awaited) {
  std::lock_guard lock(mu_);
  queue_.push_back({std::move(job), awaited});
  // A thread more while more jobs wait than threads are free, up to the slots.
  if (static_cast<int64_t>(queue_.size()) > idle_ && static_cast<int64_t>(threads_.size()) < slots_)
    threads_.emplace_back([this] { Work(); });
  ready_.notify_one();
}

void PasswordChecks::Work() {
  ownChecks = this;
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const auto due = [&] { return !queue_.empty() || stopping_; };
    if (!ready_.wait_for(lock, keepIdle_, due)) {
      // Nothing came for a while: the memory goes back until the next check.
      const std::function<void()> hook = onIdle_;
      lock.unlock();
      ReleasePasswordMemory();
      if (hook) hook();
      lock.lock();
      // No time limit now: the memory is already released, so the thread sleeps until a job or the
      // stop.
      ready_.wait(lock, due);
    }
    --idle_;
    // The wait ended with nothing queued, so this is the stop.
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++begun_;
    const std::function<void()> hook = onBegin_;
    lock.unlock();
    if (hook) hook();
    job.run();
    // What the job holds goes before it counts as done: a coroutine it told may be gone then.
    job.run = nullptr;
    lock.lock();
    --waiting_;
    if (job.awaited && --awaited_ == 0) settled_.notify_all();
  }
}

void PasswordChecks::Run(const std::function<void()>& job) {
  // Waiting here for another thread could hang, for example with one slot, whose only thread would
  // be this one.
  if (ownChecks == this) return job();
  if (!Reserve(false)) throw ServiceBusy("every password check is taken");
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  // Capturing job by reference holds because ran.get() below does not return before it ran. What
  // it throws travels through the promise, as Work catches nothing.
  Queue(
      [&job, done] {
        try {
          job();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      },
      false);
  ran.get();
}

void PasswordChecks::SettleAwaited() {
  std::unique_lock lock(mu_);
  settled_.wait(lock, [&] { return awaited_ == 0; });
}

int64_t PasswordChecks::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

int64_t PasswordChecks::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

int64_t PasswordChecks::Begun() const {
  std::lock_guard lock(mu_);
  return begun_;
}

void PasswordChecks::OnBegin(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onBegin_ = std::move(hook);
}

void PasswordChecks::OnIdle(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onIdle_ = std::move(hook);
}

// Lets AwaitPasswordCheck reach the private Reserve and Queue through the friend declaration.
struct AwaitedCheck {
  static bool Reserve(PasswordChecks& checks) { return checks.Reserve(true); }
  static void Queue(PasswordChecks& checks, std::function<void()> job) { checks.Queue(std::move(job), true); }
};

boost::asio::awaitable<bool> AwaitPasswordCheck(PasswordChecks& checks, const std::function<void()>& job) {
  namespace asio = boost::asio;
  if (!AwaitedCheck::Reserve(checks)) co_return false;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&checks, &job](auto handler) {
        // The job holds the coroutine until it ran, then hands it to its own executor.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // The shared pointer is there because std::function must be copyable and the handler can
        // only be moved.
        AwaitedCheck::Queue(checks, [job, held = std::move(held)]() mutable {
          job();
          // Calling the handler here instead would run the rest of the coroutine on the password
          // thread and keep its slot taken.
          const auto executor = asio::get_associated_executor(*held);
          asio::post(executor, [held = std::move(held)]() mutable { std::move (*held)(); });
        });
      },
      asio::use_awaitable);
  co_return true;
}

}  // namespace Pylonar::CloudService
