// The qvs_ exports. No exception leaves them: each body runs inside Guard, which turns any
// exception into the export's "nothing done" result.
#define PYLONAR_STREAM_BUILD 1
#include "stream/qvs.h"

#include <utility>

#include "stream/backends.h"
#include "stream/capture_source.h"
#include "stream/stream_session.h"
#include "stream/video_encoder.h"

using Pylonar::Stream::StreamSession;

namespace {

StreamSession* S(qvs_session* s) { return reinterpret_cast<StreamSession*>(s); }

template <typename R, typename F>
R Guard(R fallback, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

template <typename F>
void GuardVoid(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

void Out(int32_t* p, int32_t v) {
  if (p) *p = v;
}

// A call on a session handle reaches the session only while its owner has not stopped it: a
// handle kept past qvs_stop gives the call's "nothing done" result instead of freed memory.
template <typename R, typename F>
R At(qvs_session* s, R fallback, F&& f) noexcept {
  return Guard<R>(fallback, [&]() -> R {
    const std::shared_ptr<StreamSession> held = StreamSession::Held(S(s));
    return held ? static_cast<R>(f(*held)) : fallback;
  });
}

template <typename F>
void AtVoid(qvs_session* s, F&& f) noexcept {
  GuardVoid([&] {
    if (const std::shared_ptr<StreamSession> held = StreamSession::Held(S(s))) f(*held);
  });
}

}  // namespace

extern "C" {

qvs_session* qvs_start3(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                        uint32_t flags, qvs_frame_fn callback, void* user, char* error, int32_t error_length) {
  return Guard<qvs_session*>(nullptr, [&]() -> qvs_session* {
    Pylonar::Stream::RegisterBackends();
    Pylonar::Stream::StartParams p;
    p.target = target;
    p.width = width;
    p.height = height;
    p.frameRate = fps;
    p.bitRate = kbps;
    p.codec = codec;
    p.flags = flags;
    p.callback = callback;
    p.user = user;
    return reinterpret_cast<qvs_session*>(StreamSession::Start(p, nullptr, error, error_length));
  });
}

qvs_session* qvs_start2(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                        qvs_frame_fn callback, void* user, char* error, int32_t error_length) {
  return qvs_start3(target, width, height, fps, kbps, codec, 0, callback, user, error, error_length);
}

qvs_session* qvs_start(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps,
                       qvs_frame_fn callback, void* user, char* error, int32_t error_length) {
  return qvs_start3(target, width, height, fps, kbps, 0, 0, callback, user, error, error_length);
}

void qvs_stop(qvs_session* s) {
  GuardVoid([&] { StreamSession::Stop(S(s)); });
}

int32_t qvs_av1(void) {
  return Guard<int32_t>(0, [] {
    Pylonar::Stream::RegisterBackends();
    return Pylonar::Stream::CodecAvailable(Pylonar::Stream::Codec::Av1) ? 1 : 0;
  });
}

int32_t qvs_hevc(void) {
  return Guard<int32_t>(0, [] {
    Pylonar::Stream::RegisterBackends();
    return Pylonar::Stream::CodecAvailable(Pylonar::Stream::Codec::Hevc) ? 1 : 0;
  });
}

int32_t qvs_monitor_rect(int32_t index, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  return Guard<int32_t>(0, [&]() -> int32_t {
    if (index < -1) return 0;
    Pylonar::Stream::RegisterBackends();
    auto b = Pylonar::Stream::GetScreenBackend();
    if (!b.monitorRect) return 0;
    int32_t lx = 0, ly = 0, lw = 0, lh = 0;
    int32_t r = b.monitorRect(index, &lx, &ly, &lw, &lh);
    Out(x, lx);
    Out(y, ly);
    Out(width, lw);
    Out(height, lh);
    return r;
  });
}

int32_t qvs_screen_drawn(void) {
  return Guard<int32_t>(1, []() -> int32_t {
    Pylonar::Stream::RegisterBackends();
    auto b = Pylonar::Stream::GetScreenBackend();
    return b.screenDrawn ? b.screenDrawn() : 1;
  });
}

void qvs_bitrate(qvs_session* s, int32_t kbps) {
  AtVoid(s, [&](StreamSession& x) { x.Requests().BitRate(kbps); });
}
void qvs_fps(qvs_session* s, int32_t fps) {
  AtVoid(s, [&](StreamSession& x) { x.Requests().FrameRate(fps); });
}
void qvs_resize(qvs_session* s, int32_t width, int32_t height) {
  AtVoid(s, [&](StreamSession& x) { x.Requests().Resize(width, height); });
}
void qvs_preset(qvs_session* s, uint32_t bits) {
  AtVoid(s, [&](StreamSession& x) { x.Requests().Preset(bits); });
}
void qvs_keyframe(qvs_session* s) {
  AtVoid(s, [&](StreamSession& x) { x.Requests().KeyFrame(); });
}
void qvs_ltr_use(qvs_session* s, int32_t index) {
  AtVoid(s, [&](StreamSession& x) { x.Requests().LtrUse(index); });
}
int32_t qvs_rfi(qvs_session* s, int64_t timestamp) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Requests().Invalidation(timestamp); });
}
int32_t qvs_window(qvs_session* s, uint64_t window) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Capturing().RequestWindow(window); });
}
void qvs_push(qvs_session* s, const uint8_t* bgra, int32_t width, int32_t height) {
  if (bgra) AtVoid(s, [&](StreamSession& x) { x.Capturing().Push(bgra, width, height); });
}
void qvs_on_pointer(qvs_session* s, qvs_pointer_fn fn) {
  AtVoid(s, [&](StreamSession& x) { x.Capturing().SetPointerFn(fn); });
}

