/*
 * Opens a picture source, converts its pictures in turn for the encoder and keeps the sizes, kind
 * and view that others read. Setup has to succeed before SetupConversion, which works from the
 * sizes and HDR choice it stored; after that Acquire drives the source and HandLatest marks the
 * converter being encoded. Window requests and the pointer function wait in atomics until the next
 * Acquire picks them up, while Push and Counters reach the source directly under its mutex. A
 * change to or from a window drops the held picture and asks for a key frame.
 */
#include "stream/session_capture.h"

#include <algorithm>
#include <utility>

#include "stream/stream_sys.h"

namespace Pylonar::Stream {

SessionCapture::SessionCapture(Neighbours n, std::unique_ptr<CaptureSource> source)
    : n_(std::move(n)), source_(std::move(source)) {}

Code SessionCapture::Setup() {
  SessionSettings& st = n_.settings;
  uint32_t flags = st.flags.load();
  windowOnly_.store((flags & WindowOnly) != 0);
  if (!source_) {
    if (flags & PushedFrames) {
      int32_t w = st.reqW, h = st.reqH;
      // A missing side is filled from the primary screen on its own: a request of 1280x0 on a
      // 1920x1080 screen gives 1280x1080.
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
      if (st.target < -1) return NotFound;
      ScreenBackend b = GetScreenBackend();
      if (!b.open) return NotFound;
      Code code = NotFound;
      // Opened before the lock is taken, so Push and Counters wait just for the pointer to be
      // swapped, not for the backend.
      auto opened = b.open(st.target, flags, code);
      std::lock_guard<std::mutex> lock(sourceMutex_);
      source_ = std::move(opened);
      if (!source_) return Failed(code) ? code : NotFound;
      st.flags.store(flags);
      st.allMonitors = st.target == -1;
    }
  }
  CaptureInfo info;
  Code c = source_->Setup(st.hdr.load(), info);
  // A source that failed is let go, so that a later Setup opens a new one instead of finding this
  // one still set.
  if (Failed(c)) {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    source_.reset();
    return c;
  }
  // HDR has to be settled here, as SetupConversion and the encoder's configuration read the
  // setting afterwards.
  if (st.hdr.load() && !info.hdrCapable) {
    st.hdr.store(false);
    n_.status.SetHdrText(info.hdrOffText.empty() ? "no HDR pictures from this source" : info.hdrOffText);
  }
  if (info.allMonitors) st.allMonitors = true;
  kind_.store(source_->Kind());
  captureW_ = info.width;
  captureH_ = info.height;
  monitor_ = info.monitor;
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    view_ = info.monitor;
  }
  int32_t ow, oh;
  ComputeOutputSize(st.reqW, st.reqH, info.width, info.height, st.allMonitors, st.codec, ow, oh);
  st.outW = ow;
  st.outH = oh;
  return Ok;
}

Code SessionCapture::SetupConversion() {
  SessionSettings& st = n_.settings;
  // With both at 0 the first picture goes into converter 1.
  latest_ = inFlight_ = 0;
  Code c = Ok;
  for (Converter& conv : converters_) {
    c = conv.Setup(captureW_.load(), captureH_.load(), st.outW.load(), st.outH.load(), st.want444, st.hdr.load(),
                   st.codec, st.sdrWhite);
    if (Failed(c)) break;
  }
  st.use444 = converters_[0].Chroma444InUse();
  return c;
}

void SessionCapture::TeardownConversion() {
  for (Converter& c : converters_) c.Teardown();
}

void SessionCapture::Drop444() {
  for (Converter& c : converters_) c.Drop444();
}

void SessionCapture::Close() {
  // The lock lets a Push or Counters call already in the source finish before it is destroyed;
  // later ones find null.
  std::lock_guard<std::mutex> lock(sourceMutex_);
  source_.reset();
}

void SessionCapture::ForgetPicture() {
  havePicture_ = false;
  if (source_) source_->Again();
}

const EncoderPicture& SessionCapture::HandLatest() {
  inFlight_ = latest_;
  return converters_[latest_].Output();
}

