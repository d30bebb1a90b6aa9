// One live video stream: a picture source and its colour conversion (SessionCapture), one
// encoder with its encode thread (SessionEncoder), the frames it encodes and delivers
// (SessionFrames), the requests of other threads (SessionRequests), where it stands
// (SessionStatus), the capture loop's pacing and rest (SessionPace) and its figures, held
// together by the session thread. Callers reach the parts directly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "stream/capture_source.h"
#include "stream/delivery_stats.h"
#include "stream/pacing.h"
#include "stream/session_capture.h"
#include "stream/session_encoder.h"
#include "stream/session_frames.h"
#include "stream/session_pace.h"
#include "stream/session_requests.h"
#include "stream/session_settings.h"
#include "stream/session_status.h"
#include "stream/stream_flags.h"

namespace Pylonar::Stream {

struct StartParams {
  int32_t target = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 60;
  int32_t bitRate = 20000;
  int32_t codec = 0;
  uint32_t flags = 0;
  FrameFn callback = nullptr;
  void* user = nullptr;
};

// Time limits of start and stop.
inline constexpr int64_t StartWaitMs = 10'000;
inline constexpr int64_t StopWaitMs = 1'500;
// After the waits above, how long the caller is held at most before the thread is left to end
// on its own (it then never calls back again).
inline constexpr int64_t AbandonWaitMs = 3'000;

class StreamSession final {
 public:
  // Starts a session; `source` replaces the source chosen from the target and flags (tests,
  // embedding). Null on failure with the message in `error`.
  static StreamSession* Start(const StartParams& params, std::unique_ptr<CaptureSource> source, char* error,
                              int32_t errorLength);
  static void Stop(StreamSession* s);
  // The session behind a pointer Start handed out, while its owner has not stopped it; null for
  // a stopped session or a pointer Start never returned. The reference keeps the session whole
  // for the call it serves even when Stop runs meanwhile.
  static std::shared_ptr<StreamSession> Held(const StreamSession* s);

  ~StreamSession();

  // ---- the parts
  SessionSettings& Settings() { return settings_; }
  SessionRequests& Requests() { return requests_; }
  // (Not `Status`: the X11 headers take that name for a macro.)
  SessionStatus& Condition() { return status_; }
  SessionCapture& Capturing() { return capture_; }
  SessionEncoder& Encoding() { return encoder_; }
  SessionFrames& Frames() { return frames_; }
  // The encode and host latencies, the packets out and the changes the deliveries noted.
  DeliveryStats& Stats() { return stats_; }
  StageTimes& Stages() { return stages_; }
  Pacer& Pacing() { return pacer_; }

  // ---- read-outs of more than one part
  // 1 while HDR is used; the text says why it is not (when asked for).
  int32_t IsHdr(char* text, int32_t length);
  // The diagnostic line; its full length.
  int32_t Diag(char* text, int32_t length);

 private:
  StreamSession(const StartParams& params, std::unique_ptr<CaptureSource> source);
  // Stop's work: ends the thread and lets the caller's reference go.
  static void End(StreamSession* s);
  void ThreadMain();
  bool StartUp();
  // The encoder and the frames after it.
  Code SetupEncoder();
  void Loop();
  bool Rebuild();
  void ThreadEnd();

  // The parts; each reaches the ones before it.
  SessionSettings settings_;
  SessionRequests requests_{settings_};
  SessionStatus status_;
  DeliveryStats stats_;
  StageTimes stages_;
  Pacer pacer_;
  SessionCapture capture_;
  SessionEncoder encoder_;
  SessionFrames frames_;
  SessionPace pace_{{settings_, requests_, status_, capture_, encoder_, frames_}};

  // Lifetime.
  std::shared_ptr<StreamSession> keep_;  // the caller's reference, dropped by Stop
  std::thread thread_;
  std::mutex lifeMutex_;
  std::condition_variable lifeCv_;
  bool startSignalled_ = false;
  bool started_ = false;
  bool threadDone_ = false;
  bool inLive_ = false;
};

// The sessions whose start-up succeeded and whose thread still runs.
bool IsLive(const StreamSession* s);
size_t LiveCount();

}  // namespace Pylonar::Stream
