#include "stream/stream_session.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "stream/side_encoder.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

std::mutex g_liveMutex;
std::set<const StreamSession*> g_live;

const char* KindName(int32_t k) {
  static const char* names[] = {"duplication", "wgc", "gdi", "push", "window"};
  return (k >= 0 && k <= 4) ? names[k] : "?";
}

const char* StateName(int32_t s) {
  static const char* names[] = {"setting up", "waiting for the first picture", "running",
                                "waiting for the encoder", "reopening", "ended"};
  return (s >= 0 && s <= 5) ? names[s] : "?";
}

bool StartsWithZero(const char* env) {
  bool set = false;
  std::string v = Sys::EnvText(env, 7, &set);
  return set && !v.empty() && v[0] == '0';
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

bool IsLive(const StreamSession* s) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_live.count(s) != 0;
}

size_t LiveCount() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_live.size();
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
    CopyText(ErrorText("did not start", kOutOfMemory), error, errorLength);
    return nullptr;
  }

  bool started = false;
  {
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    s->lifeCv_.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [&] { return s->startSignalled_; });
    started = s->started_;
  }
  if (started) return s.get();

  std::string text = s->ErrorTextNow();
  CopyText(text.empty() ? "did not start" : text, error, errorLength);
  StreamSession* raw = s.get();
  s.reset();
  Stop(raw);
  return nullptr;
}

void StreamSession::Stop(StreamSession* s) {
  if (!s) return;
  std::shared_ptr<StreamSession> self = s->keep_;
  s->stop_.store(true);
  bool done;
  {
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    done = s->lifeCv_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return s->threadDone_; });
  }
  if (!done) {
    // The software encoders are synchronous and bounded, so there is no transform to shut down
    // here; give the thread a last bounded wait, then leave it to end on its own.
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    done = s->lifeCv_.wait_for(lock, std::chrono::milliseconds(kAbandonWaitMs), [&] { return s->threadDone_; });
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
  return changed_.exchange(0);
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
                asks_.load(), out_.load());
  std::string s(line);
  CopyText(s, text, length);
  return static_cast<int32_t>(s.size());
}

int32_t StreamSession::EncodeUs() {
  int64_t sum = encodeSum_.exchange(0);
  int32_t n = encodeCount_.exchange(0);
  return n > 0 ? static_cast<int32_t>(sum / n) : -1;
}

