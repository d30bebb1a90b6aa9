#include "main/serve/desk/desk_stream.h"

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/serve/desk/desk_protocol.h"

namespace Pylonar::Companion {

namespace {
constexpr auto Int = &Base::JsonFields::Int<nlohmann::json>;
double Num(const nlohmann::json& m, const char* key, double def) { return Base::JsonFields::Number(m, key).value_or(def); }
}  // namespace

DeskStream::DeskStream(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, std::string deviceName, std::string deviceId)
    : n_(std::move(neighbours)), send_(std::move(send)), deviceName_(std::move(deviceName)), deviceId_(std::move(deviceId)) {}

std::shared_ptr<ScreenStream> DeskStream::Current() const {
  std::lock_guard hold(lock_);
  return stream_;
}

void DeskStream::Start(const Json& m, const MonitorRect& target) {
  Stop();
  if (closed_) return;
  const int w = Int(m, "width", 0), h = Int(m, "height", 0);
  const int fps = Int(m, "fps", Fps), kbps = Int(m, "kbps", Kbps);
  std::string error = "the screen stream is not available";
  std::weak_ptr<DeskStream> weak = weak_from_this();
  auto holder = std::make_shared<std::weak_ptr<ScreenStream>>();
  auto ended = [weak, holder] {
    if (auto self = weak.lock()) self->Ended(holder->lock());
  };
  auto stream = n_->startStream ? n_->startStream(target, w, h, fps, kbps, ended, error) : nullptr;
  if (!stream) {
    Base::App::Log("Companion host: the screen stream did not start: " + error);
    send_("stream-info", {{"error", error}});
    return;
  }
  *holder = stream;
  {
    std::lock_guard hold(lock_);
    stream_ = stream;
    rect_ = target;
    lastBytes_ = 0;
  }
  send_("stream-info", {{"port", stream->Port()}, {"token", stream->Token()}, {"width", stream->Width()},
                        {"height", stream->Height()}, {"hardware", stream->Hardware()}});
  auto timer = Sys::GetClock().Schedule(RatePeriodMs, RatePeriodMs, [weak, stream] {
    if (auto self = weak.lock()) self->ReportRate(stream);
  });
  std::lock_guard hold(lock_);
  if (stream_ == stream) rateTimer_ = std::move(timer);
}

// The stream ended by itself: the device hears it when it was the current one.
void DeskStream::Ended(const std::shared_ptr<ScreenStream>& stream) {
  std::unique_ptr<Sys::Timer> timer;
  bool current;
  {
    std::lock_guard hold(lock_);
    current = stream_ && stream_ == stream;
    if (current) {
      stream_.reset();
      timer = std::move(rateTimer_);
    }
  }
  if (current) send_("stream-ended", Json::object());
}

void DeskStream::ReportRate(const std::shared_ptr<ScreenStream>& stream) {
  if (closed_) return;
  uint64_t bits;
  {
    std::lock_guard hold(lock_);
    if (stream_ != stream) return;
    const uint64_t total = stream->BytesSent();
    bits = (total - std::min(total, lastBytes_)) * 8;
    lastBytes_ = total;
  }
  send_("stream-rate", {{"kbps", static_cast<int64_t>(bits / RatePeriodMs)}});
}

void DeskStream::Stop() {
  std::shared_ptr<ScreenStream> stream;
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard hold(lock_);
    stream = std::move(stream_);
    stream_.reset();
    timer = std::move(rateTimer_);
  }
  if (timer) timer->Cancel();
  if (stream) stream->Stop();
}

void DeskStream::SetBitrate(int kbps) {
  if (auto stream = Current()) stream->SetBitrate(kbps);
}

void DeskStream::KeyFrame() {
  if (auto stream = Current()) stream->KeyFrame();
}

void DeskStream::Pointer(const Json& m) {
  MonitorRect r;
  {
    std::lock_guard hold(lock_);
    if (!stream_) return;
    r = rect_;
  }
  if (!n_->input) return;
  const double fx = std::clamp(Num(m, "x", 0), 0.0, 1.0), fy = std::clamp(Num(m, "y", 0), 0.0, 1.0);
  const std::string action = Base::JsonFields::Text(m, "action").empty() ? "move" : Base::JsonFields::Text(m, "action");
  const std::string button = Base::JsonFields::Text(m, "button").empty() ? "left" : Base::JsonFields::Text(m, "button");
  n_->input->Mouse(action, button, static_cast<int>(fx * (r.width - 1) + r.x), static_cast<int>(fy * (r.height - 1) + r.y),
                   Int(m, "extra", 0));
}

bool DeskStream::ExtendedOpen() const {
  std::lock_guard hold(lock_);
  return extended_ != nullptr;
}

void DeskStream::OpenExtended(const Json& m, std::function<bool()> wanted) {
  const int w = Int(m, "width", 0), h = Int(m, "height", 0);
  const int scale = std::clamp(Int(m, "scale", ExtendedScaleMin), ExtendedScaleMin, ExtendedScaleMax);
  const int kbps = std::clamp(Int(m, "kbps", Kbps), ExtendedKbpsMin, ExtendedKbpsMax);
  const Json stream{{"width", 0}, {"height", 0}, {"fps", Fps}, {"kbps", kbps}};
  std::shared_ptr<ExtendedScreen> same;
  {
    std::lock_guard hold(lock_);
    if (extended_ && extendedAsked_ == std::array<int, 3>{w, h, scale}) same = extended_;
  }
  // The same display again: its size and a new stream of it.
  if (same) {
    send_(DeskProtocol::ExtendedMonitor, {{"width", same->width}, {"height", same->height}});
    Start(stream, same->target);
    return;
  }
  CloseExtended();
  uint64_t generation;
  {
    std::lock_guard hold(lock_);
    extendedAsked_ = {w, h, scale};
    generation = ++extendedGeneration_;
  }
  Base::App::Log("Companion host: " + deviceName_ + " asks for an extended monitor of " + std::to_string(w) + "x" +
                 std::to_string(h) + " at " + std::to_string(scale) + "%");
  std::weak_ptr<DeskStream> weak = weak_from_this();
  auto make = [weak, n = n_, w, h, scale, owner = deviceId_, stream, generation, wanted = std::move(wanted)] {
    std::string error;
    auto screen = n->openExtended(w, h, scale, owner, error);
    auto self = weak.lock();
    const bool current = self && !self->closed_ && self->extendedGeneration_ == generation && (!wanted || wanted());
    if (!screen) {
      if (current) self->send_(DeskProtocol::ExtendedMonitor, {{"error", error}});
      return;
    }
    if (!current) {
      if (screen->dispose) screen->dispose();
      return;
    }
    {
      std::lock_guard hold(self->lock_);
      self->extended_ = screen;
    }
    self->send_(DeskProtocol::ExtendedMonitor, {{"width", screen->width}, {"height", screen->height}});
    self->Start(stream, screen->target);
  };
  DeskRuns::OffUi(*n_, std::move(make));
}

void DeskStream::CloseExtended() {
  std::shared_ptr<ExtendedScreen> screen;
  {
    std::lock_guard hold(lock_);
    ++extendedGeneration_;
    screen = std::move(extended_);
    extended_.reset();
  }
  if (!screen) return;
  Stop();
  DeskRuns::OffUi(*n_, [screen] {
    if (screen->dispose) screen->dispose();
  });
}

void DeskStream::Close() {
  closed_ = true;
  CloseExtended();
  Stop();
}

}  // namespace Pylonar::Companion
