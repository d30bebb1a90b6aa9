// What a browser session takes from its browser for the input thread: the input queue (512;
// a full queue drops), which the input thread executes in order, and the record of what was
// not taken: a refusal is logged once per reason, a message lost on its way at most every 10 s.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/bounded_queue.h"

namespace Pylonar::Web {

class SessionInbox {
 public:
  using Json = nlohmann::json;

  static constexpr size_t Capacity = 512;
  static constexpr int64_t LostLogEveryMs = 10'000;

  SessionInbox();
  ~SessionInbox();
  SessionInbox(const SessionInbox&) = delete;
  SessionInbox& operator=(const SessionInbox&) = delete;

  // False when the queue is full or completed.
  bool Put(Json message) { return queue_.TryAdd(std::move(message)); }
  // What waits, without waiting (a session fed by hand).
  std::optional<Json> TryTake() { return queue_.TryTake(); }
  // The input thread: `execute` runs each message until the queue is completed or `ended`.
  void Start(std::function<void(const Json&)> execute, std::function<bool()> ended);
  void Complete() { queue_.Complete(); }
  // Waits up to `ms` for the input thread; leaves it when it does not end in time, or when
  // called on it.
  void Join(int64_t ms);

  // True the first time `reason` is refused.
  bool FirstRefusal(const std::string& reason);
  // A message (of kind `type`) was lost on its way in.
  void Lost(const std::string& type, const std::string& what);

 private:
  Sys::BoundedQueue<Json> queue_{Capacity};
  std::thread thread_;
  std::promise<void> done_;
  std::shared_future<void> finished_;
  std::mutex refusedMu_;
  std::set<std::string> refused_;
  std::atomic<int64_t> lastLost_;
};

}  // namespace Pylonar::Web
