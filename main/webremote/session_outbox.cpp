/*
 * Frames JSON messages and passes them to the writer, straight from Send or as actions that the
 * send thread runs from a bounded queue. A sure put that meets a full queue becomes a retry record
 * with its own clock timer, kept in a list under a lock. End cancels these timers; Complete lets
 * the send thread drain the queue, and Join waits for it.
 */
#include "main/webremote/session_outbox.h"

#include "main/base/app.h"
#include "platform/json_fields.h"

namespace Pylonar::Web {

namespace {

void Log(const std::string& line) { Base::App::Log("web remote: " + line); }

}  // namespace

// Shared by the retry list and the timer's callback. Once `done` is set, later ticks do nothing
// and the next QueueSure that meets a full queue clears the entry.
struct SessionOutbox::SureRetry {
  std::mutex mu;
  Item item;
  std::string kind;
  int attempt = 0;
  bool done = false;
};

SessionOutbox::SessionOutbox(Writer write) : write_(std::move(write)) {}

SessionOutbox::~SessionOutbox() {
  for (auto& [retry, timer] : retries_) timer->Cancel();
  items_.Complete();
  if (thread_.joinable()) thread_.detach();
}

bool SessionOutbox::Send(const Json& message) {
  if (Gone()) return false;
  try {
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::vector<uint8_t> frame(text.size() + 1);
    frame[0] = JsonFrame;
    std::copy(text.begin(), text.end(), frame.begin() + 1);
    return write_(frame.data(), frame.size());
  } catch (const std::exception& e) {
    Log(std::string("a message was not sent: ") + e.what());
    return false;
  }
}

bool SessionOutbox::Put(Item item) { return items_.TryAdd(std::move(item)); }

SessionOutbox::Item SessionOutbox::MessageItem(Json message, std::function<void()> first) {
  Item item;
  // The action sits in the box's own queue, so a shared pointer here would keep the box alive in a
  // cycle.
  item.action = [weak = weak_from_this(), message = std::move(message), first = std::move(first)] {
    auto box = weak.lock();
    if (!box) return;
    if (first) first();
    box->Send(message);
  };
  item.timestamp = -2;
  return item;
}

bool SessionOutbox::Queue(const Json& message, std::function<void()> first) {
  return items_.TryAdd(MessageItem(message, std::move(first)));
}

void SessionOutbox::QueueSure(Json message, std::function<void()> first) {
  const std::string kind = Base::JsonFields::Text(message, "type");
  Item item = MessageItem(std::move(message), std::move(first));
  // Puts a copy, so that the item is still whole for the retry when the queue is full.
  if (items_.TryAdd(item)) return;
  auto retry = std::make_shared<SureRetry>();
  retry->item = std::move(item);
  retry->kind = kind;
  auto timer = Sys::GetClock().Schedule(SureStepMs, SureStepMs, [weak = weak_from_this(), retry] {
    std::lock_guard held(retry->mu);
    if (retry->done) return;
    auto box = weak.lock();
    if (!box || box->ended_.load()) {
      retry->done = true;
      Log("a message (" + retry->kind + ") was given up: the session ended");
      return;
    }
    if (box->items_.TryAdd(retry->item)) {
      retry->done = true;
      // Put 1 was the direct one and `attempt` counts failed ticks, so success on the first tick
      // is put 2.
      Log("a message (" + retry->kind + ") was queued at put " + std::to_string(retry->attempt + 2));
      return;
    }
    if (++retry->attempt >= SureTries) {
      retry->done = true;
      Log("a message (" + retry->kind + ") was given up after " + std::to_string(SureTries + 1) + " puts");
    }
  });
  // The clock's lock is never taken under the retries' lock (a due timer may hang up).
  std::vector<std::unique_ptr<Sys::Timer>> finished;
  {
    std::lock_guard lock(retriesMu_);
    for (auto it = retries_.begin(); it != retries_.end();) {
      bool done;
      {
        std::lock_guard held(it->first->mu);
        done = it->first->done;
      }
      if (done) {
        // Moved out, so that the timer is destroyed only after the lock is released.
        finished.push_back(std::move(it->second));
        it = retries_.erase(it);
      } else {
        ++it;
      }
    }
    // End sets the flag before it takes this lock, so either this test sees it or End finds the
    // timer in the list and cancels it.
    if (!ended_.load()) {
      retries_.emplace_back(retry, std::move(timer));
      return;
    }
  }
  timer->Cancel();
}

void SessionOutbox::Start(std::function<bool(const Item&)> frame) {
  // The thread holds the box, so the box lives at least until the loop ends.
  thread_ = std::thread([self = shared_from_this(), frame = std::move(frame)] {
    while (auto item = self->items_.Take()) {
      if (item->action)
        item->action();
      else if (!frame(*item))
        break;
    }
  });
}

void SessionOutbox::End() {
  ended_ = true;
  std::lock_guard lock(retriesMu_);
  for (auto& [retry, timer] : retries_) timer->Cancel();
}

void SessionOutbox::Complete() { items_.Complete(); }

void SessionOutbox::Join() {
  if (!thread_.joinable()) return;
  if (OnSendThread())
    thread_.detach();
  else
    thread_.join();
}

}  // namespace Pylonar::Web
