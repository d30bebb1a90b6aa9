#include "stream/session_pace.h"

#include "stream/stream_sys.h"

namespace Pylonar::Stream {

void SessionPace::WaitForChange(bool endOnSize) {
  SessionRequests& r = n_.requests;
  while (!r.Stopping() && !r.KeyPending() && !(endOnSize && r.SizePending()) && !r.InvalidationPending()) {
    n_.status.NoteRested();
    if (TakeFreshPicture()) return;
  }
}

bool SessionPace::TakeFreshPicture(int32_t timeoutMs) {
  int32_t f = n_.requests.TakeFrameRate();
  if (f > 0) n_.settings.fps.store(f);
  if (!n_.capture.Acquire(timeoutMs)) return false;
  stillCount_ = 0;
  emptyCount_ = 0;
  resting_ = false;
  return true;
}

void SessionPace::NextPicture(int32_t timeoutMs) {
  if (TakeFreshPicture(timeoutMs)) return;
  const uint32_t flags = n_.settings.flags.load();
  if (flags & StillMode) {
    if (++stillCount_ > 6) WaitForChange(true);
    return;
  }
  const int32_t refresh = n_.encoder.IntraRefresh();
  if (!resting_) {
    ++emptyCount_;
    int32_t fps = n_.settings.fps.load();
    int32_t threshold = (fps < 36 ? 8 : fps / 4) + refresh;
    if (emptyCount_ >= threshold) {
      if (refresh == 0 && !(flags & AdaptiveRate)) {
        int64_t now = Sys::TickMs();
        if (lastRestKeyTick_ == 0 || now - lastRestKeyTick_ >= 5000) {
          lastRestKeyTick_ = now;
          if (flags & IdleSharpen) n_.frames.AskSharpKey();
          n_.requests.AskKey();
          resting_ = true;
        }
      } else {
        resting_ = true;
      }
    }
  }
  SessionRequests& r = n_.requests;
  if ((flags & IntraRefresh) && resting_ && !r.KeyPending() && !r.InvalidationPending() && !r.Stopping())
    WaitForChange(true);
}

bool SessionPace::SlowRepeatsAllowed() {
  return n_.encoder.OnFirstSlot() && n_.encoder.IntraRefresh() > 0 && !(n_.settings.flags.load() & StillMode) &&
         n_.capture.Kind() == CaptureKind::Duplication;
}

void SessionPace::OnEarlyPicture() {
  stillCount_ = 0;
  emptyCount_ = 0;
}

}  // namespace Pylonar::Stream
