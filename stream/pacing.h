// Frame pacing on a fixed grid at the session's frame rate, with catch-up for early pictures,
// slowed repeats on a still screen, and the timing statistics the exports read and reset.
#pragma once

#include <atomic>
#include <cstdint>

namespace Pylonar::Stream {

// Updates a 64-bit or 32-bit atomic minimum or maximum.
template <typename T>
void AtomicMin(std::atomic<T>& a, T v) {
  T cur = a.load(std::memory_order_relaxed);
  while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}
template <typename T>
void AtomicMax(std::atomic<T>& a, T v) {
  T cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// Five stage timings: 0 present to acquisition, 1 acquisition to end of conversion, 2 GPU time
// of the conversion, 3 end of conversion to submission, 4 submission to output.
class StageTimes {
 public:
  static constexpr int Kinds = 5;
  // Adds a sample in counter ticks; samples above 10 s are not counted.
  void Add(int index, int64_t ticks, int64_t frequency);
  void AddUs(int index, int64_t us);
  // Read-and-reset of the first min(count, 5) stages; returns 5.
  int32_t Read(int32_t* averages, int32_t* maxima, int32_t count);

 private:
  std::atomic<int64_t> sum_[Kinds]{};
  std::atomic<int32_t> n_[Kinds]{};
  std::atomic<int32_t> max_[Kinds]{};
};

// What the pacing step needs of its session.
class PaceHost {
 public:
  virtual ~PaceHost() = default;
  virtual int32_t FrameRate() = 0;
  // Stop flag, key-frame request or pending output size: the wait ends.
  virtual bool WaitBreak() = 0;
  // An invalidation or long-term-reference request is pending.
  virtual bool RecoveryPending() = 0;
  // A key-frame, invalidation or long-term-reference request is pending.
  virtual bool AnyRequestPending() = 0;
  // Counter time of the last recovery request (0 = none).
  virtual int64_t LastRecoveryRequest() = 0;
  // Slowed repeats apply to this session at all: a hardware encoder with intra refresh that
  // delivers synchronously, StillMode clear, a polling (duplication) source.
  virtual bool SlowRepeatsAllowed() = 0;
  // The source is polled while waiting (Desktop Duplication); other sources sleep.
  virtual bool PollingSource() = 0;
  // Polls the source for up to `ms`; true when a new picture went through the conversion.
  virtual bool PollPicture(int32_t ms) = 0;
  // A new picture arrived while waiting (the empty-interval counts of the capture loop clear).
  virtual void OnEarlyPicture() = 0;
};

class Pacer {
 public:
  Pacer();

  // One pacing step: waits for the next slot of the grid.
  void Step(PaceHost& host);
  // Before taking a picture from a source that is not polled: waits until the capture lead
  // before the next slot, so that the picture is taken just in time for its submission
  // rather than right after the previous one (where it would wait out most of a slot). On a
  // still screen it does not wait: the source watches for the change from now on.
  // Returns how long the source may then wait for a new picture (ms to the slot, at least 1),
  // or -1 (one frame) when there is no slot yet or the source is polled.
  int32_t WaitToCapture(PaceHost& host);
  // Taking and converting one picture took `ticks`; the capture lead follows these times.
  void RecordCaptureTime(int64_t ticks);
  // The lead in counter ticks at `fps` (0 before the first capture time).
  int64_t CaptureLead(int32_t fps) const;
  // A picture (not from Desktop Duplication) left the conversion at counter time `time`.
  void RecordPicture(int64_t time);
  // Desktop Duplication: a frame presented at `present` (0 = unknown) was acquired at `acquire`.
  void RecordPresent(int64_t present, int64_t acquire, int32_t missed);
  // A frame was submitted to the encoder.
  void RecordSubmission(bool newPicture, int64_t submitTime);

  // Counter time of the current picture (0 = none yet).
  int64_t CurrentPictureTime() const { return pictureTime_; }
  // Slots in a row without a new picture after which the screen counts as still: its next
  // change is watched for at once and goes out as soon as it is taken (see Step).
  static constexpr int32_t StillSlots = 3;
  bool StillScreen() const { return runWithout_ >= StillSlots; }
  // Whether the current picture differs from the one of the previous submission.
  bool HasNewPicture() const { return pictureTime_ != 0 && pictureTime_ != lastSubmittedPicture_; }
  void MarkSubmittedPicture() { lastSubmittedPicture_ = pictureTime_; }

  // qvs_pace: reads and resets the counters, copies the first min(count, 15); returns 15.
  int32_t ReadPace(int32_t* values, int32_t count);
  int64_t HeldTotal() const { return heldTotal_.load(); }
  int64_t Deadline() const { return deadline_; }
  // Developer options, refreshed every 2000 ms by Step.
  bool CatchUpOn() const { return catchUp_.load(); }
  int32_t RepeatRate() const { return repeatRate_; }

 private:
  // `afterStill`: the picture ends a still screen, whose grid has no cadence to keep, and
  // counts against no budget.
  bool TryCatchUp(int64_t remaining, int64_t now, int64_t period, bool afterStill = false);
  void RefreshOptions();

  int64_t deadline_ = 0;                 // D, counter ticks
  int64_t captureTime_ = 0;              // running average of the capture times, ticks
  int64_t optionsTick_ = -1;
  std::atomic<bool> catchUp_{true};
  int32_t repeatRate_ = -1;

  int64_t lastSubmit_ = 0;
  int64_t lastNewPicture_ = 0;
  int32_t runWithout_ = 0;
  int64_t pictureTime_ = 0;
  int64_t lastSubmittedPicture_ = 0;
  int64_t prevPresent_ = 0;
  int64_t interval_ = 0;  // last measured present interval, ticks

  int64_t windowStart_ = 0;
  int64_t windowTotal_ = 0;

  std::atomic<int64_t> heldTotal_{0};
  std::atomic<int32_t> held_{0};
  std::atomic<int64_t> intervalSum_{0};
  std::atomic<int32_t> intervalCount_{0};
  std::atomic<int32_t> intervalMin_{2147483647};
  std::atomic<int32_t> intervalMax_{0};
  std::atomic<int32_t> catchUps_{0};
  std::atomic<int32_t> refused_{0};
  std::atomic<int64_t> pulledUs_{0};
  std::atomic<int32_t> withNew_{0};
  std::atomic<int32_t> withoutNew_{0};
  std::atomic<int32_t> early_{0};
  std::atomic<int32_t> missed_{0};
  std::atomic<int32_t> late_{0};
  std::atomic<int64_t> p2sSum_{0};
  std::atomic<int32_t> p2sCount_{0};
  std::atomic<int32_t> p2sMax_{0};
};

}  // namespace Pylonar::Stream