int32_t StreamSession::HostLatency(int32_t* min, int32_t* max) {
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

// ---------------------------------------------------------------- the thread

void StreamSession::ThreadMain() {
  pthread_setname_np(pthread_self(), "qvs-capture");
  bool ok = false;
  try {
    ok = StartUp();
  } catch (const std::exception& e) {
    SetError(ErrorText("did not start", kFail));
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
      SetError(ErrorText("encoder", kFail));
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
    converter_.Teardown();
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
        if (!b.primarySize || !b.primarySize(pw, ph)) return kInvalidArg;
        if (w <= 0) w = pw;
        if (h <= 0) h = ph;
      }
      std::lock_guard<std::mutex> lock(sourceMutex_);
      source_ = MakePushSource(w & ~1, h & ~1);
    } else {
      if (target_ < -1) return kNotFound;
      ScreenBackend b = GetScreenBackend();
      if (!b.open) return kNotFound;
      Code code = kNotFound;
      auto opened = b.open(target_, flags, code);
      std::lock_guard<std::mutex> lock(sourceMutex_);
      source_ = std::move(opened);
      if (!source_) return Failed(code) ? code : kNotFound;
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
  return kOk;
}

Code StreamSession::SetupConversion() {
  Code c = converter_.Setup(captureW_.load(), captureH_.load(), outW_.load(), outH_.load(), want444_, hdr_.load(),
                            codec_, sdrWhite_);
  use444_ = converter_.Chroma444InUse();
  return c;
}

ConfigInput StreamSession::MakeConfigInput() {
  ConfigInput in;
  in.outWidth = outW_.load();
  in.outHeight = outH_.load();
  in.use444 = use444_.load();
  in.frameRate = fps_.load();
  in.bitRate = bitRate_.load();
  in.codec = codec_;
  in.hdr = hdr_.load();
  in.flags = flags_.load();
  in.intraRefreshEnvOff = StartsWithZero("PYLONAR_INTRA_REFRESH");
  in.invalidationWanted = rfiWanted_;
  in.optionText = optionText_;
  return in;
}

void StreamSession::TeardownEncoder() {
  encoder_.reset();
  slot_ = -1;
  hardware_.store(false);
}

Code StreamSession::ChooseEncoder() {
  ConfigInput in = MakeConfigInput();
  EncoderConfig cfg = MakeEncoderConfig(in);
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    lastConfig_ = cfg;
  }
  std::string reason;
  const char* streamingReasons[2] = {"NVENC failed while streaming", "AMF failed while streaming"};
  for (int slot = 0; slot < 2; ++slot) {
    if (codec_ == Codec::Av1) break;
    HardwareSlot hs = GetHardwareSlot(static_cast<SlotId>(slot));
    if (!hs.present || !hs.open || !hs.present(codec_)) continue;
    bool off = slot == 0 ? (StartsWithZero("PYLONAR_NVENC") || Sys::DevFlag("nvenc_off.txt"))
                         : ([] {
                             std::string e = Sys::EnvText("PYLONAR_ENCODER", 7);
                             for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                             return e == "mf";
                           }() || Sys::DevFlag("amf_off.txt"));
    if (off) {
      reason = slot == 0 ? "NVENC off" : "AMF off";
      continue;
    }
    if (failedWhileStreaming_.load()) {
      reason = streamingReasons[slot];
      continue;
    }
    std::string why;
    std::unique_ptr<VideoEncoder> enc = hs.open(cfg, in.flags, why);
    if (!enc) {
      if (!why.empty()) reason = why.substr(0, 191);
      continue;
    }
    encoder_ = std::move(enc);
    slot_ = slot;
    hardware_.store(true);
    char name[256];
    char what[64];
    if (hdr_.load()) std::snprintf(what, sizeof what, " Main10");
    else if (use444_.load()) std::snprintf(what, sizeof what, " 4:4:4 (%d\xC3\x97%d)", cfg.width, cfg.height);
    else what[0] = '\0';
    if (slot == 0)
      std::snprintf(name, sizeof name, "NVENC %s%s P%d", codec_ == Codec::Hevc ? "HEVC" : "H.264", what, cfg.preset);
    else
      std::snprintf(name, sizeof name, "AMF %s%s%s", codec_ == Codec::Hevc ? "HEVC" : "H.264",
                    hdr_.load() ? " Main10" : cfg.h264High ? " High" : "", use444_.load() && !hdr_.load() ? what : "");
    std::lock_guard<std::mutex> lock(textMutex_);
    encoderName_ = name;
    return kOk;
  }
  Code code = kOk;
  std::unique_ptr<VideoEncoder> enc = OpenSoftwareEncoder(cfg, in.flags, code);
  if (!enc) return Failed(code) ? code : kFail;
  encoder_ = std::move(enc);
  slot_ = -1;
  hardware_.store(encoder_->Hardware());
  std::string name = encoder_->Name();
  if (!reason.empty()) name = (name + " [" + reason + "]").substr(0, 255);
  std::lock_guard<std::mutex> lock(textMutex_);
  encoderName_ = name;
  return kOk;
}

Code StreamSession::SetupEncoder() {
  rfiWanted_ = InvalidationDepthWanted(flags_.load());
  rfiRequest_.store(-1);
  Code c = ChooseEncoder();
  if (Failed(c) && use444_.load()) {
    // The encoder refused the doubled picture: drop 4:4:4 and choose once more.
    TeardownEncoder();
    converter_.Drop444();
    use444_ = false;
    c = ChooseEncoder();
  }
  if (Failed(c)) return c;
  encoderOpens_.fetch_add(1);
  refreshPeriod_ = encoder_->IntraRefreshPeriod();
  int32_t ltr = encoder_->LtrCount();
  ltrAvailable_ = ltr > 1;
  ltrCounter_ = 0;
  ltrUse_.store(-1);
  int32_t kept = encoder_->InvalidationDepth();
  rfiDepth_ = kept;
  rfi_.Reset(kept);
  qpCeiling_ = LastConfig().qpCeiling;
  refusals_ = 0;
  consecutiveFailures_ = 0;
  for (auto& e : ring_) e = RingEntry{};
  std::lock_guard<std::mutex> lock(textMutex_);
  codecReport_ = encoder_->CodecReport().substr(0, 255);
  return kOk;
}

