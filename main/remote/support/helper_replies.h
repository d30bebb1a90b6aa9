// The host's answers to the helper's numbered questions (a file's offer, its end): one waiter
// per id. An answer, a time-out, the session's end or a later session wakes it; only an answer
// gives it a reply.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class HelperReplies {
 public:
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    uint32_t generation = 0;  // the session it waits in: a later one ends the wait
    std::optional<nlohmann::json> reply;
  };

  // `generation` is the helper's session counter, read while a waiter waits.
  explicit HelperReplies(const std::atomic<uint32_t>& generation) : generation_(generation) {}

  // A waiter for `id` in session `generation`; registered before the question goes out, so an
  // answer that comes at once is not missed.
  std::shared_ptr<Waiter> Register(uint32_t id, uint32_t generation);
  // Calls `send`, then waits for the answer (`timeoutMs` < 0: no time-out).
  std::optional<nlohmann::json> WaitOn(const std::shared_ptr<Waiter>& waiter, uint32_t id, int64_t timeoutMs,
                                       const std::function<void()>& send);
  // An answer from the host: wakes its id's waiter with it.
  void OnReply(const nlohmann::json& message);
  // The session ended: every waiter wakes without an answer.
  void CompleteAll();

 private:
  const std::atomic<uint32_t>& generation_;
  std::mutex m_;
  std::map<uint32_t, std::shared_ptr<Waiter>> waiters_;
};

}  // namespace Pylonar::Companion
