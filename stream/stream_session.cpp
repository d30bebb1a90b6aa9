// The session's face: start and stop, the requests of other threads, and the read-outs. The
// session thread, the encoder rules and delivery are in stream_session_*.cpp.
#include "stream/stream_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

// The sessions Start handed out and their owners have not stopped.
std::mutex& HandedOutMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const StreamSession*, std::weak_ptr<StreamSession>>& HandedOut() {
  static std::unordered_map<const StreamSession*, std::weak_ptr<StreamSession>> m;
  return m;
}

const char* KindName(int32_t k) {
  static const char* names[] = {"duplication", "wgc", "gdi", "push", "window"};
  return (k >= 0 && k <= 4) ? names[k] : "?";
}

const char* StateName(int32_t s) {
  static const char* names[] = {"setting up", "waiting for the first picture", "running",
                                "waiting for the encoder", "reopening", "ended"};
  return (s >= 0 && s <= 5) ? names[s] : "?";
}

int64_t PackSize(int32_t w, int32_t h) {
  return (static_cast<int64_t>(static_cast<uint32_t>(w)) << 32) | static_cast<uint32_t>(h);
}

}  // namespace

void ComputeOutputSize(int32_t reqW, int32_t reqH, int32_t capW, int32_t capH, bool allMonitors, Codec codec,
                       int32_t& outW, int32_t& outH) {
  int64_t w, h;
  if (reqW <= 0 || reqH <= 0) {
    w = capW;
    h = capH;
  } else {
    w = std::min(capW, reqW);
    h = std::min(capH, reqH);
  }
  if (allMonitors) {
    int64_t mw = codec == Codec::H264 ? 4096 : 8192;
    int64_t mh = codec == Codec::H264 ? 2304 : 4320;
    w = std::min(w, mw);
    h = std::min(h, mh);
  }
  if (capW > 0 && capH > 0) {
    if (static_cast<int64_t>(capW) * h < static_cast<int64_t>(capH) * w)
      w = static_cast<int64_t>(capW) * h / capH;
    else
      h = static_cast<int64_t>(capH) * w / capW;
  }
  w &= ~int64_t{1};
  h &= ~int64_t{1};
  outW = w <= 0 ? 2 : static_cast<int32_t>(w);
  outH = h <= 0 ? 2 : static_cast<int32_t>(h);
}

void CopyText(const std::string& text, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string ErrorText(const char* what, Code code) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s (0x%08lX)", what, static_cast<unsigned long>(code));
  return buf;
}

// ---------------------------------------------------------------- start and stop

StreamSession* StreamSession::Start(const StartParams& p, std::unique_ptr<CaptureSource> source, char* error,
                                    int32_t errorLength) {
  if (!p.callback) {
    CopyText("no packet callback", error, errorLength);
    return nullptr;
  }
  std::shared_ptr<StreamSession> s(new StreamSession());
  s->target_ = p.target;
  s->reqW_ = p.width;
  s->reqH_ = p.height;
  s->codec_ = p.codec == 1 ? Codec::Hevc : p.codec == 2 ? Codec::Av1 : Codec::H264;
  s->flags_ = p.flags & 0x7FFF;
  s->want444_ = (p.flags & Chroma444) != 0;
  s->use444_ = s->want444_;
  bool hdrBit = (p.flags & Hdr) != 0;
  bool hdr = hdrBit && s->codec_ == Codec::Hevc && !(p.flags & Chroma444) && !(p.flags & PushedFrames);
  s->hdr_ = hdr;
  if (hdrBit && !hdr) {
    s->hdrText_ = s->codec_ != Codec::Hevc ? "not HEVC" : (p.flags & Chroma444) ? "4:4:4" : "pushed frames";
  }
  s->fps_ = p.frameRate <= 0 ? 60 : p.frameRate;
  s->bitRate_ = p.bitRate <= 0 ? 20000 : p.bitRate;
  s->callback_ = p.callback;
  s->user_ = p.user;
  s->source_ = std::move(source);
  s->keep_ = s;

  try {
    std::shared_ptr<StreamSession> forThread = s;
    s->thread_ = std::thread([forThread]() mutable {
      forThread->ThreadMain();
      // The last reference may be this one when the caller has let go (see Stop).
      forThread.reset();
    });
  } catch (const std::exception&) {
    s->keep_.reset();
    CopyText(ErrorText("did not start", OutOfMemory), error, errorLength);
    return nullptr;
  }

  bool started = false;
  {
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    s->lifeCv_.wait_for(lock, std::chrono::milliseconds(StartWaitMs), [&] { return s->startSignalled_; });
    started = s->started_;
  }
  if (started) {
    std::lock_guard<std::mutex> lock(HandedOutMutex());
    HandedOut()[s.get()] = s;
    return s.get();
  }

  std::string text = s->ErrorTextNow();
  CopyText(text.empty() ? "did not start" : text, error, errorLength);
  StreamSession* raw = s.get();
  s.reset();
  End(raw);
  return nullptr;
}