void StreamSession::ThreadEnd() {
  state_.store(static_cast<int32_t>(SessionState::Ended));
  if (inLive_) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.erase(this);
    inLive_ = false;
  }
  SideDetach(this);
  {
    std::lock_guard<std::mutex> lock(encoderMutex_);
    TeardownEncoder();
  }
  converter_.Teardown();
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
  bool got = source_->Acquire(timeoutMs, [this](const SourcePicture& pic) {
    if (Failed(converter_.Convert(pic))) return false;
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
    if (source_->Kind() == CaptureKind::Duplication || source_->Kind() == CaptureKind::Window) changed_.fetch_add(1);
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
    int32_t f = pendingFps_.exchange(0);
    if (f > 0) fps_.store(f);
    if (Acquire(-1)) {
      stillCount_ = 0;
      emptyCount_ = 0;
      resting_ = false;
      return;
    }
  }
}

void StreamSession::NextPicture() {
  int32_t f = pendingFps_.exchange(0);
  if (f > 0) fps_.store(f);
  if (Acquire(-1)) {
    stillCount_ = 0;
    emptyCount_ = 0;
    resting_ = false;
    return;
  }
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
    converter_.Teardown();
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
    NextPicture();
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

// ---------------------------------------------------------------- encoding

void StreamSession::ReconfigureRate(int32_t qp) {
  if (!encoder_) return;
  const uint32_t flags = flags_.load();
  if (qp >= 0) {
    qpCeiling_ = qp;
  } else if ((flags & AdaptiveRate) && !(flags & StillMode)) {
    qpCeiling_ = AdaptiveQpCeiling(MakeConfigInput());
  }
  ConfigInput in = MakeConfigInput();
  EncoderConfig cfg = MakeEncoderConfig(in, (flags & StillMode) ? -1 : qpCeiling_.load());
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    lastConfig_ = cfg;
  }
  Code c = encoder_->Reconfigure(cfg);
  lastReconfigureTick_ = Sys::TickMs();
  int32_t before = refusals_;
  if (Failed(c)) ++refusals_;
  else refusals_ = 0;
  if (!Failed(c) && before == 0) {
    std::lock_guard<std::mutex> lock(textMutex_);
    codecReport_ = encoder_->CodecReport().substr(0, 255);
    return;
  }
  std::string report = encoder_->CodecReport();
  if (Failed(c)) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ", new rate refused (%d)", static_cast<int>(c));
    report += tail;
    if (refusals_ >= 3) {
      refusals_ = 0;
      RequestResize(outW_.load(), outH_.load());
    }
  }
  std::lock_guard<std::mutex> lock(textMutex_);
  codecReport_ = report.substr(0, 255);
}

