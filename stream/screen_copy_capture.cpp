// The screen of a wlroots compositor through its own screen copies, where its portal gives no
// stream (the wlroots portal casts only with DMA-BUF screen copies, which a compositor without
// a render node cannot make).
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wayland/screen_copy.h"
#include "stream/capture_source.h"
#include "stream/pipewire_capture.h"
#include "stream/pipewire_pods.h"

namespace Pylonar::Stream {

namespace W = Platform::Wayland;

namespace {

constexpr int32_t FirstCopyMs = 5000;
constexpr int32_t MaxFailWaitMs = 1000;

int RowFormat(W::ScreenCopy::Layout layout) {
  switch (layout) {
    case W::ScreenCopy::Layout::Bgra: return PYLONAR_PW_BGRA;
    case W::ScreenCopy::Layout::Bgrx: return PYLONAR_PW_BGRX;
    case W::ScreenCopy::Layout::Rgba: return PYLONAR_PW_RGBA;
    case W::ScreenCopy::Layout::Rgbx: return PYLONAR_PW_RGBX;
  }
  return PYLONAR_PW_BGRX;
}

class ScreenCopySource final : public CaptureSource {
 public:
  explicit ScreenCopySource(int32_t target) : target_(target) {}

  CaptureKind Kind() const override { return CaptureKind::Duplication; }

  Code Setup(bool wantHdr, CaptureInfo& info) override {
    std::string error;
    copy_ = W::ScreenCopy::Open(target_, error);
    if (!copy_) return Fail;
    // The size is that of the first copy.
    if (copy_->Next(FirstCopyMs, [&](const W::ScreenCopy::Frame& f) { Take(f); }) != W::ScreenCopy::Taken) return Fail;
    capW_ = width_ & ~1;
    capH_ = height_ & ~1;
    if (capW_ <= 0 || capH_ <= 0) return Fail;
    fresh_ = true;
    const W::VirtualInput::Box place = copy_->Place();
    info.width = capW_;
    info.height = capH_;
    info.monitor = Rect{place.x, place.y, place.x + capW_, place.y + capH_};
    info.hdrCapable = false;
    if (wantHdr) info.hdrOffText = "no HDR pictures from the screen copies";
    std::lock_guard hold(mu_);
    counters_.open = true;
    return Ok;
  }

  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    if (!fresh_) {
      const auto r = copy_->Next(std::max(0, timeoutMs), [&](const W::ScreenCopy::Frame& f) { fresh_ = Take(f); });
      if (r != W::ScreenCopy::Taken) {
        std::lock_guard hold(mu_);
        if (r == W::ScreenCopy::Waiting) {
          ++counters_.waited;
        } else {
          ++counters_.failed;
          counters_.open = false;
        }
      }
      // A refused copy is asked again at the caller's pace, not at once.
      if (r == W::ScreenCopy::Failed)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeoutMs, 1, MaxFailWaitMs)));
      if (!fresh_) return false;
    }
    fresh_ = false;
    const bool ok = convert(CanvasPicture(canvas_, width_, capW_, capH_));
    std::lock_guard hold(mu_);
    if (ok) {
      ++counters_.got;
      counters_.open = true;
    } else {
      ++counters_.failed;
    }
    return ok;
  }

  // A still output gives no copy with damage: the next acquire hands the canvas over as it is.
  void Again() override { fresh_ = fresh_ || width_ > 0; }

  bool Counters(CaptureCounters& out) override {
    std::lock_guard hold(mu_);
    out = counters_;
    return true;
  }

 private:
  // Copies the changed parts into the canvas; true when anything of the capture changed. The
  // canvas keeps the first copy's size; a later larger output shows its top-left part.
  bool Take(const W::ScreenCopy::Frame& f) {
    if (width_ == 0) {
      width_ = f.width;
      height_ = f.height;
      canvas_.assign(static_cast<size_t>(width_) * height_, 0xFF000000u);
    }
    const int32_t w = std::min(f.width, width_), h = std::min(f.height, height_);
    const int format = RowFormat(f.layout);
    bool changed = false;
    for (const W::ScreenCopy::Damage& d : f.damage) {
      const int32_t x0 = std::clamp(d.x, 0, w), y0 = std::clamp(d.y, 0, h);
      const int32_t x1 = std::clamp(d.x + d.width, x0, w), y1 = std::clamp(d.y + d.height, y0, h);
      for (int32_t y = y0; y < y1; ++y)
        CopyBgraRow(&canvas_[static_cast<size_t>(y) * width_ + x0], f.rows[static_cast<size_t>(y)] + x0 * 4, x1 - x0,
                    format);
      changed = changed || (x1 > x0 && y1 > y0);
    }
    return changed;
  }

  const int32_t target_;
  std::unique_ptr<W::ScreenCopy> copy_;
  int32_t width_ = 0, height_ = 0, capW_ = 0, capH_ = 0;
  std::vector<uint32_t> canvas_;
  bool fresh_ = false;  // the canvas holds a picture not yet handed on
  std::mutex mu_;       // the counters, read from any thread
  CaptureCounters counters_;
};

}  // namespace

std::unique_ptr<CaptureSource> MakeScreenCopySource(int32_t target) { return std::make_unique<ScreenCopySource>(target); }

}  // namespace Pylonar::Stream
