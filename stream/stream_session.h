// One live video stream: a picture source, its colour conversion, one encoder, the session
// thread that paces, captures and converts, and the encode thread on which a software encoder
// encodes each picture and hands its access unit to the callback (a hardware encoder does both
// on the session thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/capture_source.h"
#include "stream/colour_convert.h"
#include "stream/delivery_stats.h"
#include "stream/encode_worker.h"
#include "stream/encoder_config.h"
#include "stream/pacing.h"
#include "stream/ref_invalidation.h"
#include "stream/stream_flags.h"
#include "stream/video_encoder.h"

namespace Pylonar::Stream {

using FrameFn = void (*)(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t timestamp);
using PointerFn = void (*)(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                           int32_t height, int32_t hotX, int32_t hotY);

enum class SessionState : int32_t { SettingUp = 0, WaitingFirst = 1, Running = 2, WaitingEncoder = 3, Reopening = 4, Ended = 5 };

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

// The output size from a requested size and the capture size.
void ComputeOutputSize(int32_t reqW, int32_t reqH, int32_t capW, int32_t capH, bool allMonitors, Codec codec,
                       int32_t& outW, int32_t& outH);

// Copies `text` into a caller buffer, cut to fit and always NUL-terminated.
void CopyText(const std::string& text, char* buffer, int32_t length);
// "%s (0x%08lX)".
std::string ErrorText(const char* what, Code code);

// Time limits of start and stop.
inline constexpr int64_t StartWaitMs = 10'000;
inline constexpr int64_t StopWaitMs = 1'500;
// After the waits above, how long the caller is held at most before the thread is left to end
// on its own (it then never calls back again).
inline constexpr int64_t AbandonWaitMs = 3'000;

class StreamSession final : public PaceHost {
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

  ~StreamSession() override;

  // ---- requests from any thread ----
  void RequestKeyFrame();
  void RequestBitRate(int32_t kbps);
  void RequestFrameRate(int32_t fps);
  void RequestResize(int32_t w, int32_t h);
  void RequestPreset(uint32_t bits);
  void RequestLtrUse(int32_t index);
  int32_t RequestInvalidation(int64_t timestampUs);
  int32_t RequestWindow(uint64_t window);
  void Push(const uint8_t* bgra, int32_t w, int32_t h);
  void SetPointerFn(PointerFn fn) { pointerFn_.store(fn); }

  // ---- read-outs ----
  int32_t Width() const { return outW_.load(); }
  int32_t Height() const { return outH_.load(); }
  Rect MonitorRect() const;
  Rect ViewRect();
  int32_t Capture() const { return static_cast<int32_t>(kind_.load()); }
  int32_t CaptureWidth() const { return captureW_.load(); }
  int32_t CaptureHeight() const { return captureH_.load(); }
  bool Stopping() const { return stop_.load(); }
  int32_t WindowState(int32_t* ageMs) const;
  int32_t Drawing() const { return drawing_.load(); }
  int32_t Changed();
  int32_t Rested() { return rested_.exchange(0); }
  int32_t HardwareEncoder() const { return hardware_.load() ? 1 : 0; }
  int32_t IsHevc() const { return codec_ == Codec::Hevc ? 1 : 0; }
  int32_t Is444() const { return use444_.load() ? 1 : 0; }
  int32_t IsHdr(char* text, int32_t length);
  int32_t Refresh(char* text, int32_t length);
  int32_t CodecReport(char* text, int32_t length);
  int32_t Diag(char* text, int32_t length);
  // The encode and host latencies, the packets out and the changes the deliveries noted.
  DeliveryStats& Stats() { return stats_; }
  int32_t Stages(int32_t* averages, int32_t* maxima, int32_t count) { return stages_.Read(averages, maxima, count); }
  int32_t Pace(int32_t* values, int32_t count) { return pacer_.ReadPace(values, count); }
  int64_t Held() const { return pacer_.HeldTotal(); }
  int32_t Ltr() const { return ltrAvailable_.load() ? 1 : 0; }
  int32_t RfiOn() const { return rfiDepth_.load(); }
  void RfiStats(int32_t* values, int32_t count);