std::shared_ptr<StreamSession> StreamSession::Held(const StreamSession* s) {
  if (!s) return nullptr;
  std::lock_guard<std::mutex> lock(HandedOutMutex());
  const auto it = HandedOut().find(s);
  return it == HandedOut().end() ? nullptr : it->second.lock();
}

void StreamSession::Stop(StreamSession* s) {
  if (!s) return;
  {
    // A second stop, or a stop of a pointer never handed out, reaches nothing.
    std::lock_guard<std::mutex> lock(HandedOutMutex());
    if (HandedOut().erase(s) == 0) return;
  }
  End(s);
}

void StreamSession::End(StreamSession* s) {
  std::shared_ptr<StreamSession> self = s->keep_;
  s->stop_.store(true);
  bool done;
  {
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    done = s->lifeCv_.wait_for(lock, std::chrono::milliseconds(StopWaitMs), [&] { return s->threadDone_; });
  }
  if (!done) {
    // A software encoder's call is bounded (the session thread waits for the encode thread's
    // one picture at its end), so there is no transform to shut down here; give the thread a
    // last bounded wait, then leave it to end on its own.
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    done = s->lifeCv_.wait_for(lock, std::chrono::milliseconds(AbandonWaitMs), [&] { return s->threadDone_; });
  }
  s->abandoned_.store(true);
  if (done) {
    if (s->thread_.joinable()) s->thread_.join();
  } else if (s->thread_.joinable()) {
    s->thread_.detach();
  }
  s->keep_.reset();
  // `self` goes last: with a detached thread the session lives until the thread ends.
}

StreamSession::~StreamSession() {
  if (thread_.joinable()) thread_.detach();  // only reached on the thread itself after a detach
}

// ---------------------------------------------------------------- requests

void StreamSession::RequestKeyFrame() {
  keyRequest_.store(true);
  lastRecovery_.store(Sys::Counter());
}

void StreamSession::RequestBitRate(int32_t kbps) {
  if (kbps > 0) pendingBitRate_.store(kbps);
}

void StreamSession::RequestFrameRate(int32_t fps) {
  if (fps >= 5 && fps <= 120) pendingFps_.store(fps);
}

void StreamSession::RequestResize(int32_t w, int32_t h) {
  if (w > 0 && h > 0) pendingSize_.store(PackSize(w, h));
}

void StreamSession::RequestPreset(uint32_t bits) {
  uint32_t cur = flags_.load();
  uint32_t next;
  do {
    next = (cur & ~(PresetSpeed | PresetQuality)) | (bits & (PresetSpeed | PresetQuality));
  } while (!flags_.compare_exchange_weak(cur, next));
  int32_t w = outW_.load(), h = outH_.load();
  if (w > 0 && h > 0) pendingSize_.store(PackSize(w, h));
}

void StreamSession::RequestLtrUse(int32_t index) {
  if (!ltrAvailable_.load() || index < 0 || index > 1) return;
  ltrUse_.store(index);
  lastRecovery_.store(Sys::Counter());
}

int32_t StreamSession::RequestInvalidation(int64_t timestampUs) {
  if (rfiDepth_.load() <= 0 || timestampUs < 0) return 0;
  int64_t cur = rfiRequest_.load();
  while ((cur < 0 || timestampUs < cur) && !rfiRequest_.compare_exchange_weak(cur, timestampUs)) {
  }
  lastRecovery_.store(Sys::Counter());
  return 1;
}

int32_t StreamSession::RequestWindow(uint64_t window) {
  if (window != 0) {
    if (hdr_.load() || (flags_.load() & PushedFrames)) return 0;
    ScreenBackend b = GetScreenBackend();
    if (!b.isWindow || !b.isWindow(window)) return 0;
  }
  pendingWindow_.store(window);
  windowChange_.store(true);
  return 1;
}

void StreamSession::Push(const uint8_t* bgra, int32_t w, int32_t h) {
  if (!(flags_.load() & PushedFrames) || kind_.load() != CaptureKind::Push) return;
  if (w != captureW_.load() || h != captureH_.load()) return;
  std::lock_guard<std::mutex> lock(sourceMutex_);
  if (source_ && source_->Push(bgra, w, h)) drawing_.store(1);
}

// ---------------------------------------------------------------- read-outs

Rect StreamSession::MonitorRect() const { return monitor_; }

Rect StreamSession::ViewRect() {
  std::lock_guard<std::mutex> lock(viewMutex_);
  return view_;
}

