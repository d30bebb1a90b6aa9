// The frames view of an RDP session (the changed areas of its picture as JPEG tiles paced by
// the byte budget, its pointer shapes, the device fit kept for a while after the device went
// away) and the thumbnails of the main window's sessions.
#include <algorithm>
#include <cmath>
#include <future>
#include <map>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/sealing.h"
#include "main/serve/desk/device_desk.h"
#include "main/serve/stream/link_stream.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;

namespace {

std::string Base64(const std::vector<uint8_t>& bytes) {
  return Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}


// RDP views fitted to a device that went away: view -> (device id, the restore's timer).
struct Pending {
  std::string deviceId;
  uint64_t token = 0;
  std::unique_ptr<Sys::Timer> timer;
};
std::mutex& RestoreLock() {
  static std::mutex m;
  return m;
}
std::map<std::shared_ptr<DeskView>, Pending>& Restores() {
  static auto* table = new std::map<std::shared_ptr<DeskView>, Pending>;
  return *table;
}
std::atomic<uint64_t> restoreTokens{0};

void PostOrRun(const DeviceDesk::Neighbours& n, std::function<void()> fn) {
  if (n.post) n.post(std::move(fn));
  else fn();
}

// Timer callbacks stay short: the loops' work runs as a task of its own.
std::function<void()> AsTask(DeviceDesk::NeighboursPtr n, std::function<void()> fn) {
  return [n = std::move(n), fn = std::move(fn)] {
    if (n->task) n->task(fn);
    else fn();
  };
}

}  // namespace

void DeviceDesk::WaitOnUi(const std::function<void()>& fn) const {
  if (!n_->post) return fn();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  n_->post([fn, done] {
    try {
      fn();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Companion host: a request failed on the UI thread: ") + e.what());
    }
    done->set_value();
  });
  finished.wait();
}

int DeviceDesk::FitSide(int side) { return std::clamp(side / 4 * 4, FitMin, FitMax); }

int DeviceDesk::FitPercent(std::optional<int> percent, double scale) {
  if (percent && *percent >= 100 && *percent <= 500) return *percent;
  const double want = scale * 75;
  int best = ScaleList[0];
  for (int p : ScaleList)
    if (std::abs(p - want) < std::abs(best - want)) best = p;
  return best;
}

std::pair<int, int> DeviceDesk::AdaptFrames(int quality, int interval, int64_t sentBytes, int64_t elapsedMs,
                                            const Budget& budget) {
  const int64_t rate = sentBytes * 1000 / std::max<int64_t>(1, elapsedMs);
  if (rate > budget.byteBudget) {
    quality = std::max(quality - 10, FramesQualityFloor);
    interval = std::min(interval + 20, FramesIntervalCap);
  } else if (rate < budget.byteBudget / 3) {
    quality = std::min(quality + 5, budget.imageQuality);
    interval = std::max(interval - 10, budget.shortestInterval);
  }
  return {std::min(quality, budget.imageQuality), std::max(interval, budget.shortestInterval)};
}

size_t DeviceDesk::PendingRestores() {
  std::lock_guard lock(RestoreLock());
  return Restores().size();
}

bool DeviceDesk::FramesRunning() const {
  std::lock_guard lock(const_cast<std::mutex&>(framesLock_));
  return framesTimer_ != nullptr;
}

bool DeviceDesk::ThumbsRunning() const {
  std::lock_guard lock(const_cast<std::mutex&>(thumbsLock_));
  return thumbsTimer_ != nullptr;
}

