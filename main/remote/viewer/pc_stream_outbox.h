// The messages the viewer sends the host: the link's send queue, and the lanes that carry the
// input and the video reports over the UDP path when the host offers them (acknowledged, in
// order, handed back to the link when unacknowledged too long). Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "main/serve/stream/lane_host.h"

namespace Pylonar::Link {
class RawVideoClient;
}

namespace Pylonar::Companion {

class ClientLane;

// The messages waiting for the send loop. Droppable ones (pointer and relative moves) are
// refused while DropAt or more wait; the others are always taken while the queue is open.
class OutgoingQueue {
 public:
  static constexpr size_t DropAt = 256;
  // False when dropped or the queue was completed.
  bool Add(nlohmann::json message, bool droppable) {
    return q_.TryAdd(std::move(message), droppable ? DropAt : SIZE_MAX);
  }
  // Waits; none once completed and empty.
  std::optional<nlohmann::json> Take() { return q_.Take(); }
  void Complete() { q_.Complete(); }
  size_t Size() { return q_.Size(); }

 private:
  JsonQueue q_;
};

class StreamOutbox {
 public:
  using Json = nlohmann::json;
  // Lanes are off when this variable holds "0".
  static constexpr const char* LanesVariable = "PYLONAR_STREAM_LANES";

  // `running`: whether messages are taken (the stream runs); `now`: the client's clock, which
  // the lanes' resends follow; `deliver`: a message the host sent on a lane.
  StreamOutbox(std::function<bool()> running, std::function<int64_t()> now, std::function<void(const Json&)> deliver);
  ~StreamOutbox();
  StreamOutbox(const StreamOutbox&) = delete;
  StreamOutbox& operator=(const StreamOutbox&) = delete;

  // Control message to the host; false when it was not sent (not running, dropped).
  bool Send(Json message, bool droppable = false);
  void RequestKeyFrame();
  // Straight onto the link's queue, past the lanes and whatever the state (the goodbye).
  void Queue(Json message);
  // The send loop's next message; none once completed and empty.
  std::optional<Json> Take();
  void Complete();

  // Asks the host for lanes over `raw` when the acceptance offers them and LanesVariable does
  // not turn them off.
  void OpenLanes(const Json& acceptance, std::shared_ptr<Link::RawVideoClient> raw);
  // A link message that is a lane's fallback: true when the lanes took it.
  bool TakeLaneFallback(const Json& m);
  // The host's answer to the lanes request.
  void OnLanesReply(const Json& m);
  // Lane messages not yet acknowledged (none without lanes).
  size_t LaneOutstanding() const;
  // Lane datagrams may be sent (the host answered the lanes request).
  bool LanesOpen() const;
  // The lanes' round trip; -1 unless they are open.
  int32_t LaneRttMs() const;
  void CloseLanes();

 private:
  std::function<bool()> running_;
  std::function<int64_t()> now_;
  std::function<void(const Json&)> deliver_;
  OutgoingQueue queue_;
  std::shared_ptr<ClientLane> lanes_;
};

}  // namespace Pylonar::Companion
