// The requests other threads make of a running stream session, kept until the session thread
// takes them: stop, key frame, bit rate, frame rate, output size, preset, and the two ways of
// recovering from a loss (a long-term reference, an invalidation), which are taken only while
// the encoder in use offers them. Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "stream/session_settings.h"

namespace Pylonar::Stream {

class SessionRequests {
 public:
  // The preset request changes the flags of `settings` and asks for the size in use again.
  explicit SessionRequests(SessionSettings& settings) : settings_(settings) {}

  // ---- the callers' requests
  void KeyFrame();
  // Ignored unless positive.
  void BitRate(int32_t kbps);
  // Ignored outside 5 to 120.
  void FrameRate(int32_t fps);
  // Ignored unless both are positive.
  void Resize(int32_t w, int32_t h);
  // Takes the preset bits of `bits` only; the encoder is opened again at the same size.
  void Preset(uint32_t bits);
  // Recovery from long-term reference 0 or 1; ignored without them.
  void LtrUse(int32_t index);
  // Invalidation of the frame of `timestampUs` and those after it; the oldest pending request
  // wins. 1 when taken (the encoder invalidates), 0 without invalidation.
  int32_t Invalidation(int64_t timestampUs);
  void Stop() { stop_.store(true); }
  bool Stopping() const { return stop_.load(); }

  // ---- what the encoder in use offers (set after each encoder set-up; a pending long-term
  // reference use is dropped)
  void Offer(bool ltr, int32_t invalidationDepth);
  int32_t Ltr() const { return ltrAvailable_.load() ? 1 : 0; }
  int32_t RfiOn() const { return rfiDepth_.load(); }

  // ---- the session thread's side
  bool KeyPending() const { return keyRequest_.load(); }
  bool TakeKey() { return keyRequest_.exchange(false); }
  // The session's own key frame (a new size or capture, a failed frame, resting): not a
  // recovery request.
  void AskKey() { keyRequest_.store(true); }
  // 0 when none is pending.
  int32_t TakeBitRate() { return pendingBitRate_.exchange(0); }
  int32_t TakeFrameRate() { return pendingFps_.exchange(0); }
  bool SizePending() const { return pendingSize_.load() != 0; }
  // The size asked for (w, h).
  std::pair<int32_t, int32_t> TakeSize();
  // -1 when none is pending.
  int32_t TakeLtrUse() { return ltrUse_.exchange(-1); }
  void ClearLtrUse() { ltrUse_.store(-1); }
  bool InvalidationPending() const { return rfiRequest_.load() >= 0; }
  int64_t TakeInvalidation() { return rfiRequest_.exchange(-1); }
  void ClearInvalidation() { rfiRequest_.store(-1); }

  // ---- what the pacing wait asks
  // Stop, key frame or a pending size: a wait ends.
  bool WaitBreak() const { return stop_.load() || keyRequest_.load() || pendingSize_.load() != 0; }
  bool RecoveryPending() const { return rfiRequest_.load() >= 0 || ltrUse_.load() >= 0; }
  bool AnyPending() const { return keyRequest_.load() || RecoveryPending(); }
  // Counter time of the last key-frame or recovery request (0 = none).
  int64_t LastRecovery() const { return lastRecovery_.load(); }

 private:
  SessionSettings& settings_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> keyRequest_{true};
  std::atomic<int32_t> pendingBitRate_{0};
  std::atomic<int64_t> pendingSize_{0};  // (w << 32) | h, 0 = none
  std::atomic<int32_t> pendingFps_{0};
  std::atomic<int32_t> ltrUse_{-1};
  std::atomic<int64_t> rfiRequest_{-1};
  std::atomic<int64_t> lastRecovery_{0};
  std::atomic<bool> ltrAvailable_{false};
  std::atomic<int32_t> rfiDepth_{0};
};

}  // namespace Pylonar::Stream