bool SessionCapture::Acquire(int32_t timeoutMs) {
  if (!source_) return false;
  // One frame's time in whole milliseconds, 16 at 60 fps; the floor of 1 keeps a rate of 0 from
  // dividing by zero.
  if (timeoutMs < 0) timeoutMs = 1000 / std::max(1, n_.settings.fps.load());
  // The flag is cleared before the window is read, and RequestWindow stores them the other way
  // round. A request arriving in between raises the flag again and is taken at the next acquire,
  // so the latest window is not lost.
  if (windowChange_.exchange(false)) OnWindowState(source_->ChangeWindow(pendingWindow_.load()));
  if (PointerFn fn = pointerFn_.load()) {
    PointerReport r;
    if (windowOnly_.load() && source_->Kind() != CaptureKind::Window) {
      // A window's share with no window to show (not yet there, or gone) shows no pointer
      // either: once hidden, at no place and with no shape, rather than where it is on screen.
      if (!pointerWithheld_) fn(n_.settings.user, 0, 0, 0, nullptr, 0, 0, 0, 0);
      pointerWithheld_ = true;
    } else if (source_->Pointer(r)) {
      pointerWithheld_ = false;
      fn(n_.settings.user, r.x, r.y, r.visible, r.pixels, r.width, r.height, r.hotX, r.hotY);
    }
  }
  const int64_t asked = Sys::Counter();
  bool got = source_->Acquire(timeoutMs, [this](const SourcePicture& pic) {
    if (windowOnly_.load() && source_->Kind() != CaptureKind::Window) return false;
    const int64_t acquired = Sys::Counter();
    // While inFlight_ is 0, pictures keep going into converter 1, so a newer one replaces one that
    // was never handed over.
    const int into = 1 - inFlight_;
    if (Failed(converters_[into].Convert(pic))) return false;
    latest_ = into;
    n_.stages.Add(1, Sys::Counter() - acquired, Sys::Frequency());
    if (n_.converted) n_.converted(pic);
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
    n_.pacer.RecordPicture(captureTime_);
    n_.pacer.RecordCaptureTime(captureTime_ - asked);
    if (source_->Kind() == CaptureKind::Duplication || source_->Kind() == CaptureKind::Window) n_.stats.NoteChange();
  }
  return got;
}

// Compares the kind stored last with the source's kind now. A negative state means nothing
// happened; a refused request while on the monitor is recorded but leaves the stream running
// undisturbed.
void SessionCapture::OnWindowState(int32_t state) {
  if (state < 0) return;
  const bool wasWindow = kind_.load() == CaptureKind::Window;
  kind_.store(source_->Kind());
  const bool isWindow = kind_.load() == CaptureKind::Window;
  windowTick_.store(Sys::TickMs());
  windowState_.store(state);
  if (!wasWindow && !isWindow) return;
  // Every change to or from window capture restarts the stream with a key frame.
  havePicture_ = false;
  n_.requests.AskKey();
  std::lock_guard<std::mutex> lock(viewMutex_);
  // The whole monitor stands in until Acquire reads the window's own view.
  view_ = monitor_;
}

int32_t SessionCapture::RequestWindow(uint64_t window) {
  if (window != 0) {
    if (n_.settings.hdr.load() || (n_.settings.flags.load() & PushedFrames)) return 0;
    ScreenBackend b = GetScreenBackend();
    if (!b.isWindow || !b.isWindow(window)) return 0;
  }
  pendingWindow_.store(window);
  windowChange_.store(true);
  return 1;
}

void SessionCapture::Push(const uint8_t* bgra, int32_t w, int32_t h) {
  if (!(n_.settings.flags.load() & PushedFrames) || kind_.load() != CaptureKind::Push) return;
  // The picture must match the capture size exactly, which was made even at set-up: a request of
  // 1367 wide becomes 1366.
  if (w != captureW_.load() || h != captureH_.load()) return;
  std::lock_guard<std::mutex> lock(sourceMutex_);
  if (source_ && source_->Push(bgra, w, h)) drawing_.store(1);
}

Rect SessionCapture::View() {
  std::lock_guard<std::mutex> lock(viewMutex_);
  return view_;
}

int32_t SessionCapture::WindowState(int32_t* ageMs) const {
  int32_t st = windowState_.load();
  if (ageMs) *ageMs = st == 1 ? static_cast<int32_t>(Sys::TickMs() - windowTick_.load()) : 0;
  return st;
}

int32_t SessionCapture::Changed() {
  CaptureKind k = kind_.load();
  if (k != CaptureKind::Duplication && k != CaptureKind::Window) return -1;
  return n_.stats.TakeChanges();
}

CaptureCounters SessionCapture::Counters() {
  CaptureCounters cc;
  std::lock_guard<std::mutex> lock(sourceMutex_);
  if (source_) source_->Counters(cc);
  return cc;
}

}  // namespace Pylonar::Stream
