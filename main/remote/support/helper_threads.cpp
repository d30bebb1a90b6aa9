/*
 * Keeps the worker threads in one list until a join takes the whole list, and lets a disposing
 * caller wake an ending's pause early.
 */
#include "main/remote/support/helper_threads.h"

#include <chrono>
#include <utility>

namespace Pylonar::Companion {

void HelperThreads::Add(std::thread worker) {
  std::lock_guard lock(workersLock_);
  workers_.push_back(std::move(worker));
}

void HelperThreads::JoinAll() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(workersLock_);
    // The list is emptied under the lock but joined outside it, so a worker that calls Add
    // meanwhile cannot deadlock with the join.
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else if (worker.joinable()) worker.join();
  }
}

void HelperThreads::JoinDisposing() {
  {
    std::lock_guard lock(disposeLock_);
    disposing_ = true;
  }
  disposeCv_.notify_all();
  JoinAll();
  std::lock_guard lock(disposeLock_);
  disposing_ = false;
}

void HelperThreads::EndPause() {
  std::unique_lock lock(disposeLock_);
  disposeCv_.wait_for(lock, std::chrono::milliseconds(EndDisposeMs), [&] { return disposing_; });
}

}  // namespace Pylonar::Companion
