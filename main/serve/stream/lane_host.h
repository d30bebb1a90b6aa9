// The stream session's glue around one set of stream lanes: it reads the viewer's messages
// from the link (lane traffic is acknowledged and delivered in order, everything else goes to
// Incoming), sends plain messages through its drain thread, and paces the lanes on a thread
// of its own. Before the viewer's first lanes request every Send goes straight to the link.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/link/link.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/stream_lane.h"

namespace Pylonar::Companion {

// An unbounded blocking queue of JSON objects.
class JsonQueue {
 public:
  void Add(nlohmann::json j) { TryAdd(std::move(j), SIZE_MAX); }
  // False (nothing added) once completed or while `refuseAt` or more wait.
  bool TryAdd(nlohmann::json j, size_t refuseAt);
  size_t Size();
  // Waits; none once completed and empty.
  std::optional<nlohmann::json> Take();
  void Complete();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<nlohmann::json> q_;
  bool done_ = false;
};

class LaneHost {
 public:
  LaneHost(std::shared_ptr<Link::RawVideo> raw, Link::PylonarLink::ChannelPtr link, Link::LogSink log);
  ~LaneHost();

  void Send(int lane, const nlohmann::json& message, std::optional<std::string> key = std::nullopt);
  bool IsActive() const { return active_.load(); }
  // Starts the receive thread (after LastInputFn and StallFn are set).
  void StartReceive();
  void Dispose();

  JsonQueue Incoming;
  std::function<int64_t()> LastInputFn;
  std::function<void()> StallFn;
  uint32_t Epoch() const { return epoch_.load(); }

 private:
  void ReceiveLoop();
  void DrainLoop();
  void PacingLoop();
  void Reset();
  void Log(const std::string& line) const {
    if (log_) log_(line);
  }

  std::shared_ptr<Link::RawVideo> raw_;
  Link::PylonarLink::ChannelPtr link_;
  Link::LogSink log_;
  std::shared_ptr<Link::StreamLane> lanes_;
  JsonQueue outgoing_;
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::atomic<uint32_t> epoch_{0};
  std::atomic<bool> active_{false}, stopped_{false};
  std::thread receive_, drain_, pacing_;
  int64_t start_;
};

}  // namespace Pylonar::Companion
