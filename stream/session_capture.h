// The capture side of a stream session: its picture source, the two conversions a picture
// goes through before the encoder, window capture and the pointer reports, and what the
// capture shows (kind, sizes, monitor and view). The set-up, the acquires and the conversion
// run on the session thread; the requests and read-outs may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "stream/capture_source.h"
#include "stream/colour_convert.h"
#include "stream/delivery_stats.h"
#include "stream/pacing.h"
#include "stream/session_requests.h"
#include "stream/session_settings.h"
#include "stream/session_status.h"

namespace Pylonar::Stream {

class SessionCapture {
 public:
  struct Neighbours {
    SessionSettings& settings;
    // A change to or from window capture asks for a key frame.
    SessionRequests& requests;
    // Why HDR is off when the source cannot give HDR pictures.
    SessionStatus& status;
    // Changed pictures, the conversion's stage time, the picture and capture times of pacing.
    DeliveryStats& stats;
    StageTimes& stages;
    Pacer& pacer;
    // Each converted picture (the side encoder takes a copy); none: nothing is done.
    std::function<void(const SourcePicture&)> converted;
  };

  // `source` replaces the one chosen from the target and flags at set-up (tests, embedding).
  SessionCapture(Neighbours n, std::unique_ptr<CaptureSource> source);
  SessionCapture(const SessionCapture&) = delete;
  SessionCapture& operator=(const SessionCapture&) = delete;

  // ---- the session thread
  // Opens the source and sets the capture and output sizes, the monitor and the view.
  Code Setup();
  // Sets both conversions up for the capture and output sizes in use (4:4:4 when asked and
  // it fits, which `use444` of the settings then says).
  Code SetupConversion();
  void TeardownConversion();
  // Back from 4:4:4 (the encoder refused the doubled picture).
  void Drop444();
  // Lets the source go (the thread ends).
  void Close();
  // Takes a window request and the pointer report, then waits up to `timeoutMs` (-1: one
  // frame) for a picture and converts it. True when a new picture was converted.
  bool Acquire(int32_t timeoutMs);
  bool Polling() const { return source_ && source_->Polling(); }
  // The newest picture; HandLatest also marks it as the one handed to the encode thread, so
  // that the next picture goes into the other conversion.
  const EncoderPicture& Latest() const { return converters_[latest_].Output(); }
  const EncoderPicture& HandLatest();
  // Counter time the current picture left the conversion.
  int64_t CaptureTime() const { return captureTime_; }
  // The stream starts again (new encoder and conversion): no picture is held until the next
  // acquire, which takes the source's picture again though nothing in it changed.
  void ForgetPicture();

  // ---- any thread
  // Follows `window` (0: back to the monitor); 0 when refused (HDR, pushed pictures, no such
  // window).
  int32_t RequestWindow(uint64_t window);
  // A pushed picture of the capture size (pushed sessions only).
  void Push(const uint8_t* bgra, int32_t w, int32_t h);
  void SetPointerFn(PointerFn fn) { pointerFn_.store(fn); }
  CaptureKind Kind() const { return kind_.load(); }
  int32_t Width() const { return captureW_.load(); }
  int32_t Height() const { return captureH_.load(); }
  Rect Monitor() const { return monitor_; }
  Rect View();
  // 0 none, 1 capturing a window (with its age in ms), 2 refused or gone.
  int32_t WindowState(int32_t* ageMs) const;
  int32_t Drawing() const { return drawing_.load(); }
  // The changed pictures since the last call; -1 for sources that do not count them.
  int32_t Changed();
  bool HavePicture() const { return havePicture_.load(); }
  // The screen source's counters (all 0 for the others).
  CaptureCounters Counters();

 private:
  void OnWindowState(int32_t state);

  Neighbours n_;
  // The source is also reached by Push and Counters from the callers' threads, under the
  // source mutex, until the thread ends.
  std::mutex sourceMutex_;
  std::unique_ptr<CaptureSource> source_;
  // Two conversions, so that one picture can be converted while the encode thread reads the
  // other: `latest_` holds the newest picture (encoded, or repeated when none came), new ones
  // go into the one not handed to the encode thread last (`inFlight_`).
  Converter converters_[2];
  int latest_ = 0;
  int inFlight_ = 0;
  std::atomic<CaptureKind> kind_{CaptureKind::Duplication};
  std::atomic<int32_t> captureW_{0}, captureH_{0};
  Rect monitor_;
  std::mutex viewMutex_;
  Rect view_;
  std::atomic<int32_t> windowState_{0};
  std::atomic<int64_t> windowTick_{0};
  std::atomic<uint64_t> pendingWindow_{0};
  std::atomic<bool> windowChange_{false};
  // A window share's (WindowOnly): pictures of anything but the window are dropped.
  std::atomic<bool> windowOnly_{false};
  std::atomic<PointerFn> pointerFn_{nullptr};
  // The capture thread's: a window's share with no window has told the pointer hidden.
  bool pointerWithheld_ = false;
  std::atomic<int32_t> drawing_{1};
  std::atomic<bool> havePicture_{false};
  int64_t captureTime_ = 0;
};

}  // namespace Pylonar::Stream
