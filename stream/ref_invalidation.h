// Reference-frame invalidation: the history of recent frames and the step that answers a
// viewer's loss report before the next frame, either with a recovery frame predicted from
// older references or with a key frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

namespace Pylonar::Stream {

class InvalidationHistory {
 public:
  static constexpr int History = 32;
  enum class Result { None, Recovery, KeyFrame };

  // Clears the history (encoder set-up); `kept` is the depth the encoder keeps (0 = off).
  void Reset(int32_t kept);
  int32_t Kept() const { return kept_; }
  // After each successful frame (timestamp in 100 ns units).
  void AddFrame(int64_t timestamp, bool key);
  // Before a frame: `requestUs` is the lost frame's timestamp in microseconds (-1 = none).
  Result Step(int64_t requestUs, bool frameIsKey, const std::function<bool(int64_t timestamp)>& invalidate);
  // Read-and-reset of handled, too old, failed, deepest.
  void Read(int32_t values[4]);

 private:
  struct Entry {
    int64_t timestamp;
    bool invalidated;
  };
  std::deque<Entry> history_;
  int64_t lastKeyUs_ = -1;
  int32_t kept_ = 0;
  std::atomic<int32_t> handled_{0}, tooOld_{0}, failed_{0}, deepest_{0};
};

}  // namespace Pylonar::Stream
