// The capture loop's side of pacing in a stream session: taking the next picture (with a
// pending frame rate), resting on a still screen (a key frame after a quiet spell, a wait
// for a change in still mode or with intra refresh), and what the pacing step asks of the
// session. Runs on the session thread.
#pragma once

#include <cstdint>

#include "stream/pacing.h"
#include "stream/session_capture.h"
#include "stream/session_encoder.h"
#include "stream/session_frames.h"
#include "stream/session_requests.h"
#include "stream/session_settings.h"
#include "stream/session_status.h"

namespace Pylonar::Stream {

class SessionPace final : public PaceHost {
 public:
  struct Neighbours {
    SessionSettings& settings;
    SessionRequests& requests;
    // Told when the loop rests.
    SessionStatus& status;
    SessionCapture& capture;
    // The intra refresh period and the hardware slot in use.
    SessionEncoder& encoder;
    // Asked for a sharper key frame after resting.
    SessionFrames& frames;
  };

  explicit SessionPace(Neighbours n) : n_(n) {}

  // Takes the next picture, waiting up to `timeoutMs` (-1: one frame), and rests when none
  // came for long enough.
  void NextPicture(int32_t timeoutMs);

  // ---- PaceHost
  int32_t FrameRate() override { return n_.settings.fps.load(); }
  bool WaitBreak() override { return n_.requests.WaitBreak(); }
  bool RecoveryPending() override { return n_.requests.RecoveryPending(); }
  bool AnyRequestPending() override { return n_.requests.AnyPending(); }
  int64_t LastRecoveryRequest() override { return n_.requests.LastRecovery(); }
  bool SlowRepeatsAllowed() override;
  bool PollingSource() override { return n_.capture.Polling(); }
  bool PollPicture(int32_t ms) override { return n_.capture.Acquire(ms); }
  void OnEarlyPicture() override;

 private:
  // Takes a pending frame rate, then waits up to `timeoutMs` (-1: one frame) for a picture;
  // when one came, the still and empty counters restart and resting ends.
  bool TakeFreshPicture(int32_t timeoutMs = -1);
  void WaitForChange(bool endOnSize);

  Neighbours n_;
  // Pictures that did not come (in still mode and otherwise), whether the loop rests, and when
  // resting last asked for a key frame.
  int32_t stillCount_ = 0;
  int32_t emptyCount_ = 0;
  bool resting_ = true;
  int64_t lastRestKeyTick_ = 0;
};

}  // namespace Pylonar::Stream
