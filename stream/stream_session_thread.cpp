// The session thread: start-up and its end, the capture loop, and the pacing host's neighbours.
#include <pthread.h>

#include <algorithm>
#include <set>

#include "stream/side_encoder.h"
#include "stream/stream_session.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

std::mutex g_liveMutex;
std::set<const StreamSession*> g_live;

}  // namespace

bool IsLive(const StreamSession* s) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_live.count(s) != 0;
}

size_t LiveCount() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_live.size();
}

void StreamSession::ThreadMain() {
  pthread_setname_np(pthread_self(), "qvs-capture");
  bool ok = false;
  try {
    ok = StartUp();
  } catch (const std::exception& e) {
    SetError(ErrorText("did not start", Fail));
  }
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    started_ = ok;
    startSignalled_ = true;
  }
  lifeCv_.notify_all();
  if (ok) {
    try {
      Loop();
    } catch (const std::exception&) {
      SetError(ErrorText("encoder", Fail));
    }
  }
  ThreadEnd();
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    threadDone_ = true;
  }
  lifeCv_.notify_all();
}

bool StreamSession::StartUp() {
  startTick_ = Sys::TickMs();
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool ok = false;
    Code c = SetupCapture();
    if (Failed(c)) {
      SetError(ErrorText("screen capture", c));
    } else if (Failed(c = SetupConversion())) {
      SetError(ErrorText(hdr_.load() ? "HDR conversion" : "color conversion", c));
    } else if (Failed(c = SetupEncoder())) {
      const char* what = codec_ == Codec::Av1 ? "AV1 encoder"
                         : codec_ == Codec::Hevc ? (hdr_.load() ? "HEVC Main10 encoder" : "HEVC encoder")
                                                 : "H.264 encoder";
      SetError(ErrorText(what, c));
    } else {
      ok = true;
    }
    if (ok) {
      std::lock_guard<std::mutex> lock(g_liveMutex);
      g_live.insert(this);
      inLive_ = true;
      return true;
    }
    if (!hdr_.load()) return false;
    // HDR could not be used: the reason goes into the HDR text and the start-up runs again
    // without it.
    {
      std::lock_guard<std::mutex> lock(textMutex_);
      hdrText_ = error_;
      error_.clear();
    }
    {
      std::lock_guard<std::mutex> lock(encoderMutex_);
      TeardownEncoder();
    }
    TeardownConverters();
    hdr_.store(false);
  }
  return false;
}

Code StreamSession::SetupCapture() {
  uint32_t flags = flags_.load();
  if (!source_) {
    if (flags & PushedFrames) {
      int32_t w = reqW_, h = reqH_;
      if (w <= 0 || h <= 0) {
        ScreenBackend b = GetScreenBackend();
        int32_t pw = 0, ph = 0;
        if (!b.primarySize || !b.primarySize(pw, ph)) return InvalidArg;
        if (w <= 0) w = pw;
        if (h <= 0) h = ph;
      }
      std::lock_guard<std::mutex> lock(sourceMutex_);
      source_ = MakePushSource(w & ~1, h & ~1);
    } else {
      if (target_ < -1) return NotFound;
      ScreenBackend b = GetScreenBackend();
      if (!b.open) return NotFound;
      Code code = NotFound;
      auto opened = b.open(target_, flags, code);
      std::lock_guard<std::mutex> lock(sourceMutex_);
      source_ = std::move(opened);
      if (!source_) return Failed(code) ? code : NotFound;
      flags_.store(flags);
      allMonitors_ = target_ == -1;
    }
  }
  CaptureInfo info;
  Code c = source_->Setup(hdr_.load(), info);
  if (Failed(c)) {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    source_.reset();
    return c;
  }
  if (hdr_.load() && !info.hdrCapable) {
    hdr_.store(false);
    std::lock_guard<std::mutex> lock(textMutex_);
    hdrText_ = info.hdrOffText.empty() ? "no HDR pictures from this source" : info.hdrOffText;
  }
  if (info.allMonitors) allMonitors_ = true;
  kind_.store(source_->Kind());
  captureW_ = info.width;
  captureH_ = info.height;
  monitor_ = info.monitor;
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    view_ = info.monitor;
  }
  int32_t ow, oh;
  ComputeOutputSize(reqW_, reqH_, info.width, info.height, allMonitors_, codec_, ow, oh);
  outW_ = ow;
  outH_ = oh;
  return Ok;
}