void DeviceDesk::OpenFrames(const Json& m) {
  std::shared_ptr<DeskView> rdp;
  {
    std::lock_guard lock(m_);
    rdp = framesView_;
  }
  if (!rdp) return;
  const int width = FitSide(Base::JsonFields::Int(m, "width", 0)), height = FitSide(Base::JsonFields::Int(m, "height", 0));
  auto scaleIt = m.find("scale");
  const double scale = scaleIt != m.end() && scaleIt->is_number() && std::isfinite(scaleIt->get<double>())
                           ? scaleIt->get<double>()
                           : 2.0;
  std::optional<int> given;
  if (Base::JsonFields::Whole(m, "percent")) given = Base::JsonFields::Int(m, "percent", 0);
  const int percent = FitPercent(given, scale);
  const bool native = Base::JsonFields::Text(m, "fit") == NativeFit;
  CancelRestore(rdp);
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  bool fitted = false;
  WaitOnUi([&] {
    fitted = rdp->FitToDevice(width, height, percent, native, [weak](DeskRect area) {
      if (auto self = weak.lock()) self->AddDirty(area);
    });
  });
  if (!fitted) {
    send_("view-closed", {{"reason", "not-found"}});
    std::lock_guard lock(m_);
    if (framesView_ == rdp) framesView_.reset();
    return;
  }
  send_("frames-setup", {{"width", width}, {"height", height}});
  PostOrRun(*n_, [weak, rdp] {
    auto self = weak.lock();
    if (!self) return;
    rdp->RemovePointerShapeHandler(self.get());
    rdp->AddPointerShapeHandler(self.get(), [weak](const DeskPointerShape& shape) {
      if (auto s = weak.lock()) s->SendPointerShape(shape);
    });
    if (auto shape = rdp->CurrentPointerShape()) self->SendPointerShape(*shape);
  });
  {
    std::lock_guard lock(dirtyLock_);
    dirtyArea_ = {0, 0, width, height};
    dirty_ = true;
  }
  const Budget b = budget_ ? budget_() : Budget{};
  uint64_t generation;
  std::unique_ptr<Sys::Timer> old;
  {
    std::lock_guard lock(framesLock_);
    generation = ++framesGeneration_;
    old = std::move(framesTimer_);
  }
  if (old) old->Cancel();
  const int64_t start = Sys::TickMs();
  auto timer = Sys::GetClock().Schedule(b.shortestInterval, 0, AsTask(n_, [weak, generation, b, start] {
    if (auto self = weak.lock()) self->FramesStep(generation, b.imageQuality, b.shortestInterval, 0, start);
  }));
  std::lock_guard lock(framesLock_);
  if (framesGeneration_ == generation) framesTimer_ = std::move(timer);
}

void DeviceDesk::AddDirty(DeskRect r) {
  std::lock_guard lock(dirtyLock_);
  if (dirty_) {
    const int x = std::min(dirtyArea_.x, r.x), y = std::min(dirtyArea_.y, r.y);
    const int right = std::max(dirtyArea_.x + dirtyArea_.width, r.x + r.width);
    const int bottom = std::max(dirtyArea_.y + dirtyArea_.height, r.y + r.height);
    dirtyArea_ = {x, y, right - x, bottom - y};
  } else {
    dirtyArea_ = r;
  }
  dirty_ = true;
}

// One turn of the frames loop (after its wait): the budget's second, then the changed area.
void DeviceDesk::FramesStep(uint64_t generation, int quality, int interval, int64_t sent, int64_t windowStart) {
  std::shared_ptr<DeskView> rdp;
  {
    std::lock_guard lock(framesLock_);
    if (closed_ || framesGeneration_ != generation) return;
  }
  {
    std::lock_guard lock(m_);
    rdp = framesView_;
  }
  if (!rdp) return;
  try {
    const int64_t now = Sys::TickMs();
    if (now - windowStart >= 1000) {
      std::tie(quality, interval) = AdaptFrames(quality, interval, sent, now - windowStart, budget_ ? budget_() : Budget{});
      sent = 0;
      windowStart = now;
    }
    DeskRect area;
    bool dirty;
    {
      std::lock_guard lock(dirtyLock_);
      dirty = std::exchange(dirty_, false);
      area = dirtyArea_;
    }
    if (dirty) {
      const auto [fitted, w, h] = rdp->DeviceSize();
      if (fitted) {
        const int x = std::max(area.x, 0), y = std::max(area.y, 0);
        const int right = std::min(area.x + area.width, w), bottom = std::min(area.y + area.height, h);
        area = {x, y, right - x, bottom - y};
      }
      if (area.width >= 1 && area.height >= 1) {
        if (auto pixels = rdp->CopyRegion(area)) {
          auto jpeg = EncodeJpeg(pixels->data(), area.width, area.height, true, quality);
          if (jpeg) {
            std::string picture = Base64(*jpeg);
            sent += static_cast<int64_t>(picture.size());
            send_("frame", {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height},
                            {"picture", std::move(picture)}});
          }
        }
      }
    }
  } catch (const std::exception&) {
    return;  // the loop ends; the view stays until it is closed
  }
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(interval, 0, AsTask(n_, [weak, generation, quality, interval, sent, windowStart] {
    if (auto self = weak.lock()) self->FramesStep(generation, quality, interval, sent, windowStart);
  }));
  std::lock_guard lock(framesLock_);
  if (framesGeneration_ == generation) framesTimer_ = std::move(timer);
}

