#include "stream/session_frames.h"

#include <algorithm>
#include <stdexcept>

#include "stream/stream_sys.h"

namespace Pylonar::Stream {

void SessionFrames::Reset() {
  VideoEncoder* encoder = n_.encoder.Current();
  ltrSpan_ = encoder->LtrSpan();
  ltrCounter_ = 0;
  rfi_.Reset(encoder->InvalidationDepth());
  for (auto& e : ring_) e = RingEntry{};
}

void SessionFrames::Encode() {
  SessionEncoder& encoder = n_.encoder;
  if (!encoder.Current()) return;
  if (!encoder.WaitEncoded()) throw std::runtime_error("encoder");
  const uint32_t flags = n_.settings.flags.load();
  encoder.BeforeFrame();

  bool key = n_.requests.TakeKey();
  bool quality = qualityKeyPending_;
  qualityKeyPending_ = false;
  if (quality && key && (flags & IdleSharpen) && !(flags & StillMode) && !(flags & AdaptiveRate)) {
    encoder.Reconfigure(20);
    qualityKeyInForce_ = true;
  } else if (qualityKeyInForce_) {
    encoder.Reconfigure(26);
    qualityKeyInForce_ = false;
  }

  FrameControl ctl;
  int32_t frameFlags = 0;
  if (n_.requests.Ltr() || key) {
    if (key) {
      ltrCounter_ = 0;
      n_.requests.ClearLtrUse();
    } else {
      int32_t use = n_.requests.TakeLtrUse();
      if (use >= 0) {
        ctl.ltrUse = use;
        frameFlags = FrameRecovery;
      } else {
        int32_t fps = n_.settings.fps.load();
        int32_t every = fps < 12 ? 5 : fps / 2;
        // Both slots alternate, so the older mark is two intervals back; a lost frame and the
        // frames until the recovery also take room in the decoder's buffer.
        if (ltrSpan_ > 0) every = std::clamp(ltrSpan_ / 5, 1, every);
        if (++ltrCounter_ >= every) {
          ltrCounter_ = 0;
          ctl.ltrMark = ltrSlot_;
          frameFlags = ltrSlot_ == 0 ? FrameLtr0 : FrameLtr1;
          ltrSlot_ ^= 1;
        }
      }
    }
  }
  if (rfi_.Kept() > 0) {
    int64_t req = n_.requests.TakeInvalidation();
    auto result = rfi_.Step(req, key, [&encoder](int64_t ts) { return encoder.Current()->Invalidate(ts); });
    if (result == InvalidationHistory::Result::Recovery) frameFlags |= FrameRecovery;
    if (result == InvalidationHistory::Result::KeyFrame) {
      key = true;
      frameFlags = 0;
    }
  }
  ctl.key = key;

  // Submission.
  const int64_t freq = Sys::Frequency();
  const int64_t now = Sys::Counter();
  const int64_t captureTime = n_.capture.CaptureTime();
  const bool newPicture = n_.pacer.HasNewPicture();
  if (newPicture) {
    n_.stages.Add(3, now - captureTime, freq);
  }
  n_.pacer.RecordSubmission(newPicture, now);
  n_.pacer.MarkSubmittedPicture();
  int32_t fps = n_.settings.fps.load();
  ctl.timestamp = timestamp_;
  timestamp_ += 10'000'000 / (fps < 1 ? 60 : fps);

  RingEntry& slot = ring_[ringNext_];
  ringNext_ = (ringNext_ + 1) % 16;
  slot.timestamp = ctl.timestamp;
  slot.submit = now;
  slot.capture = newPicture ? captureTime : now;
  slot.flags = frameFlags;

  encoder.Encode(
      ctl, [&slot] { slot.submit = 0; }, [this](const EncodedPacket& p) { Deliver(p); });
  if (n_.submitted) n_.submitted();
}

void SessionFrames::Deliver(const EncodedPacket& p) {
  const int64_t now = Sys::Counter();
  const int64_t freq = Sys::Frequency();
  int32_t flags = 0;
  for (auto& e : ring_) {
    if (e.submit != 0 && e.timestamp == p.timestamp) {
      int64_t us = (now - e.submit) * 1'000'000 / freq;
      n_.stats.NoteEncode(us);
      n_.stages.AddUs(4, us);
      if (e.capture != 0) {
        int64_t hus = (now - e.capture) * 1'000'000 / freq;
        int32_t h = static_cast<int32_t>(std::min<int64_t>(hus, 2147483647));
        n_.stats.NoteHost(h);
      }
      flags = e.flags;
      e.submit = 0;
      break;
    }
  }
  if (p.key) flags = FrameKey;
  if (rfi_.Kept() > 0) rfi_.AddFrame(p.timestamp, p.key);
  if (p.size == 0 || abandoned_.load()) return;
  n_.stats.NoteOut();
  n_.settings.callback(n_.settings.user, p.data, static_cast<uint32_t>(p.size), flags, p.timestamp);
}

void SessionFrames::RfiStats(int32_t* values, int32_t count) {
  if (!values || count < 4) return;
  rfi_.Read(values);
}

// ---------------------------------------------------------------- the deliveries' figures

void DeliveryStats::NoteEncode(int64_t us) {
  encodeSum_.fetch_add(us);
  encodeCount_.fetch_add(1);
}

void DeliveryStats::NoteHost(int32_t us) {
  hostSum_.fetch_add(us);
  hostCount_.fetch_add(1);
  AtomicMin<int32_t>(hostMin_, us);
  AtomicMax<int32_t>(hostMax_, us);
  lastHostUs_.store(us);
}

int32_t DeliveryStats::EncodeUs() {
  int64_t sum = encodeSum_.exchange(0);
  int32_t n = encodeCount_.exchange(0);
  return n > 0 ? static_cast<int32_t>(sum / n) : -1;
}

int32_t DeliveryStats::HostLatency(int32_t* min, int32_t* max) {
  int64_t sum = hostSum_.exchange(0);
  int32_t n = hostCount_.exchange(0);
  int32_t mn = hostMin_.exchange(2147483647);
  int32_t mx = hostMax_.exchange(0);
  if (n <= 0) {
    if (min) *min = -1;
    if (max) *max = -1;
    return -1;
  }
  if (min) *min = mn;
  if (max) *max = mx;
  return static_cast<int32_t>(sum / n);
}

}  // namespace Pylonar::Stream
