// The measures of a running stream and its tick: what arrives (bytes, the last receive), the
// pictures and kilobits a second, the round trip; every TickMs a status report to the host (and
// a ping over open lanes every other tick), and the end of a stream the host stays silent on
// for more than NoDataMs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/remote/viewer/pc_stream_hooks.h"
#include "main/remote/viewer/pc_stream_outbox.h"
#include "main/remote/viewer/pc_stream_attempt.h"

namespace Pylonar::Companion {

class StreamMeter {
 public:
  static constexpr int64_t NoDataMs = 10000;
  static constexpr int64_t TickMs = 500;
  // The video paths' numbers for the status report (with the kilobits a second measured here).
  using VideoStats = std::function<void(nlohmann::json&, int32_t kbps)>;

  // `pictures`: the decoder's count so far; `lost`: ends the stream as broken with a reason.
  StreamMeter(const PcStreamHooks& hooks, const StreamAttempt& status, StreamOutbox& outbox, VideoStats videoStats,
              std::function<int64_t()> pictures, std::function<void(const std::string&)> lost);
  ~StreamMeter();
  StreamMeter(const StreamMeter&) = delete;
  StreamMeter& operator=(const StreamMeter&) = delete;

  // The stream runs: measuring starts now.
  void Begin();
  // Something came from the host (a link frame, a datagram frame, a lane message).
  void Received();
  void Count(int64_t bytes) { bytesIn_ += bytes; }
  void SetRtt(int32_t ms) { rtt_ = ms; }
  int32_t Fps() const { return fps_.load(); }
  int32_t Kbps() const { return kbps_.load(); }
  int32_t RttMs() const { return rtt_.load(); }

  // One pass of the tick loop.
  void Tick();
  // The tick loop on a thread of its own, while the stream runs.
  void StartLoop();
  void Join();

 private:
  const PcStreamHooks& hooks_;
  const StreamAttempt& attempt_;
  StreamOutbox& outbox_;
  VideoStats videoStats_;
  std::function<int64_t()> pictures_;
  std::function<void(const std::string&)> lost_;
  std::atomic<int32_t> fps_{0}, kbps_{0}, rtt_{-1};
  std::atomic<int64_t> lastReceive_{0}, bytesIn_{0};
  int64_t lastStatsAt_ = 0, lastPictures_ = 0;
  int ticks_ = 0;
  std::thread loop_;
};

}  // namespace Pylonar::Companion
