// Where a stream session stands, for any thread to read: its state, the error that ended or
// stopped its start-up, why HDR is not used, when it started and saw its first picture, and
// whether its capture loop rested since the last read-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "stream/session_settings.h"

namespace Pylonar::Stream {

class SessionStatus {
 public:
  SessionState State() const { return static_cast<SessionState>(state_.load()); }
  void SetState(SessionState state) { state_.store(static_cast<int32_t>(state)); }

  // The error text, cut to 255 bytes.
  void SetError(const std::string& text);
  std::string Error();
  // The start-up failed with HDR: its error becomes the HDR text and the error is cleared.
  void ErrorToHdrText();
  void SetHdrText(const std::string& text);
  std::string HdrText();

  // The session thread's start (tick ms), and the first picture's time after it (ms + 1; 0:
  // none yet).
  void MarkStart();
  int64_t StartTick() const { return startTick_.load(); }
  void MarkFirstPicture();
  int64_t FirstPicture() const { return firstPicture_.load(); }

  // The capture loop waits for a change; read and reset by Rested.
  void NoteRested() { rested_.store(1); }
  int32_t Rested() { return rested_.exchange(0); }

 private:
  std::atomic<int32_t> state_{0};
  std::mutex mutex_;
  std::string error_;
  std::string hdrText_;
  std::atomic<int64_t> startTick_{0};
  std::atomic<int64_t> firstPicture_{0};
  std::atomic<int32_t> rested_{0};
};

}  // namespace Pylonar::Stream
