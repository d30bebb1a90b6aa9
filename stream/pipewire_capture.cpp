#include "stream/pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/wayland/mutter.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/screen_copy.h"
#include "platform/wayland/virtual_input.h"
#include "stream/capture_source.h"
#include "stream/pipewire_pods.h"

namespace Pylonar::Stream {

namespace W = Platform::Wayland;

namespace {

constexpr int FirstPictureMs = 5000;
constexpr int MaxDamage = 16;

void EnsurePipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

void CopyBgraRow(uint32_t* dst, const uint8_t* src, int32_t n, int format) {
  if (format == PYLONAR_PW_BGRX || format == PYLONAR_PW_BGRA) {
    std::memcpy(dst, src, static_cast<size_t>(n) * 4);
    if (format == PYLONAR_PW_BGRX)
      for (int32_t i = 0; i < n; ++i) dst[i] |= 0xFF000000u;
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = src + static_cast<size_t>(i) * 4;
    const uint32_t a = format == PYLONAR_PW_RGBA ? p[3] : 0xFFu;
    dst[i] = (a << 24) | (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  }
}

SourcePicture CanvasPicture(const std::vector<uint32_t>& canvas, int32_t width, int32_t capW, int32_t capH) {
  SourcePicture pic;
  pic.data = reinterpret_cast<const uint8_t*>(canvas.data());
  pic.stride = width * 4;
  pic.width = capW;
  pic.height = capH;
  pic.format = PixelFormat::Bgra8;
  return pic;
}

namespace {

class PipeWireSource final : public CaptureSource {
 public:
  PipeWireSource(std::unique_ptr<W::ScreenCast> cast, W::CastStream stream)
      : cast_(std::move(cast)), stream_(stream) {}

  ~PipeWireSource() override {
    if (loop_) {
      pw_thread_loop_lock(loop_);
      if (pwStream_) pw_stream_disconnect(pwStream_);
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);
    }
    if (pwStream_) pw_stream_destroy(pwStream_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }

  CaptureKind Kind() const override {
    return stream_.sourceType == W::Cast::Window ? CaptureKind::Window : CaptureKind::Duplication;
  }

  Code Setup(bool wantHdr, CaptureInfo& info) override {
    std::string error;
    const int fd = cast_->OpenRemote(error);
    if (fd < 0) return Fail;
    EnsurePipeWire();
    loop_ = pw_thread_loop_new("qvs-pipewire", nullptr);
    if (!loop_) {
      close(fd);
      return Fail;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) < 0) {
      close(fd);
      return Fail;
    }
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // takes the descriptor
    bool ok = core_ != nullptr;
    if (ok) {
      pwStream_ = pw_stream_new(core_, "pylonar-screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
      ok = pwStream_ != nullptr;
    }
    if (ok) {
      events_.version = PW_VERSION_STREAM_EVENTS;
      events_.param_changed = &PipeWireSource::OnParam;
      events_.process = &PipeWireSource::OnProcess;
      events_.state_changed = &PipeWireSource::OnState;
      pw_stream_add_listener(pwStream_, &hook_, &events_, this);
      uint8_t buf[1024];
      const spa_pod* params[1];
      const uint32_t n = pylonar_pw_formats(buf, sizeof buf, params, 1);
      ok = n > 0 && pw_stream_connect(pwStream_, PW_DIRECTION_INPUT, stream_.node,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                      params, n) >= 0;
    }
    pw_thread_loop_unlock(loop_);
    if (!ok) return Fail;
    // The size is the negotiated format's; the first picture shows that the stream runs.
    {
      std::unique_lock hold(mu_);
      if (!cv_.wait_for(hold, std::chrono::milliseconds(FirstPictureMs), [&] { return seq_ > 0 || failed_; }) ||
          failed_)
        return Fail;
      capW_ = width_ & ~1;
      capH_ = height_ & ~1;
    }
    if (capW_ <= 0 || capH_ <= 0) return Fail;
    info.width = capW_;
    info.height = capH_;
    info.monitor = Rect{stream_.x, stream_.y, stream_.x + capW_, stream_.y + capH_};
    info.hdrCapable = false;
    if (wantHdr) info.hdrOffText = "no HDR pictures from the screen cast";
    return Ok;
  }

  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    SourcePicture pic;
    {
      std::unique_lock hold(mu_);
      if (!cv_.wait_for(hold, std::chrono::milliseconds(std::max(0, timeoutMs)),
                        [&] { return seq_ != taken_ || (again_ && seq_ > 0); })) {
        ++counters_.waited;
        return false;
      }
      taken_ = seq_;
      again_ = false;
      converting_ = true;
      pic = CanvasPicture(canvas_, width_, capW_, capH_);
    }
    // The canvas is read without the lock: meanwhile the stream's thread keeps the newest
    // buffer back rather than wait for the conversion, and it is copied in here after.
    const bool ok = convert(pic);
    pw_thread_loop_lock(loop_);
    pw_buffer* held = nullptr;
    {
      std::lock_guard hold(mu_);
      converting_ = false;
      std::swap(held, held_);
      if (ok) ++counters_.got;
      else ++counters_.failed;
    }
    if (held) {
      Take(held->buffer);
      pw_stream_queue_buffer(pwStream_, held);
    }
    pw_thread_loop_unlock(loop_);
    return ok;
  }

  // A still screen sends no new buffer: the next acquire hands the canvas over as it is.
  void Again() override {
    {
      std::lock_guard hold(mu_);
      again_ = true;
    }
    cv_.notify_all();
  }

  bool Pointer(PointerReport& report) override {
    std::lock_guard hold(mu_);
    if (!cursorSeen_) return false;
    if (stream_.sourceType == W::Cast::Window &&
        (cursorX_ < 0 || cursorY_ < 0 || cursorX_ >= streamW_ || cursorY_ >= streamH_)) {
      // Off the shared window: hidden, at no place, and its shape kept for when it is back.
      report = PointerReport{};
      return true;
    }
    report.x = cursorX_;
    report.y = cursorY_;
    report.visible = 1;
    if (shapeChanged_ && !shape_.empty()) {
      report.pixels = shape_.data();
      report.width = shapeW_;
      report.height = shapeH_;
      report.hotX = hotX_;
      report.hotY = hotY_;
      shapeChanged_ = false;
    }
    return true;
  }

  bool Counters(CaptureCounters& out) override {
    std::lock_guard hold(mu_);
    out = counters_;
    out.open = seq_ > 0 && !failed_;
    return true;
  }

 private:
  static void OnState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* self = static_cast<PipeWireSource*>(data);
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    {
      std::lock_guard hold(self->mu_);
      self->failed_ = true;
    }
    self->cv_.notify_all();
  }

  static void OnParam(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireSource*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    int32_t w = 0, h = 0;
    const int format = pylonar_pw_format(param, &w, &h);
    {
      std::lock_guard hold(self->mu_);
      if (format == 0 || w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        self->failed_ = true;
        self->cv_.notify_all();
        return;
      }
      self->format_ = format;
      // The capture size stays that of the first format; a later size shows its top-left part.
      if (self->width_ == 0) {
        self->width_ = w;
        self->height_ = h;
        self->canvas_.assign(static_cast<size_t>(w) * h, 0xFF000000u);
      }
      self->streamW_ = w;
      self->streamH_ = h;
    }
    uint8_t buf[1024];
    const spa_pod* params[4];
    const uint32_t n = pylonar_pw_buffers(buf, sizeof buf, params, 4);
    pw_stream_update_params(self->pwStream_, params, n);
  }

  static void OnProcess(void* data) {
    auto* self = static_cast<PipeWireSource*>(data);
    // The newest buffer is the one shown; older ones go back at once, their damage copied from
    // the newest (each buffer's damage is its change from the one before: a window drawn in the
    // first frames of the cast comes in several buffers at once).
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->pwStream_)) {
      if (newest) {
        self->Skip(newest->buffer);
        pw_stream_queue_buffer(self->pwStream_, newest);
      }
      newest = b;
    }
    if (!newest) return;
    {
      std::lock_guard hold(self->mu_);
      // One kept back while the canvas was converted is older than this one.
      if (self->held_) {
        self->SkipLocked(self->held_->buffer);
        pw_stream_queue_buffer(self->pwStream_, self->held_);
        self->held_ = nullptr;
      }
      if (self->converting_) {
        self->held_ = newest;
        return;
      }
    }
    self->Take(newest->buffer);
    pw_stream_queue_buffer(self->pwStream_, newest);
  }

