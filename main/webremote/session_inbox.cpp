/*
 * Runs browser messages one at a time on an input thread and limits how often losses are logged.
 * Start begins the thread, Complete or the session's end stops it, and Join waits through a
 * future, which unlike a thread join can time out.
 */
#include "main/webremote/session_inbox.h"

#include <chrono>

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::Web {

// Starting 100 s in the past lets the very first loss through the 10 s limit.
SessionInbox::SessionInbox() : lastLost_(Sys::TickMs() - 100'000) { finished_ = done_.get_future().share(); }

SessionInbox::~SessionInbox() {
  queue_.Complete();
  if (thread_.joinable()) thread_.detach();
}

void SessionInbox::Start(std::function<void(const Json&)> execute, std::function<bool()> ended) {
  thread_ = std::thread([this, execute = std::move(execute), ended = std::move(ended)] {
    while (auto message = queue_.Take()) {
      if (ended()) break;
      execute(*message);
    }
    done_.set_value();
  });
}

void SessionInbox::Join(int64_t ms) {
  if (!thread_.joinable()) return;
  // The thread cannot wait for itself, so this test comes before the wait.
  if (thread_.get_id() == std::this_thread::get_id() ||
      finished_.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready)
    thread_.detach();
  else
    thread_.join();
}

bool SessionInbox::FirstRefusal(const std::string& reason) {
  std::lock_guard lock(refusedMu_);
  return refused_.insert(reason).second;
}

void SessionInbox::Lost(const std::string& type, const std::string& what) {
  const int64_t now = Sys::TickMs();
  if (now - lastLost_.load() < LostLogEveryMs) return;
  lastLost_ = now;
  Base::App::Log("web remote: a message (" + type + ") was lost: " + what);
}

}  // namespace Pylonar::Web