void StreamSession::EncodeFrame() {
  if (!encoder_) return;
  const uint32_t flags = flags_.load();
  const bool hw = slot_ >= 0;
  const int64_t tick = Sys::TickMs();
  if (hw && tick - lastDevCheck_ >= 2000) {
    lastDevCheck_ = tick;
    simulatedFailure_ = Sys::DevFlag("nvenc_fail.txt");
    if (InvalidationDepthWanted(flags) != rfiWanted_) RequestResize(outW_.load(), outH_.load());
    std::string opt = Sys::DevFileText("nvenc_ab.txt", 63);
    if (opt != optionText_) {
      optionText_ = opt;
      RequestResize(outW_.load(), outH_.load());
    }
  }
  if (slot_ == 0 && refusals_ > 0 && tick - lastReconfigureTick_ >= 1000) ReconfigureRate(qpCeiling_.load());

  int32_t kbps = pendingBitRate_.exchange(0);
  if (kbps > 0) {
    bitRate_.store(kbps);
    ReconfigureRate(-1);
  }

  bool key = keyRequest_.exchange(false);
  bool quality = qualityKeyPending_;
  qualityKeyPending_ = false;
  if (quality && key && (flags & IdleSharpen) && !(flags & StillMode) && !(flags & AdaptiveRate)) {
    ReconfigureRate(20);
    qualityKeyInForce_ = true;
  } else if (qualityKeyInForce_) {
    ReconfigureRate(26);
    qualityKeyInForce_ = false;
  }

  FrameControl ctl;
  int32_t frameFlags = 0;
  if (ltrAvailable_.load() || key) {
    if (key) {
      ltrCounter_ = 0;
      ltrUse_.store(-1);
    } else {
      int32_t use = ltrUse_.exchange(-1);
      if (use >= 0) {
        ctl.ltrUse = use;
        frameFlags = FrameRecovery;
      } else {
        int32_t fps = fps_.load();
        int32_t every = fps < 12 ? 5 : fps / 2;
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
    int64_t req = rfiRequest_.exchange(-1);
    auto result = rfi_.Step(req, key, [this](int64_t ts) { return encoder_->Invalidate(ts); });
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
  const bool newPicture = pacer_.HasNewPicture();
  if (newPicture) {
    stages_.Add(3, now - captureTime_, freq);
  }
  pacer_.RecordSubmission(newPicture, now);
  pacer_.MarkSubmittedPicture();
  prevCaptureTime_ = captureTime_;
  int32_t fps = fps_.load();
  ctl.timestamp = timestamp_;
  timestamp_ += 10'000'000 / (fps < 1 ? 60 : fps);

  RingEntry& slot = ring_[ringNext_];
  ringNext_ = (ringNext_ + 1) % 16;
  slot.timestamp = ctl.timestamp;
  slot.submit = now;
  slot.capture = newPicture ? captureTime_ : now;
  slot.flags = frameFlags;

  Code c = simulatedFailure_ ? kFail
                             : encoder_->Encode(converter_.Output(), ctl, [this](const EncodedPacket& p) { Deliver(p); });
  SideSignal(this);
  if (!Failed(c)) {
    consecutiveFailures_ = 0;
    if (streaks_.load() > 0 && Sys::TickMs() - lastStreakTick_ >= 60'000) streaks_.store(0);
    return;
  }
  slot.submit = 0;
  if (!hw) return;  // a refused software frame is simply not encoded
  keyRequest_.store(true);
  if (encoder_->DeviceLost()) {
    SetError(ErrorText("GPU lost", c));
    fatal_ = true;
    return;
  }
  if (++consecutiveFailures_ < 3) return;
  consecutiveFailures_ = 0;
  int64_t t = Sys::TickMs();
  bool second = streaks_.load() > 0 && t - lastStreakTick_ < 60'000;
  streaks_.fetch_add(1);
  if (second) failedWhileStreaming_.store(true);
  lastStreakTick_ = t;
  RequestResize(outW_.load(), outH_.load());
}

void StreamSession::Deliver(const EncodedPacket& p) {
  const int64_t now = Sys::Counter();
  const int64_t freq = Sys::Frequency();
  int32_t flags = 0;
  for (auto& e : ring_) {
    if (e.submit != 0 && e.timestamp == p.timestamp) {
      int64_t us = (now - e.submit) * 1'000'000 / freq;
      encodeSum_.fetch_add(us);
      encodeCount_.fetch_add(1);
      stages_.AddUs(4, us);
      if (e.capture != 0) {
        int64_t hus = (now - e.capture) * 1'000'000 / freq;
        int32_t h = static_cast<int32_t>(std::min<int64_t>(hus, 2147483647));
        hostSum_.fetch_add(h);
        hostCount_.fetch_add(1);
        AtomicMin<int32_t>(hostMin_, h);
        AtomicMax<int32_t>(hostMax_, h);
        lastHostUs_.store(h);
      }
      flags = e.flags;
      e.submit = 0;
      break;
    }
  }
  if (p.key) flags = FrameKey;
  if (rfi_.Kept() > 0) rfi_.AddFrame(p.timestamp, p.key);
  if (p.size == 0 || abandoned_.load()) return;
  out_.fetch_add(1);
  callback_(user_, p.data, static_cast<uint32_t>(p.size), flags, p.timestamp);
}

}  // namespace Pylonar::Stream