  // State and texts (tests, diagnostics).
  SessionState State() const { return static_cast<SessionState>(state_.load()); }
  std::string ErrorTextNow();
  std::string EncoderName();
  int32_t FrameRateNow() const { return fps_.load(); }
  int32_t BitRateNow() const { return bitRate_.load(); }
  uint32_t Flags() const { return flags_.load(); }
  EncoderConfig LastConfig();
  int32_t QpCeilingNow() const { return qpCeiling_.load(); }
  int32_t IntraRefreshNow() const { return refreshPeriod_.load(); }
  int32_t FailureStreaks() const { return streaks_.load(); }
  bool FailedWhileStreaming() const { return failedWhileStreaming_.load(); }
  int32_t EncoderOpens() const { return encoderOpens_.load(); }

  // ---- PaceHost ----
  int32_t FrameRate() override { return fps_.load(); }
  bool WaitBreak() override;
  bool RecoveryPending() override;
  bool AnyRequestPending() override;
  int64_t LastRecoveryRequest() override { return lastRecovery_.load(); }
  bool SlowRepeatsAllowed() override;
  bool PollingSource() override;
  bool PollPicture(int32_t ms) override;
  void OnEarlyPicture() override;

 private:
  // Stop's work: ends the thread and lets the caller's reference go.
  static void End(StreamSession* s);
  StreamSession() = default;
  void ThreadMain();
  bool StartUp();
  Code SetupCapture();
  Code SetupConversion();
  Code SetupEncoder();
  Code ChooseEncoder();
  void TeardownEncoder();
  void Loop();
  bool Rebuild();
  bool Acquire(int32_t timeoutMs);
  // Takes a pending frame rate, then waits up to `timeoutMs` (-1: one frame) for a picture;
  // when one came, the still and empty counters restart and resting ends.
  bool TakeFreshPicture(int32_t timeoutMs = -1);
  void NextPicture(int32_t timeoutMs);
  void WaitForChange(bool endOnSize);
  void OnWindowState(int32_t state);
  void EncodeFrame();
  // The software encoders run on a thread of their own, one picture behind the session
  // thread: while one picture is encoded, the next is taken and converted into the other
  // conversion. The newest picture and its controls go to the encode thread (started on
  // first use).
  struct RingEntry;
  void EncodeLater(const FrameControl& ctl, RingEntry& slot);
  // Waits until the encode thread has finished its picture (at once without one); after that
  // the encoder, the ring and the invalidation history are the session thread's again. False
  // when that encode threw.
  bool WaitEncoded();
  void ReconfigureRate(int32_t qp);
  void Deliver(const EncodedPacket& pkt);
  ConfigInput MakeConfigInput();
  void ThreadEnd();
  void SetError(const std::string& text);

  // Parameters.
  int32_t target_ = 0;
  int32_t reqW_ = 0, reqH_ = 0;
  Codec codec_ = Codec::H264;
  std::atomic<uint32_t> flags_{0};
  std::atomic<int32_t> fps_{60};
  std::atomic<int32_t> bitRate_{20000};
  FrameFn callback_ = nullptr;
  void* user_ = nullptr;
  std::atomic<PointerFn> pointerFn_{nullptr};

  // Requests.
  std::atomic<bool> stop_{false};
  std::atomic<bool> keyRequest_{true};
  std::atomic<int32_t> pendingBitRate_{0};
  std::atomic<int64_t> pendingSize_{0};  // (w << 32) | h, 0 = none
  std::atomic<int32_t> pendingFps_{0};
  std::atomic<int32_t> ltrUse_{-1};
  std::atomic<int64_t> rfiRequest_{-1};
  std::atomic<int64_t> lastRecovery_{0};
  std::atomic<uint64_t> pendingWindow_{0};
  std::atomic<bool> windowChange_{false};

