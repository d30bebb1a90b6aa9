// The frames of a stream session: what each frame asks of the encoder (a key frame, a sharper
// key frame after resting, a long-term reference marked or used, an invalidation answered),
// its timestamp and submission, and the delivery of each packet to the caller with the frame's
// flags and the encode and host latencies it measures. Runs on the session thread; packets of
// a software encoder are delivered on the encode thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "stream/delivery_stats.h"
#include "stream/pacing.h"
#include "stream/ref_invalidation.h"
#include "stream/session_capture.h"
#include "stream/session_encoder.h"
#include "stream/session_requests.h"
#include "stream/session_settings.h"

namespace Pylonar::Stream {

class SessionFrames {
 public:
  struct Neighbours {
    // The frame rate, the flags and the packet callback.
    SessionSettings& settings;
    // The key-frame and recovery requests each frame takes.
    SessionRequests& requests;
    SessionEncoder& encoder;
    // When the current picture left the conversion.
    SessionCapture& capture;
    // The figures each frame and packet adds to.
    DeliveryStats& stats;
    StageTimes& stages;
    Pacer& pacer;
    // After each submission (the side encoder is signalled); none: nothing is done.
    std::function<void()> submitted;
  };

  explicit SessionFrames(Neighbours n) : n_(std::move(n)) {}
  SessionFrames(const SessionFrames&) = delete;
  SessionFrames& operator=(const SessionFrames&) = delete;

  // After each encoder set-up: the long-term marks, the invalidation history and the frames in
  // flight start again.
  void Reset();
  // Encodes the capture's newest picture as the next frame (once the encode thread finished
  // the one before). Throws when that one threw.
  void Encode();
  // The next rest's key frame is encoded sharper (idle sharpening).
  void AskSharpKey() { qualityKeyPending_ = true; }
  // The caller left: no packet reaches the callback any more.
  void Abandon() { abandoned_.store(true); }
  // Read-and-reset of the invalidations handled, too old, failed, and the deepest (4 values).
  void RfiStats(int32_t* values, int32_t count);

 private:
  struct RingEntry {
    int64_t timestamp = -1;
    int64_t submit = 0;
    int64_t capture = 0;
    int32_t flags = 0;
  };
  void Deliver(const EncodedPacket& p);

  Neighbours n_;
  int32_t ltrCounter_ = 0;
  int32_t ltrSpan_ = 0;
  int32_t ltrSlot_ = 0;
  bool qualityKeyPending_ = false;
  bool qualityKeyInForce_ = false;
  int64_t timestamp_ = 0;
  InvalidationHistory rfi_;
  // The frames submitted and not delivered yet, found again by their timestamp.
  RingEntry ring_[16];
  int ringNext_ = 0;
  std::atomic<bool> abandoned_{false};
};

}  // namespace Pylonar::Stream