Code StreamSession::SetupConversion() {
  Code c = SetupConverters(captureW_.load(), captureH_.load(), outW_.load(), outH_.load());
  use444_ = converters_[0].Chroma444InUse();
  return c;
}

Code StreamSession::SetupConverters(int32_t capW, int32_t capH, int32_t outW, int32_t outH) {
  latest_ = inFlight_ = 0;
  for (Converter& c : converters_) {
    Code code = c.Setup(capW, capH, outW, outH, want444_, hdr_.load(), codec_, sdrWhite_);
    if (Failed(code)) return code;
  }
  return Ok;
}

void StreamSession::TeardownConverters() {
  for (Converter& c : converters_) c.Teardown();
}

void StreamSession::Drop444Converters() {
  for (Converter& c : converters_) c.Drop444();
}

void StreamSession::ThreadEnd() {
  state_.store(static_cast<int32_t>(SessionState::Ended));
  if (inLive_) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.erase(this);
    inLive_ = false;
  }
  SideDetach(this);
  encodeWorker_.End();
  {
    std::lock_guard<std::mutex> lock(encoderMutex_);
    TeardownEncoder();
  }
  TeardownConverters();
  std::lock_guard<std::mutex> lock(sourceMutex_);
  source_.reset();
}

// ---------------------------------------------------------------- capture loop

bool StreamSession::Acquire(int32_t timeoutMs) {
  if (!source_) return false;
  if (timeoutMs < 0) timeoutMs = 1000 / std::max(1, fps_.load());
  if (windowChange_.exchange(false)) OnWindowState(source_->ChangeWindow(pendingWindow_.load()));
  if (PointerFn fn = pointerFn_.load()) {
    PointerReport r;
    if (source_->Pointer(r)) fn(user_, r.x, r.y, r.visible, r.pixels, r.width, r.height, r.hotX, r.hotY);
  }
  const int64_t asked = Sys::Counter();
  bool got = source_->Acquire(timeoutMs, [this](const SourcePicture& pic) {
    const int64_t acquired = Sys::Counter();
    const int into = 1 - inFlight_;
    if (Failed(converters_[into].Convert(pic))) return false;
    latest_ = into;
    stages_.Add(1, Sys::Counter() - acquired, Sys::Frequency());
    SideHandOff(this, pic);
    return true;
  });
  OnWindowState(source_->WindowEnded());
  kind_.store(source_->Kind());
  if (kind_.load() == CaptureKind::Window) {
    Rect v;
    if (source_->View(v)) {
      std::lock_guard<std::mutex> lock(viewMutex_);
      view_ = v;
    }
  }
  if (got) {
    havePicture_ = true;
    captureTime_ = Sys::Counter();
    pacer_.RecordPicture(captureTime_);
    pacer_.RecordCaptureTime(captureTime_ - asked);
    if (source_->Kind() == CaptureKind::Duplication || source_->Kind() == CaptureKind::Window) stats_.NoteChange();
  }
  return got;
}

void StreamSession::OnWindowState(int32_t state) {
  if (state < 0) return;
  const bool wasWindow = kind_.load() == CaptureKind::Window;
  kind_.store(source_->Kind());
  const bool isWindow = kind_.load() == CaptureKind::Window;
  windowTick_.store(Sys::TickMs());
  windowState_.store(state);
  if (!wasWindow && !isWindow) return;
  // Every change to or from window capture restarts the stream with a key frame.
  havePicture_ = false;
  keyRequest_.store(true);
  std::lock_guard<std::mutex> lock(viewMutex_);
  view_ = monitor_;
}

void StreamSession::WaitForChange(bool endOnSize) {
  while (!stop_.load() && !keyRequest_.load() && !(endOnSize && pendingSize_.load() != 0) && rfiRequest_.load() < 0) {
    rested_.store(1);
    if (TakeFreshPicture()) return;
  }
}