  // State.
  std::atomic<int32_t> state_{0};
  std::mutex textMutex_;
  std::string error_;
  std::string hdrText_;
  std::string encoderName_;
  std::string codecReport_;
  int64_t startTick_ = 0;
  std::atomic<int64_t> firstPicture_{0};
  std::atomic<CaptureKind> kind_{CaptureKind::Duplication};
  Rect monitor_;
  std::mutex viewMutex_;
  Rect view_;
  std::atomic<int32_t> captureW_{0}, captureH_{0};
  std::atomic<int32_t> outW_{0}, outH_{0};
  std::atomic<int32_t> windowState_{0};
  std::atomic<int64_t> windowTick_{0};
  std::atomic<bool> hdr_{false};
  bool want444_ = false;
  std::atomic<bool> use444_{false};
  std::atomic<bool> hardware_{false};
  std::atomic<int32_t> refreshPeriod_{0};
  std::atomic<bool> ltrAvailable_{false};
  std::atomic<int32_t> rfiDepth_{0};
  std::atomic<int32_t> drawing_{1};
  std::atomic<int32_t> rested_{0};
  bool resting_ = true;
  bool allMonitors_ = false;
  float sdrWhite_ = DefaultSdrWhite;

  // Statistics.
  DeliveryStats stats_;
  StageTimes stages_;
  Pacer pacer_;
  InvalidationHistory rfi_;

  // Thread-owned objects. The source is also reached by Push from the caller's threads, under
  // the source mutex, until the thread ends.
  std::mutex sourceMutex_;
  std::unique_ptr<CaptureSource> source_;
  // Two conversions, so that one picture can be converted while the encode thread reads the
  // other: `latest_` holds the newest picture (encoded, or repeated when none came), new ones
  // go into the one not handed to the encode thread last (`inFlight_`).
  Converter converters_[2];
  int latest_ = 0;
  int inFlight_ = 0;
  // Both conversions: set-up, teardown and going back from 4:4:4.
  Code SetupConverters(int32_t capW, int32_t capH, int32_t outW, int32_t outH);
  void TeardownConverters();
  void Drop444Converters();
  std::mutex encoderMutex_;
  std::unique_ptr<VideoEncoder> encoder_;
  int slot_ = -1;  // 0 NVENC, 1 AMF, -1 software
  std::atomic<int32_t> qpCeiling_{0};
  std::atomic<int32_t> encoderOpens_{0};
  EncoderConfig lastConfig_;
  std::mutex configMutex_;
  int32_t consecutiveFailures_ = 0;
  std::atomic<int32_t> streaks_{0};
  int64_t lastStreakTick_ = 0;
  int32_t refusals_ = 0;
  int64_t lastReconfigureTick_ = 0;
  std::atomic<bool> failedWhileStreaming_{false};
  bool simulatedFailure_ = false;
  std::string optionText_;
  int64_t lastDevCheck_ = 0;
  int32_t rfiWanted_ = 0;
  int32_t ltrCounter_ = 0;
  int32_t ltrSpan_ = 0;
  int32_t ltrSlot_ = 0;
  bool qualityKeyPending_ = false;
  bool qualityKeyInForce_ = false;
  int64_t timestamp_ = 0;
  int64_t lastRestKeyTick_ = 0;
  int32_t stillCount_ = 0;
  int32_t emptyCount_ = 0;
  std::atomic<bool> havePicture_{false};
  int64_t captureTime_ = 0;       // counter time the current picture left the conversion
  int64_t prevCaptureTime_ = 0;   // of the previous frame
  bool fatal_ = false;
  struct RingEntry {
    int64_t timestamp = -1;
    int64_t submit = 0;
    int64_t capture = 0;
    int32_t flags = 0;
  };
  RingEntry ring_[16];
  int ringNext_ = 0;

  // The encode thread and the one picture it is given.
  EncodeWorker encodeWorker_;

  // Lifetime.
  std::shared_ptr<StreamSession> keep_;  // the caller's reference, dropped by Stop
  std::thread thread_;
  std::mutex lifeMutex_;
  std::condition_variable lifeCv_;
  bool startSignalled_ = false;
  bool started_ = false;
  bool threadDone_ = false;
  std::atomic<bool> abandoned_{false};
  bool inLive_ = false;
};

// The sessions whose start-up succeeded and whose thread still runs.
bool IsLive(const StreamSession* s);
size_t LiveCount();

}  // namespace Pylonar::Stream
