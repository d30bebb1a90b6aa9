// The one bound on the password checks and hashes: the threads they run on, as many as the
// memory setting holds at the cost's memory each, and the jobs that may wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::CloudService {

// Thrown where a request cannot be served now (the password checks' queue is full): answered
// 503 with Retry-After.
struct ServiceBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The memory one check of the cost takes, in MiB (the smallest counts as one).
int64_t PasswordCostMb(const std::string& cost);

// Each Argon2id check or hash takes the cost's memory while it runs, so they all run on the
// threads here: `Slots()` of them, `memoryMb` / the cost's memory (at least one), made as jobs
// come. `QueuePerSlot` more jobs per thread may wait for one; a job past those is refused at
// once. The server's requests wait for their check without holding a thread of theirs
// (AwaitPasswordCheck, password_checks_await.h); any other caller (the command line's new
// account, a test's request) waits on its own thread (Run). A thread keeps its check's memory
// (password_hash.h) until it has had nothing to do for `keepIdle`.
class PasswordChecks {
 public:
  static constexpr int64_t QueuePerSlot = 8;

  PasswordChecks(int64_t memoryMb, const std::string& cost,
                 std::chrono::milliseconds keepIdle = std::chrono::seconds(30));
  // Runs the jobs still queued, then ends the threads.
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  int64_t Slots() const { return slots_; }
  // Runs `job` on a password thread and waits for it, throwing what it threw; ServiceBusy at
  // once when the queue is full. On a password thread already, `job` runs there: the job it is
  // part of holds that thread's memory.
  void Run(const std::function<void()>& job);
  // Waits until every job queued through AwaitPasswordCheck has run and told its coroutine:
  // what a server that stops waits for before its executor goes.
  void SettleAwaited();

  // Jobs queued or running, jobs refused for a full queue, jobs begun so far.
  int64_t Waiting() const;
  int64_t Refused() const;
  int64_t Begun() const;
  // For tests: called on the password thread as each job begins, before it runs; and once a
  // thread that had nothing to do gave its memory back.
  void OnBegin(std::function<void()> hook);
  void OnIdle(std::function<void()> hook);

 private:
  // A place in the queue, counted from now on; false (refused) when the queue is full.
  // `awaited`: a coroutine is told once its job ran (SettleAwaited).
  bool Reserve(bool awaited);
  // Queues the job of a place Reserve gave; `job` must not throw.
  void Queue(std::function<void()> job, bool awaited);
  void Work();
  friend struct AwaitedCheck;

  struct Job {
    std::function<void()> run;
    bool awaited = false;
  };
  const int64_t slots_, most_;
  const std::chrono::milliseconds keepIdle_;
  mutable std::mutex mu_;
  std::condition_variable ready_, settled_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  int64_t idle_ = 0, waiting_ = 0, awaited_ = 0, refused_ = 0, begun_ = 0;
  bool stopping_ = false;
  std::function<void()> onBegin_, onIdle_;
};

}  // namespace Pylonar::CloudService