  // The damage of a buffer that is not shown, for the next one shown to copy as well.
  void Skip(spa_buffer* b) {
    std::lock_guard hold(mu_);
    SkipLocked(b);
  }
  void SkipLocked(spa_buffer* b) {
    if (b->n_datas < 1 || !b->datas[0].chunk || b->datas[0].chunk->size == 0) return;  // a cursor-only buffer
    pylonar_pw_rect rects[MaxDamage];
    const int n = pylonar_pw_corrupted(b) ? -1 : pylonar_pw_damage(b, rects, MaxDamage);
    if (n < 0 || missed_.size() + static_cast<size_t>(n) > MaxDamage) missedAll_ = true;
    else missed_.insert(missed_.end(), rects, rects + n);
  }

  void Take(spa_buffer* b) {
    bool picture = false;
    {
      std::lock_guard hold(mu_);
      pylonar_pw_cursor c{};
      if (pylonar_pw_read_cursor(b, &c)) {
        cursorSeen_ = true;
        cursorX_ = c.x;
        cursorY_ = c.y;
        if (c.pixels) {
          shapeW_ = c.width;
          shapeH_ = c.height;
          hotX_ = c.hotX;
          hotY_ = c.hotY;
          shape_.resize(static_cast<size_t>(c.width) * c.height);
          for (int32_t y = 0; y < c.height; ++y)
            CopyBgraRow(&shape_[static_cast<size_t>(y) * c.width], c.pixels + static_cast<size_t>(y) * c.stride, c.width,
                    c.format == PYLONAR_PW_BGRX ? PYLONAR_PW_BGRA : c.format == PYLONAR_PW_RGBX ? PYLONAR_PW_RGBA : c.format);
          shapeChanged_ = true;
        }
      }
      if (b->n_datas < 1) return;
      if (pylonar_pw_corrupted(b)) {
        missedAll_ = true;
        return;
      }
      const spa_data& d = b->datas[0];
      if (!d.data || !d.chunk || d.chunk->size == 0 || width_ == 0) return;  // a cursor-only buffer
      const int32_t stride = d.chunk->stride > 0 ? d.chunk->stride : streamW_ * 4;
      const uint64_t offset = d.chunk->offset % std::max<uint32_t>(d.maxsize, 1);
      const int32_t w = std::min(streamW_, width_), h = std::min(streamH_, height_);
      if (stride < w * 4 || offset + static_cast<uint64_t>(stride) * (h - 1) + static_cast<uint64_t>(w) * 4 > d.maxsize) {
        ++counters_.failed;
        missedAll_ = true;
        return;
      }
      const uint8_t* src = static_cast<const uint8_t*>(d.data) + offset;
      pylonar_pw_rect rects[2 * MaxDamage];
      int n = pylonar_pw_damage(b, rects, MaxDamage);
      if (n < 0 || seq_ == 0 || missedAll_) {
        n = 1;
        rects[0] = {0, 0, w, h};
      } else {
        std::copy(missed_.begin(), missed_.end(), rects + n);
        n += static_cast<int>(missed_.size());
      }
      missed_.clear();
      missedAll_ = false;
      for (int i = 0; i < n; ++i) {
        const int32_t x0 = std::clamp(rects[i].x, 0, w), y0 = std::clamp(rects[i].y, 0, h);
        const int32_t x1 = std::clamp(rects[i].x + rects[i].width, x0, w);
        const int32_t y1 = std::clamp(rects[i].y + rects[i].height, y0, h);
        for (int32_t y = y0; y < y1; ++y)
          CopyBgraRow(&canvas_[static_cast<size_t>(y) * width_ + x0], src + static_cast<size_t>(y) * stride + x0 * 4,
                  x1 - x0, format_);
        picture = picture || (x1 > x0 && y1 > y0);
      }
      if (picture) ++seq_;
    }
    if (picture) cv_.notify_all();
  }

