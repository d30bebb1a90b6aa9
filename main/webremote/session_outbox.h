// What a browser session sends to its browser on the control channel: JSON messages framed
// behind 0x02, written at once or through the output queue, which one send thread drains in
// order (the messages, the deferred actions and the video frames the desk writes). A put into
// the queue never waits; a sure put tries again on the clock until it is taken or gives up.
// Once the session's own browser is gone (its friends carry the session on), nothing more is
// written to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bounded_queue.h"
#include "platform/clock.h"

namespace Pylonar::Web {

class SessionOutbox : public std::enable_shared_from_this<SessionOutbox> {
 public:
  using Json = nlohmann::json;
  using Writer = std::function<bool(const uint8_t*, size_t)>;

  static constexpr size_t Capacity = 48;
  static constexpr int SureTries = 30;
  static constexpr int64_t SureStepMs = 100;
  static constexpr uint8_t JsonFrame = 0x02;

  // One item of the output queue: a deferred send, or one encoded video frame.
  struct Item {
    std::vector<uint8_t> payload;
    std::function<void()> action;
    int64_t timestamp = 0;
    bool key = false;
    int32_t flags = 0;  // the encoder's packet flags (references, passed on)
  };

  // `write` puts one whole message on the control channel.
  explicit SessionOutbox(Writer write);
  ~SessionOutbox();
  SessionOutbox(const SessionOutbox&) = delete;
  SessionOutbox& operator=(const SessionOutbox&) = delete;

  // A JSON message written at once; false when it was not (the browser is gone, the channel
  // refused it).
  bool Send(const Json& message);
  // An item for the send thread; false when the queue holds 48 items or is completed.
  bool Put(Item item);
  // A message through the queue, behind everything put before it; `first` runs on the send
  // thread just before the message goes.
  bool Queue(const Json& message, std::function<void()> first = {});
  // Queue, and when the queue is full, again every 100 ms up to 30 times on the clock (31
  // puts); the put that took it, or that it gave up, is logged.
  void QueueSure(Json message, std::function<void()> first = {});

  // The send thread: each item's action runs, any other item goes to `frame` (false ends the
  // thread: the channel refused a send).
  void Start(std::function<bool(const Item&)> frame);
  // The session ends: no sure put tries again.
  void End();
  // No more puts; the send thread ends once it has sent what waits.
  void Complete();
  // Waits for the send thread (leaves it when called on it).
  void Join();
  bool OnSendThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  // The session's own browser has left: nothing more goes to it.
  void MarkGone() { gone_ = true; }
  bool Gone() const { return gone_.load(); }

 private:
  struct SureRetry;
  Item MessageItem(Json message, std::function<void()> first);

  const Writer write_;
  Sys::BoundedQueue<Item> items_{Capacity};
  std::thread thread_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> ended_{false};
  std::mutex retriesMu_;
  std::vector<std::pair<std::shared_ptr<SureRetry>, std::unique_ptr<Sys::Timer>>> retries_;
};

}  // namespace Pylonar::Web
