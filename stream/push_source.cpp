#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "stream/capture_source.h"

namespace Pylonar::Stream {
namespace {

class PushSource final : public CaptureSource {
 public:
  PushSource(int32_t w, int32_t h) : w_(w), h_(h) {}

  CaptureKind Kind() const override { return CaptureKind::Push; }

  Code Setup(bool /*wantHdr*/, CaptureInfo& info) override {
    if (w_ < 2 || h_ < 2) return InvalidArg;
    try {
      buffer_.assign(static_cast<size_t>(w_) * h_ * 4, 0);
      picture_.assign(buffer_.size(), 0);
    } catch (const std::bad_alloc&) {
      return OutOfMemory;
    }
    info.width = w_;
    info.height = h_;
    info.monitor = Rect{0, 0, w_, h_};
    info.hdrCapable = false;
    info.hdrOffText = "pushed frames";
    return Ok;
  }

  bool Push(const uint8_t* bgra, int32_t width, int32_t height) override {
    if (!bgra || width != w_ || height != h_) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      std::memcpy(buffer_.data(), bgra, buffer_.size());
      fresh_ = true;
      signalled_ = true;
    }
    cv_.notify_one();
    return true;
  }

  bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), [&] { return signalled_; }))
        return false;
      signalled_ = false;  // auto-reset event
      if (!fresh_) return false;
      fresh_ = false;
      picture_.swap(buffer_);
    }
    SourcePicture pic;
    pic.data = picture_.data();
    pic.stride = w_ * 4;
    pic.width = w_;
    pic.height = h_;
    return convert(pic);
  }

 private:
  const int32_t w_, h_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool fresh_ = false;
  std::vector<uint8_t> buffer_;   // written by Push under the mutex
  std::vector<uint8_t> picture_;  // the capture thread's copy
};

std::mutex g_backendMutex;
ScreenBackend g_backend;

}  // namespace

std::unique_ptr<CaptureSource> MakePushSource(int32_t width, int32_t height) {
  return std::make_unique<PushSource>(width, height);
}

void SetScreenBackend(ScreenBackend backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_backend = std::move(backend);
}

ScreenBackend GetScreenBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  return g_backend;
}

}  // namespace Pylonar::Stream