bool StreamSession::TakeFreshPicture(int32_t timeoutMs) {
  int32_t f = pendingFps_.exchange(0);
  if (f > 0) fps_.store(f);
  if (!Acquire(timeoutMs)) return false;
  stillCount_ = 0;
  emptyCount_ = 0;
  resting_ = false;
  return true;
}

void StreamSession::NextPicture(int32_t timeoutMs) {
  if (TakeFreshPicture(timeoutMs)) return;
  const uint32_t flags = flags_.load();
  if (flags & StillMode) {
    if (++stillCount_ > 6) WaitForChange(true);
    return;
  }
  if (!resting_) {
    ++emptyCount_;
    int32_t fps = fps_.load();
    int32_t threshold = (fps < 36 ? 8 : fps / 4) + refreshPeriod_.load();
    if (emptyCount_ >= threshold) {
      if (refreshPeriod_.load() == 0 && !(flags & AdaptiveRate)) {
        int64_t now = Sys::TickMs();
        if (lastRestKeyTick_ == 0 || now - lastRestKeyTick_ >= 5000) {
          lastRestKeyTick_ = now;
          if (flags & IdleSharpen) qualityKeyPending_ = true;
          keyRequest_.store(true);
          resting_ = true;
        }
      } else {
        resting_ = true;
      }
    }
  }
  if ((flags & IntraRefresh) && resting_ && !keyRequest_.load() && rfiRequest_.load() < 0 && !stop_.load())
    WaitForChange(true);
}

bool StreamSession::Rebuild() {
  int64_t size = pendingSize_.exchange(0);
  int32_t w = static_cast<int32_t>(size >> 32), h = static_cast<int32_t>(size & 0xFFFFFFFF);
  state_.store(static_cast<int32_t>(SessionState::Reopening));
  {
    std::lock_guard<std::mutex> lock(encoderMutex_);
    TeardownEncoder();
    TeardownConverters();
    int32_t ow, oh;
    ComputeOutputSize(w, h, captureW_.load(), captureH_.load(), allMonitors_, codec_, ow, oh);
    outW_ = ow;
    outH_ = oh;
    Code c = SetupConversion();
    if (Failed(c)) {
      SetError(ErrorText("color conversion", c));
      return false;
    }
    c = SetupEncoder();
    if (Failed(c)) {
      SetError(ErrorText("encoder", c));
      return false;
    }
    havePicture_ = false;
    keyRequest_.store(true);
  }
  while (!stop_.load() && !Acquire(-1)) {
  }
  state_.store(static_cast<int32_t>(SessionState::Running));
  return true;
}

void StreamSession::Loop() {
  state_.store(static_cast<int32_t>(SessionState::WaitingFirst));
  while (!stop_.load() && !Acquire(-1)) {
  }
  if (stop_.load()) return;
  firstPicture_.store(Sys::TickMs() - startTick_ + 1);
  state_.store(static_cast<int32_t>(SessionState::Running));
  while (!stop_.load() && !fatal_) {
    if (pendingSize_.load() != 0) {
      if (!Rebuild()) return;
      continue;
    }
    NextPicture(pacer_.WaitToCapture(*this));
    if (stop_.load()) break;
    pacer_.Step(*this);
    if (stop_.load()) break;
    EncodeFrame();
  }
}

// ---------------------------------------------------------------- PaceHost

bool StreamSession::WaitBreak() { return stop_.load() || keyRequest_.load() || pendingSize_.load() != 0; }

bool StreamSession::RecoveryPending() { return rfiRequest_.load() >= 0 || ltrUse_.load() >= 0; }

bool StreamSession::AnyRequestPending() { return keyRequest_.load() || RecoveryPending(); }

bool StreamSession::SlowRepeatsAllowed() {
  return slot_ == 0 && refreshPeriod_.load() > 0 && !(flags_.load() & StillMode) &&
         kind_.load() == CaptureKind::Duplication;
}

bool StreamSession::PollingSource() { return source_ && source_->Polling(); }

bool StreamSession::PollPicture(int32_t ms) { return Acquire(ms); }

void StreamSession::OnEarlyPicture() {
  stillCount_ = 0;
  emptyCount_ = 0;
}

}  // namespace Pylonar::Stream
