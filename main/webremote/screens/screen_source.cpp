#include "main/webremote/screens/screen_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/stream/link_stream.h"
#include "main/webremote/video/video_rules.h"

namespace Pylonar::Web {

namespace {

using N = Companion::ScreenStreamNative;
using Base::Lang;

class LibraryScreenCoder final : public ScreenCoder {
 public:
  Handle Start(int32_t width, int32_t height, int32_t fps, int32_t kbps, uint32_t flags, FrameFn fn, void* user,
               std::string* error) override {
    try {
      return N::Start(0, width, height, fps, kbps, 0, flags, fn, user, error);
    } catch (const N::LoadError& e) {
      if (error) *error = e.what();
      return nullptr;
    }
  }
  void Stop(Handle h) override { N::Stop(h); }
  void Push(Handle h, const uint8_t* bgra, int32_t width, int32_t height) override { N::qvs_push(h, bgra, width, height); }
  void SetBitrate(Handle h, int32_t kbps) override { N::qvs_bitrate(h, kbps); }
  void KeyFrame(Handle h) override { N::qvs_keyframe(h); }
  void Resize(Handle h, int32_t width, int32_t height) override { N::qvs_resize(h, width, height); }
  bool Hardware(Handle h) override { return N::qvs_hardware(h) != 0; }
};

void OnCoderPacket(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  static_cast<ScreenSource*>(user)->OnPacket(data, length, flags, stamp);
}

int32_t Saturated(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

std::shared_ptr<ScreenCoder> LibraryCoder() { return std::make_shared<LibraryScreenCoder>(); }

ScreenSource::Desired ScreenSource::DesiredFor(int32_t width, int32_t height, double scale, bool relayed) {
  double w = width <= 0 ? 1280 : width;
  double h = height <= 0 ? 720 : height;
  // Ties to even, as the default rounding mode does.
  int64_t p = Saturated(std::nearbyint(scale * 100));
  if (relayed) {
    const double k = std::min(1.0, std::sqrt(921'600.0 / (w * h)));
    if (k < 1) {
      w = std::trunc(w * k);
      h = std::trunc(h * k);
      p = std::max<int64_t>(100, Saturated(std::nearbyint(double(p) * k)));
    }
  }
  int32_t W = w < 640 ? 640 : static_cast<int32_t>(std::min(w, 3840.0));
  int32_t H = h < 480 ? 480 : static_cast<int32_t>(std::min(h, 2160.0));
  return {W - W % 4, H - H % 2, static_cast<int32_t>(std::clamp<int64_t>(p, 100, 300))};
}

std::pair<int32_t, int32_t> ScreenSource::EncodeSize(int32_t width, int32_t height) {
  return {std::max(2, width & ~1), std::max(2, height & ~1)};
}

std::vector<std::vector<uint8_t>> ScreenSource::Chunks(uint32_t id, const uint8_t* data, size_t length, int32_t number,
                                                       int64_t stamp, bool key) {
  // The desktop video's chunks with the screen's id after the type: the rest of the header and
  // the cut are the same.
  auto chunks = Video::Chunks(data, length, static_cast<uint32_t>(number), stamp, key);
  for (auto& c : chunks) {
    std::vector<uint8_t> out(c.size() + 4);
    out[0] = ChunkType;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    std::copy(c.begin() + 1, c.end(), out.begin() + 5);
    c = std::move(out);
  }
  return chunks;
}

double ScreenSource::ClampScale(double scale) { return scale == scale ? std::clamp(scale, 1.0, 4.0) : 1.0; }

int32_t ScreenSource::PixelOf(double v, int32_t size) {
  const double c = v == v ? std::clamp(v, 0.0, 1.0) : 0.0;
  return static_cast<int32_t>(std::trunc(c * (size < 2 ? 0 : size - 1)));
}

ScreenSource::ScreenSource(std::shared_ptr<ScreenCoder> coder)
    : coder_(std::move(coder)),
      extras_([this](Json m) { SendJson(std::move(m)); }, [this] { return Restricted(); },
              [this](const std::string& line) { Log(line); }) {}

ScreenSource::~ScreenSource() {
  // Every thread holds the screen: none is left. The encoder stops with the screen.
  std::lock_guard lock(encoderMu_);
  StopEncoderLocked();
}

void ScreenSource::Log(const std::string& line) const {
  Base::App::Log("web screen: " + Label() + " " + std::to_string(s_.id) + ": " + line);
}

void ScreenSource::Init(Setup setup) {
  s_ = std::move(setup);
  scale_ = ClampScale(s_.scale);
  viewWidth_ = s_.width;
  viewHeight_ = s_.height;
  rate_.StartsOn(Relayed());
}

void ScreenSource::Task(std::function<void()> work) {
  auto self = weak_from_this().lock();
  if (!self) {
    work();
    return;
  }
  std::thread([self, work = std::move(work)] { work(); }).detach();
}

void ScreenSource::Start() {
  auto self = shared_from_this();
  const std::string name = Label() + "-" + std::to_string(s_.id);
  auto named = [name](const char* word) {
    const std::string n = name + "-" + word;
    pthread_setname_np(pthread_self(), n.substr(0, 15).c_str());
  };
  std::thread([self, named] {
    named("connect");
    self->SendJson(Json{{"type", StatusKind}, {"state", ConnectingState}});
    try {
      self->Run();
    } catch (const std::exception& e) {
      self->Log(std::string("failed: ") + typeid(e).name() + ": " + e.what());
      self->Fail(ErrorReason, std::string(e.what()));
    }
  }).detach();
  std::thread([self, named] {
    named("pump");
    self->PumpLoop();
  }).detach();
  std::thread([self, named] {
    named("monitor");
    self->MonitorLoop();
  }).detach();
}

void ScreenSource::SendJson(Json m) {
  if (disposed_ || !s_.sendJson) return;
  m["id"] = s_.id;
  s_.sendJson(m);
}

void ScreenSource::Fail(const std::string& reason, const std::optional<std::string>& message,
                        const std::optional<std::string>& prompt, const std::optional<std::string>& detail,
                        const std::optional<std::string>& subject) {
  if (disposed_) return;
  Json m{{"type", EndedKind}, {"reason", reason}};
  if (message) m["message"] = *message;
  if (prompt) m["prompt"] = *prompt;
  if (detail) m["detail"] = *detail;
  if (subject) m["subject"] = *subject;
  Log("ends: " + reason + (detail ? " (" + *detail + ")" : ""));
  SendJson(m);
  Dispose();
  Changed();
}

void ScreenSource::SetFrameSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  {
    std::lock_guard lock(frameMu_);
    sourceWidth_ = width;
    sourceHeight_ = height;
    std::tie(encodeWidth_, encodeHeight_) = EncodeSize(width, height);
    frame_.assign(size_t(encodeWidth_) * size_t(encodeHeight_) * 4, 0);
  }
  dirty_ = true;
  SendJson(Json{{"type", SizeKind}, {"width", width}, {"height", height}});
  Task([this] { StartEncoder(); });
}

std::pair<int32_t, int32_t> ScreenSource::SourceSize() const {
  std::lock_guard lock(frameMu_);
  return {sourceWidth_, sourceHeight_};
}

void ScreenSource::Resize(int32_t width, int32_t height, double scale) {
  viewWidth_ = width;
  viewHeight_ = height;
  if (scale > 0) scale_ = ClampScale(scale);
  if (connected_) Refit();
}

void ScreenSource::SetPaused(bool paused) {
  if (paused_.exchange(paused) == paused) return;
  Log(paused ? "paused" : "resumed");
  if (paused) {
    std::lock_guard lock(encoderMu_);
    StopEncoderLocked();
  } else {
    dirty_ = true;
    Task([this] { StartEncoder(); });
  }
}

void ScreenSource::KeyFrame() {
  std::lock_guard lock(encoderMu_);
  if (auto h = handle_.load()) coder_->KeyFrame(h);
}

ScreenSource::Desired ScreenSource::DesiredSize() const {
  return DesiredFor(viewWidth_, viewHeight_, scale_, Relayed());
}

void ScreenSource::Dispose() {
  if (disposed_.exchange(true)) return;
  connected_ = false;
  {
    std::lock_guard lock(encoderMu_);
    StopEncoderLocked();
  }
  {
    std::lock_guard lock(restMu_);
    restCv_.notify_all();
  }
  try {
    Stop();
  } catch (const std::exception& e) {
    Log(std::string("stop failed: ") + e.what());
  }
}

void ScreenSource::Rest(int64_t ms) {
  std::unique_lock lock(restMu_);
  restCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return disposed_.load(); });
}

std::shared_ptr<ScreenSource::Queue> ScreenSource::CurrentQueue() {
  std::lock_guard lock(queueMu_);
  return queue_;
}

void ScreenSource::StopEncoderLocked() {
  ScreenCoder::Handle h = handle_.exchange(nullptr);
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lock(queueMu_);
    q.swap(queue_);
  }
  if (h) coder_->Stop(h);
  if (q) q->Complete();
}

void ScreenSource::StartEncoder() {
  std::lock_guard lock(encoderMu_);
  StopEncoderLocked();
  if (disposed_ || paused_) return;
  int32_t w = 0, h = 0;
  {
    std::lock_guard frame(frameMu_);
    w = encodeWidth_;
    h = encodeHeight_;
  }
  if (w <= 0 || h <= 0) return;
  const bool relayed = Relayed();
  rate_.Start(relayed);
  auto queue = std::make_shared<Queue>(QueueCapacity);
  {
    std::lock_guard q(queueMu_);
    queue_ = queue;
  }
  std::string error;
  ScreenCoder::Handle handle = coder_->Start(w, h, rate_.Fps(), rate_.Kbps(), EncoderFlags, &OnCoderPacket, this, &error);
  if (!handle) {
    Log("the encoder did not start: " + error);
    {
      std::lock_guard q(queueMu_);
      queue_.reset();
    }
    queue->Complete();
    SendJson(Json{{"type", ErrorKind}, {"message", Lang::Tr("화면 인코더를 시작하지 못했습니다.") + " " + error}});
    return;
  }
  handle_ = handle;
  if (relayed && (w > RelayedWidth || h > RelayedHeight)) coder_->Resize(handle, RelayedWidth, RelayedHeight);
  Task([this, queue] { SenderLoop(queue); });
  dirty_ = true;
  coder_->KeyFrame(handle);
  Log("encoding " + std::to_string(w) + "x" + std::to_string(h) + (relayed ? " relayed " : " direct ") +
      std::to_string(rate_.Kbps()) + " kbit/s " + std::to_string(rate_.Fps()) + " fps" +
      (coder_->Hardware(handle) ? " (hardware)" : ""));
  SendJson(Json{{"type", StreamKind}, {"width", w}, {"height", h}, {"relayed", relayed}, {"bitrate", rate_.Kbps()}});
}

void ScreenSource::OnPacket(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  auto queue = CurrentQueue();
  ScreenCoder::Handle h = handle_.load();
  if (!queue || queue->Completed() || !h) return;
  const bool key = (flags & 1) != 0;
  const auto admitted = rate_.Packet(key, queuedBytes_ + (s_.buffered ? s_.buffered() : 0));
  // The rate and key-frame calls go straight to the session: this is the encoder's own thread,
  // which a stop under the encoder lock waits for.
  if (admitted.lowered) {
    coder_->SetBitrate(h, rate_.Kbps());
    coder_->KeyFrame(h);
  }
  if (!admitted.queue) return;
  if (!queue->TryAdd(Packet{std::vector<uint8_t>(data, data + length), stamp / 10, key})) {
    rate_.Overflowed();
    coder_->KeyFrame(h);
    return;
  }
  queuedBytes_ += length;
}

void ScreenSource::SenderLoop(std::shared_ptr<Queue> queue) {
  try {
    while (auto item = queue->Take()) {
      queuedBytes_ -= static_cast<int64_t>(item->data.size());
      const int32_t number = ++sequence_;
      for (const auto& chunk : Chunks(s_.id, item->data.data(), item->data.size(), number, item->stamp, item->key)) {
        while (s_.buffered && s_.buffered() > PipeCeiling && !disposed_ && !queue->Completed())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (disposed_ || queue->Completed()) return;
        bool sent = false;
        if (s_.sendBytes) {
          std::unique_lock<std::mutex> lock;
          if (s_.sendLock) lock = std::unique_lock(*s_.sendLock);
          sent = s_.sendBytes(chunk.data(), chunk.size());
        }
        if (!sent) return;
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("sending failed: ") + e.what());
  }
}

void ScreenSource::PumpOnce() {
  if (!dirty_ || paused_) return;
  std::lock_guard lock(encoderMu_);
  ScreenCoder::Handle h = handle_.load();
  if (!h) return;
  dirty_ = false;
  std::lock_guard frame(frameMu_);
  if (frame_.empty()) return;
  CopyFrame(frame_.data(), encodeWidth_, encodeHeight_);
  coder_->Push(h, frame_.data(), encodeWidth_, encodeHeight_);
}

void ScreenSource::PumpLoop() {
  while (!disposed_) {
    const int32_t f = rate_.Fps();
    Rest(1000 / (f <= 0 ? 30 : f <= 5 ? 5 : f));
    if (disposed_) break;
    try {
      PumpOnce();
    } catch (const std::exception& e) {
      Log(std::string("pushing a frame failed: ") + e.what());
    }
  }
}

void ScreenSource::MonitorOnce() {
  const auto [packets, events] = rate_.TakePeriod();
  const bool relayed = Relayed();
  if (relayed != rate_.RelayedAtStart() && handle_.load()) {
    Log(relayed ? "now relayed" : "now direct");
    if (connected_) Refit();
    Task([this] { StartEncoder(); });
    return;
  }
  std::lock_guard lock(encoderMu_);
  ScreenCoder::Handle h = handle_.load();
  if (!h) return;
  if (packets > 0)
    Log(std::to_string(packets) + " packets, " + std::to_string(events) + " congested, " + std::to_string(rate_.Kbps()) +
        " kbit/s");
  if (const auto up = rate_.Raise(events)) coder_->SetBitrate(h, *up);
}

void ScreenSource::MonitorLoop() {
  while (!disposed_) {
    Rest(MonitorMs);
    if (disposed_) break;
    MonitorOnce();
  }
}

}  // namespace Pylonar::Web