int32_t StreamSession::WindowState(int32_t* ageMs) const {
  int32_t st = windowState_.load();
  if (ageMs) *ageMs = st == 1 ? static_cast<int32_t>(Sys::TickMs() - windowTick_.load()) : 0;
  return st;
}

int32_t StreamSession::Changed() {
  CaptureKind k = kind_.load();
  if (k != CaptureKind::Duplication && k != CaptureKind::Window) return -1;
  return stats_.TakeChanges();
}

int32_t StreamSession::IsHdr(char* text, int32_t length) {
  std::lock_guard<std::mutex> lock(textMutex_);
  CopyText(hdrText_, text, length);
  return hdr_.load() ? 1 : 0;
}

int32_t StreamSession::Refresh(char* text, int32_t length) {
  std::lock_guard<std::mutex> lock(textMutex_);
  CopyText(encoderName_.empty() ? "?" : encoderName_, text, length);
  return refreshPeriod_.load();
}

int32_t StreamSession::CodecReport(char* text, int32_t length) {
  if (!text || length < 1) return 0;
  std::lock_guard<std::mutex> lock(textMutex_);
  CopyText(codecReport_, text, length);
  return static_cast<int32_t>(codecReport_.size());
}

int32_t StreamSession::Diag(char* text, int32_t length) {
  if (!text || length < 1) return 0;
  char first[48];
  int64_t fp = firstPicture_.load();
  if (fp > 0) std::snprintf(first, sizeof first, "at %llu ms", static_cast<unsigned long long>(fp));
  else std::snprintf(first, sizeof first, "none");
  ScreenBackend b = GetScreenBackend();
  int32_t monitors = b.monitorCount ? b.monitorCount() : 0;
  Rect m = monitor_;
  // The monitor as the display sees it now (pushed pictures have none: "GONE"); the capture
  // counters come from the screen source and stay 0 for the others.
  char now[96] = "GONE";
  int32_t nx = 0, ny = 0, nw = 0, nh = 0;
  const CaptureKind kind = kind_.load();
  if (kind != CaptureKind::Push && target_ >= 0 && b.monitorRect && b.monitorRect(target_, &nx, &ny, &nw, &nh) == 1)
    std::snprintf(now, sizeof now, "there %ldx%ld at %ld,%ld", static_cast<long>(nw), static_cast<long>(nh),
                  static_cast<long>(nx), static_cast<long>(ny));
  CaptureCounters cc;
  {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    if (source_) source_->Counters(cc);
  }
  char line[1024];
  std::snprintf(line, sizeof line,
                "%s, %s, %llu ms old, first picture %s; monitor %ldx%ld at %ld,%ld %s (%d monitors now); dup %s, got %u, "
                "waited %u, failed %u (last 0x%08lX), reopen failed %u (last 0x%08lX), lost %d, redraws %u, GDI first "
                "pictures %u, second looks %u, fallbacks %u (pictures %u, none %u); drawing %d, have %d; encoder asks "
                "%u, out %u",
                KindName(static_cast<int32_t>(kind_.load())), StateName(state_.load()),
                static_cast<unsigned long long>(Sys::TickMs() - startTick_), first, static_cast<long>(m.Width()),
                static_cast<long>(m.Height()), static_cast<long>(m.left), static_cast<long>(m.top), now, monitors,
                cc.open ? "open" : "none", cc.got, cc.waited, cc.failed, static_cast<unsigned long>(cc.lastFail),
                cc.reopenFailed, static_cast<unsigned long>(cc.lastReopen), cc.lost, cc.redraws, cc.gdiFirst,
                cc.secondLooks, cc.fallbacks, cc.fallbackPictures, cc.fallbackNone, drawing_.load(),
                havePicture_.load() ? 1 : 0,
                stats_.Asks(), stats_.Out());
  std::string s(line);
  CopyText(s, text, length);
  return static_cast<int32_t>(s.size());
}

void StreamSession::RfiStats(int32_t* values, int32_t count) {
  if (!values || count < 4) return;
  rfi_.Read(values);
}

std::string StreamSession::ErrorTextNow() {
  std::lock_guard<std::mutex> lock(textMutex_);
  return error_;
}

std::string StreamSession::EncoderName() {
  std::lock_guard<std::mutex> lock(textMutex_);
  return encoderName_;
}

EncoderConfig StreamSession::LastConfig() {
  std::lock_guard<std::mutex> lock(configMutex_);
  return lastConfig_;
}

void StreamSession::SetError(const std::string& text) {
  std::lock_guard<std::mutex> lock(textMutex_);
  error_ = text.substr(0, 255);
}

}  // namespace Pylonar::Stream