int32_t qvs_width(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Settings().outW.load(); });
}
int32_t qvs_height(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Settings().outH.load(); });
}

void qvs_rect(qvs_session* s, int32_t* left, int32_t* top, int32_t* width, int32_t* height) {
  AtVoid(s, [&](StreamSession& x) {
    auto r = x.Capturing().Monitor();
    Out(left, r.left);
    Out(top, r.top);
    Out(width, r.Width());
    Out(height, r.Height());
  });
}

void qvs_view(qvs_session* s, int32_t* left, int32_t* top, int32_t* width, int32_t* height) {
  AtVoid(s, [&](StreamSession& x) {
    auto r = x.Capturing().View();
    Out(left, r.left);
    Out(top, r.top);
    Out(width, r.Width());
    Out(height, r.Height());
  });
}

int32_t qvs_capture(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return static_cast<int32_t>(x.Capturing().Kind()); });
}
int32_t qvs_window_state(qvs_session* s, int32_t* age_ms) {
  Out(age_ms, 0);
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Capturing().WindowState(age_ms); });
}
int32_t qvs_drawing(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Capturing().Drawing(); });
}
int32_t qvs_changed(qvs_session* s) {
  return At<int32_t>(s, -1, [&](StreamSession& x) { return x.Capturing().Changed(); });
}
int32_t qvs_rested(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Condition().Rested(); });
}
int32_t qvs_hardware(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Encoding().HardwareEncoder(); });
}
int32_t qvs_is_hevc(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Settings().codec == Pylonar::Stream::Codec::Hevc ? 1 : 0; });
}
int32_t qvs_is_444(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Settings().use444.load() ? 1 : 0; });
}

int32_t qvs_is_hdr(qvs_session* s, char* text, int32_t length) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.IsHdr(text, length); });
}
int32_t qvs_refresh(qvs_session* s, char* text, int32_t length) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Encoding().Refresh(text, length); });
}
int32_t qvs_codec_report(qvs_session* s, char* text, int32_t length) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Encoding().CodecReport(text, length); });
}
int32_t qvs_diag(qvs_session* s, char* text, int32_t length) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Diag(text, length); });
}
int32_t qvs_encode_us(qvs_session* s) {
  return At<int32_t>(s, -1, [&](StreamSession& x) { return x.Stats().EncodeUs(); });
}
int32_t qvs_host_latency(qvs_session* s, int32_t* min, int32_t* max) {
  Out(min, -1);
  Out(max, -1);
  return At<int32_t>(s, -1, [&](StreamSession& x) { return x.Stats().HostLatency(min, max); });
}
int32_t qvs_last_host_us(qvs_session* s) {
  return At<int32_t>(s, -1, [&](StreamSession& x) { return x.Stats().LastHostUs(); });
}
int32_t qvs_stages(qvs_session* s, int32_t* averages, int32_t* maxima, int32_t count) {
  return At<int32_t>(s, 5, [&](StreamSession& x) { return x.Stages().Read(averages, maxima, count); });
}
int32_t qvs_pace(qvs_session* s, int32_t* values, int32_t count) {
  return At<int32_t>(s, 15, [&](StreamSession& x) { return x.Pacing().ReadPace(values, count); });
}
int64_t qvs_held(qvs_session* s) {
  return At<int64_t>(s, 0, [&](StreamSession& x) { return x.Pacing().HeldTotal(); });
}
int32_t qvs_ltr(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Requests().Ltr(); });
}
int32_t qvs_rfi_on(qvs_session* s) {
  return At<int32_t>(s, 0, [&](StreamSession& x) { return x.Requests().RfiOn(); });
}
void qvs_rfi_stats(qvs_session* s, int32_t* values, int32_t count) {
  AtVoid(s, [&](StreamSession& x) { x.Frames().RfiStats(values, count); });
}

}  // extern "C"