  std::unique_ptr<W::ScreenCast> cast_;
  W::CastStream stream_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* pwStream_ = nullptr;
  spa_hook hook_{};
  pw_stream_events events_{};

  std::mutex mu_;
  std::condition_variable cv_;
  bool failed_ = false;
  int format_ = 0;
  int32_t width_ = 0, height_ = 0, streamW_ = 0, streamH_ = 0, capW_ = 0, capH_ = 0;
  std::vector<uint32_t> canvas_;
  // The damage of buffers not shown since the last one taken (all: the whole picture).
  std::vector<pylonar_pw_rect> missed_;
  bool missedAll_ = false;
  // While an acquire converts the canvas: the newest buffer, not yet copied (the stream's
  // thread queues it back when a newer one comes, or the acquire copies it when it is done).
  bool converting_ = false;
  pw_buffer* held_ = nullptr;
  uint64_t seq_ = 0, taken_ = 0;
  bool again_ = false;  // the next acquire takes the canvas though no buffer came
  CaptureCounters counters_;
  bool cursorSeen_ = false, shapeChanged_ = false;
  int32_t cursorX_ = 0, cursorY_ = 0, shapeW_ = 0, shapeH_ = 0, hotX_ = 0, hotY_ = 0;
  std::vector<uint32_t> shape_;
};

std::vector<W::VirtualInput::Box> Monitors() { return W::ListOutputs(); }

// GNOME's own screen cast, which asks no one: the monitor of the same place in the compositor's
// display configuration, else its primary one.
std::unique_ptr<CaptureSource> OpenCompositorCast(int32_t target, Code& code) {
  W::MutterCastRequest req;
  const std::vector<std::string> connectors = W::MutterMonitors();
  if (target >= 0 && static_cast<size_t>(target) < connectors.size()) req.connector = connectors[static_cast<size_t>(target)];
  std::string error;
  auto cast = W::OpenMutterCast(req, error);
  if (!cast) {
    code = Fail;
    return nullptr;
  }
  const W::CastStream stream = cast->Streams().front();
  code = Ok;
  return std::make_unique<PipeWireSource>(std::move(cast), stream);
}