void DeviceDesk::SendPointerShape(const DeskPointerShape& shape) {
  Json body{{"visible", shape.pixels.has_value()}, {"hotX", shape.hotX}, {"hotY", shape.hotY}};
  if (shape.pixels && shape.width > 0 && shape.height > 0) {
    try {
      body["picture"] = Base64(LinkStream::ToPng(*shape.pixels, shape.width, shape.height));
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Companion host: a pointer shape was not sent: ") + e.what());
      return;
    }
  }
  send_("pointer-shape", std::move(body));
}

void DeviceDesk::StopFrames(bool delayed) {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(framesLock_);
    ++framesGeneration_;
    timer = std::move(framesTimer_);
  }
  if (timer) timer->Cancel();
  std::shared_ptr<DeskView> rdp;
  {
    std::lock_guard lock(m_);
    rdp = std::move(framesView_);
    framesView_.reset();
  }
  if (!rdp) return;
  const void* owner = this;
  PostOrRun(*n_, [rdp, owner] { rdp->RemovePointerShapeHandler(owner); });
  if (!delayed) {
    PostOrRun(*n_, [rdp] { rdp->EndDeviceFit(); });
    return;
  }
  const uint64_t token = ++restoreTokens;
  auto restore = [n = n_, rdp, token] {
    std::unique_ptr<Sys::Timer> self;
    {
      std::lock_guard lock(RestoreLock());
      auto it = Restores().find(rdp);
      if (it == Restores().end() || it->second.token != token) return;
      self = std::move(it->second.timer);  // the timer running now, dropped after the lock
      Restores().erase(it);
    }
    PostOrRun(*n, [rdp] { rdp->EndDeviceFit(); });
  };
  std::unique_ptr<Sys::Timer> old;
  {
    std::lock_guard lock(RestoreLock());
    auto& entry = Restores()[rdp];
    old = std::move(entry.timer);
    entry.deviceId = deviceId_;
    entry.token = token;
  }
  if (old) old->Cancel();
  auto wait = Sys::GetClock().Schedule(RestoreDelayMs, 0, restore);
  std::lock_guard lock(RestoreLock());
  auto it = Restores().find(rdp);
  if (it != Restores().end() && it->second.token == token) it->second.timer = std::move(wait);
}

void DeviceDesk::CancelRestore(const std::shared_ptr<DeskView>& rdp) {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(RestoreLock());
    auto it = Restores().find(rdp);
    if (it == Restores().end() || it->second.deviceId != deviceId_) return;
    timer = std::move(it->second.timer);
    Restores().erase(it);
  }
  if (timer) timer->Cancel();
  Base::App::Log("Companion host: " + deviceName_ + " is back; its RDP session keeps the device's size");
}

void DeviceDesk::Thumbs(bool on) {
  std::unique_ptr<Sys::Timer> old;
  uint64_t generation;
  {
    std::lock_guard lock(thumbsLock_);
    generation = ++thumbsGeneration_;
    old = std::move(thumbsTimer_);
    thumbsEnd_ = Sys::TickMs() + ThumbsLifetimeMs;
  }
  if (old) old->Cancel();
  if (!on || closed_) return;
  auto cache = std::make_shared<std::map<std::string, std::string>>();
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(0, 0, AsTask(n_, [weak, generation, cache] {
    if (auto self = weak.lock()) self->ThumbsStep(generation, cache);
  }));
  std::lock_guard lock(thumbsLock_);
  if (thumbsGeneration_ == generation) thumbsTimer_ = std::move(timer);
}

void DeviceDesk::ThumbsStep(uint64_t generation, std::shared_ptr<std::map<std::string, std::string>> cache) {
  {
    std::lock_guard lock(thumbsLock_);
    if (closed_ || thumbsGeneration_ != generation) return;
    if (Sys::TickMs() >= thumbsEnd_) {
      thumbsTimer_.reset();
      return;
    }
  }
  try {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> list;
    if (auto window = n_->window) WaitOnUi([&] { list = window->Thumbnails(*cache); });
    for (const auto& [id, picture] : list)
      if (!picture.empty() && picture.size() < DeskWindow::ThumbnailLimit)
        send_("thumbnail", {{"id", id}, {"picture", Base64(picture)}});
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the thumbnails ended: ") + e.what());
    return;
  }
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(ThumbsPeriodMs, 0, AsTask(n_, [weak, generation, cache] {
    if (auto self = weak.lock()) self->ThumbsStep(generation, cache);
  }));
  std::lock_guard lock(thumbsLock_);
  if (thumbsGeneration_ == generation) thumbsTimer_ = std::move(timer);
}

}  // namespace Pylonar::Companion
