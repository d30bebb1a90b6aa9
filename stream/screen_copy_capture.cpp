// The screen of a wlroots compositor through its own screen copies, where its portal gives no
// stream (the wlroots portal casts only with DMA-BUF screen copies, which a compositor without
// a render node cannot make).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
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

// The copies are taken on a thread of their own, each asked as soon as the one before is in:
// the compositor makes a copy only at its next frame after the request, so a request that
// waited for the encoder to ask for a picture would miss the frames made meanwhile. The thread
// keeps the newest picture in a canvas of its own; an acquire brings the rows changed since the
// last one into the canvas it converts.
class ScreenCopySource final : public CaptureSource {
 public:
  explicit ScreenCopySource(int32_t target) : target_(target) {}
  ~ScreenCopySource() override {
    stop_ = true;
    if (copier_.joinable()) copier_.join();
  }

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
    canvas_ = newest_;
    const W::VirtualInput::Box place = copy_->Place();
    info.width = capW_;
    info.height = capH_;
    info.monitor = Rect{place.x, place.y, place.x + capW_, place.y + capH_};
    info.hdrCapable = false;
    if (wantHdr) info.hdrOffText = "no HDR pictures from the screen copies";
    {
      std::lock_guard hold(mu_);
      counters_.open = true;
      fresh_ = true;
      changed_ = {};
    }
    copier_ = std::thread([this] { CopyLoop(); });
    return Ok;
  }

  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    {
      std::unique_lock hold(mu_);
      if (!wake_.wait_for(hold, std::chrono::milliseconds(std::max(0, timeoutMs)), [&] { return fresh_; })) {
        ++counters_.waited;
        return false;
      }
      fresh_ = false;
      // The rows changed since the last acquire, from the copier's canvas.
      const Box c = std::exchange(changed_, {});
      for (int32_t y = c.y0; y < c.y1; ++y) {
        const size_t at = static_cast<size_t>(y) * width_ + c.x0;
        std::memcpy(&canvas_[at], &newest_[at], static_cast<size_t>(c.x1 - c.x0) * 4);
      }
    }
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
  void Again() override {
    {
      std::lock_guard hold(mu_);
      fresh_ = fresh_ || width_ > 0;
    }
    wake_.notify_all();
  }

  bool Counters(CaptureCounters& out) override {
    std::lock_guard hold(mu_);
    out = counters_;
    return true;
  }

 private:
  // The part of the canvas changed since the last acquire.
  struct Box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };

  // Copies until the source ends; a refused copy is asked again after a pause.
  void CopyLoop() {
    while (!stop_) {
      bool taken = false;
      const auto r = copy_->Next(StopCheckMs, [&](const W::ScreenCopy::Frame& f) {
        std::lock_guard hold(mu_);
        taken = Take(f);
        fresh_ = fresh_ || taken;
      });
      if (taken) wake_.notify_all();
      if (r != W::ScreenCopy::Failed) continue;
      {
        std::lock_guard hold(mu_);
        ++counters_.failed;
        counters_.open = false;
      }
      for (int32_t waited = 0; waited < MaxFailWaitMs && !stop_; waited += StopCheckMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(StopCheckMs));
    }
  }

  // Copies the changed parts into the copier's canvas; true when anything of the capture
  // changed. The canvas keeps the first copy's size; a later larger output shows its top-left
  // part.
  bool Take(const W::ScreenCopy::Frame& f) {
    if (width_ == 0) {
      width_ = f.width;
      height_ = f.height;
      newest_.assign(static_cast<size_t>(width_) * height_, 0xFF000000u);
    }
    const int32_t w = std::min(f.width, width_), h = std::min(f.height, height_);
    const int format = RowFormat(f.layout);
    bool changed = false;
    for (const W::ScreenCopy::Damage& d : f.damage) {
      const int32_t x0 = std::clamp(d.x, 0, w), y0 = std::clamp(d.y, 0, h);
      const int32_t x1 = std::clamp(d.x + d.width, x0, w), y1 = std::clamp(d.y + d.height, y0, h);
      if (x1 <= x0 || y1 <= y0) continue;
      for (int32_t y = y0; y < y1; ++y)
        CopyBgraRow(&newest_[static_cast<size_t>(y) * width_ + x0], f.rows[static_cast<size_t>(y)] + x0 * 4, x1 - x0,
                    format);
      changed_ = changed_.x1 > changed_.x0 ? Box{std::min(changed_.x0, x0), std::min(changed_.y0, y0),
                                                 std::max(changed_.x1, x1), std::max(changed_.y1, y1)}
                                           : Box{x0, y0, x1, y1};
      changed = true;
    }
    return changed;
  }

  static constexpr int32_t StopCheckMs = 100;

  const int32_t target_;
  std::unique_ptr<W::ScreenCopy> copy_;  // the copier's alone once it runs
  int32_t width_ = 0, height_ = 0, capW_ = 0, capH_ = 0;
  std::vector<uint32_t> canvas_;  // what the acquires convert
  std::thread copier_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // what follows, shared with the copier; the counters are read from any thread
  std::condition_variable wake_;
  std::vector<uint32_t> newest_;  // the newest copy
  Box changed_;
  bool fresh_ = false;  // the newest copy is not yet handed on
  CaptureCounters counters_;
};

}  // namespace

std::unique_ptr<CaptureSource> MakeScreenCopySource(int32_t target) { return std::make_unique<ScreenCopySource>(target); }

}  // namespace Pylonar::Stream