// The portal's stream where it runs, else the compositor's own screen copies: the wlroots
// portal opens a cast it then cannot feed without DMA-BUF, which shows only as a stream that
// never starts.
class CastOrCopies final : public CaptureSource {
 public:
  CastOrCopies(std::unique_ptr<CaptureSource> cast, int32_t target) : source_(std::move(cast)), target_(target) {}

  CaptureKind Kind() const override { return source_->Kind(); }
  Code Setup(bool wantHdr, CaptureInfo& info) override {
    const Code c = source_->Setup(wantHdr, info);
    if (!Failed(c)) return c;
    source_ = MakeScreenCopySource(target_);
    return source_->Setup(wantHdr, info);
  }
  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    return source_->Acquire(timeoutMs, convert);
  }
  void Again() override { source_->Again(); }
  bool Pointer(PointerReport& report) override { return source_->Pointer(report); }
  bool Counters(CaptureCounters& out) override { return source_->Counters(out); }

 private:
  std::unique_ptr<CaptureSource> source_;
  const int32_t target_;
};

std::unique_ptr<CaptureSource> OpenPortalCast(int32_t target, Code& code) {
  W::CastRequest req;
  req.types = W::Cast::Monitor;
  req.restoreToken = W::LoadToken(W::CastTokenKind);
  std::string error;
  auto cast = W::CastSession::Open(req, error);
  if (!cast && !req.restoreToken.empty()) {
    // A token the portal no longer knows: ask afresh.
    req.restoreToken.clear();
    cast = W::CastSession::Open(req, error);
  }
  if (!cast) {
    // GNOME's own cast is there but not allowed without asking, and the portal's question had
    // no answer: the person is told where to allow it.
    code = W::IsDeclined(error)                   ? Declined
           : W::QueryMutterOffer().screenCast ? AsksEachTime
                                              : Fail;
    return nullptr;
  }
  if (!cast->RestoreToken().empty()) W::SaveToken(W::CastTokenKind, cast->RestoreToken());
  const auto& streams = cast->Streams();
  // The portal's choice stands for the asked monitor: the stream at that monitor's place when
  // the portal gave several, else its first.
  W::CastStream chosen = streams.front();
  const auto monitors = Monitors();
  if (target >= 0 && static_cast<size_t>(target) < monitors.size())
    for (const auto& s : streams)
      if (s.x == monitors[static_cast<size_t>(target)].x && s.y == monitors[static_cast<size_t>(target)].y) chosen = s;
  code = Ok;
  return std::make_unique<PipeWireSource>(std::move(cast), chosen);
}

std::unique_ptr<CaptureSource> OpenCast(int32_t target, Code& code) {
  if (W::UnattendedAccess() && W::QueryMutterOffer().screenCast) return OpenCompositorCast(target, code);
  const bool copies = W::ScreenCopy::Offered();
  const bool portal = W::QueryCastOffer().present;
  if (!portal && !copies) {
    code = W::QueryMutterOffer().screenCast ? AsksEachTime : NoDesktopCapture;
    return nullptr;
  }
  auto cast = portal ? OpenPortalCast(target, code) : nullptr;
  if (!copies) return cast;
  code = Ok;
  if (!cast) return MakeScreenCopySource(target);
  return std::make_unique<CastOrCopies>(std::move(cast), target);
}

}  // namespace

bool RegisterPipeWireBackend() {
  // In a Wayland session XWayland's root shows none of the desktop: a compositor that offers no
  // capture at all is told as such, not shown black.
  if (!W::IsWaylandSession()) return false;
  ScreenBackend b;
  b.open = [](int32_t target, uint32_t&, Code& code) { return OpenCast(target, code); };
  b.monitorCount = [] { return static_cast<int32_t>(Monitors().size()); };
  b.monitorRect = [](int32_t index, int32_t* x, int32_t* y, int32_t* w, int32_t* h) -> int32_t {
    const auto m = Monitors();
    if (index < 0 || static_cast<size_t>(index) >= m.size()) return 0;
    const auto& o = m[static_cast<size_t>(index)];
    if (x) *x = o.x;
    if (y) *y = o.y;
    if (w) *w = o.width;
    if (h) *h = o.height;
    return 1;
  };
  b.screenDrawn = [] { return 1; };
  b.primarySize = [](int32_t& w, int32_t& h) {
    const auto m = Monitors();
    if (m.empty()) return false;
    w = m.front().width;
    h = m.front().height;
    return true;
  };
  b.isWindow = [](uint64_t) { return false; };
  SetScreenBackend(std::move(b));
  return true;
}

}  // namespace Pylonar::Stream
