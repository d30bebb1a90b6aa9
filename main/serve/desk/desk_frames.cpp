#include "main/serve/desk/desk_frames.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;

namespace {

constexpr uint32_t FlagMove = 0x0800;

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

}  // namespace

DeskFrames::DeskFrames(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, DeskBudgetFn budget, std::string deviceName,
                       std::string deviceId)
    : n_(std::move(neighbours)),
      send_(std::move(send)),
      budget_(std::move(budget)),
      deviceName_(std::move(deviceName)),
      deviceId_(std::move(deviceId)) {}

int DeskFrames::FitSide(int side) { return std::clamp(side / 4 * 4, FitMin, FitMax); }

int DeskFrames::FitPercent(std::optional<int> percent, double scale) {
  if (percent && *percent >= 100 && *percent <= 500) return *percent;
  const double want = scale * 75;
  int best = ScaleList[0];
  for (int p : ScaleList)
    if (std::abs(p - want) < std::abs(best - want)) best = p;
  return best;
}

std::pair<int, int> DeskFrames::Adapt(int quality, int interval, int64_t sentBytes, int64_t elapsedMs,
                                      const DeskBudget& budget) {
  const int64_t rate = sentBytes * 1000 / std::max<int64_t>(1, elapsedMs);
  if (rate > budget.byteBudget) {
    quality = std::max(quality - 10, QualityFloor);
    interval = std::min(interval + 20, IntervalCap);
  } else if (rate < budget.byteBudget / 3) {
    quality = std::min(quality + 5, budget.imageQuality);
    interval = std::max(interval - 10, budget.shortestInterval);
  }
  return {std::min(quality, budget.imageQuality), std::max(interval, budget.shortestInterval)};
}

size_t DeskFrames::PendingRestores() {
  std::lock_guard lock(RestoreLock());
  return Restores().size();
}

bool DeskFrames::Running() const {
  std::lock_guard lock(loopLock_);
  return timer_ != nullptr;
}

std::shared_ptr<DeskView> DeskFrames::View() const {
  std::lock_guard lock(viewLock_);
  return view_;
}

void DeskFrames::Open(std::shared_ptr<DeskView> rdp) {
  std::lock_guard lock(viewLock_);
  view_ = std::move(rdp);
}

void DeskFrames::Pointer(uint32_t flags, int x, int y) {
  std::shared_ptr<DeskView> view;
  bool echo = false;
  {
    std::lock_guard lock(viewLock_);
    view = view_;
    if ((flags & FlagMove) && (x != lastX_ || y != lastY_)) {
      lastX_ = x;
      lastY_ = y;
      echo = true;
    }
  }
  if (view) view->Pointer(flags, x, y);
  if (echo) send_("rdp-pointer", {{"x", x}, {"y", y}});
}

void DeskFrames::Setup(const Json& m) {
  const std::shared_ptr<DeskView> rdp = View();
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
  std::weak_ptr<DeskFrames> weak = weak_from_this();
  bool fitted = false;
  DeskRuns::WaitOnUi(*n_, [&] {
    fitted = rdp->FitToDevice(width, height, percent, native, [weak](DeskRect area) {
      if (auto self = weak.lock()) self->AddDirty(area);
    });
  });
  if (!fitted) {
    send_("view-closed", {{"reason", "not-found"}});
    std::lock_guard lock(viewLock_);
    if (view_ == rdp) view_.reset();
    return;
  }
  send_("frames-setup", {{"width", width}, {"height", height}});
  DeskRuns::OnUi(*n_, [weak, rdp] {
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
  const DeskBudget b = budget_ ? budget_() : DeskBudget{};
  uint64_t generation;
  std::unique_ptr<Sys::Timer> old;
  {
    std::lock_guard lock(loopLock_);
    generation = ++generation_;
    old = std::move(timer_);
  }
  if (old) old->Cancel();
  Schedule(generation, b.shortestInterval, b.imageQuality, b.shortestInterval, 0, Sys::TickMs());
}

void DeskFrames::Schedule(uint64_t generation, int64_t after, int quality, int interval, int64_t sent,
                          int64_t windowStart) {
  std::weak_ptr<DeskFrames> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(after, 0, DeskRuns::AsTask(n_, [weak, generation, quality, interval, sent, windowStart] {
    if (auto self = weak.lock()) self->Step(generation, quality, interval, sent, windowStart);
  }));
  std::lock_guard lock(loopLock_);
  if (generation_ == generation) timer_ = std::move(timer);
}

void DeskFrames::AddDirty(DeskRect r) {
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

// One turn of the loop (after its wait): the budget's second, then the changed area.
void DeskFrames::Step(uint64_t generation, int quality, int interval, int64_t sent, int64_t windowStart) {
  {
    std::lock_guard lock(loopLock_);
    if (closed_ || generation_ != generation) return;
  }
  const std::shared_ptr<DeskView> rdp = View();
  if (!rdp) return;
  try {
    const int64_t now = Sys::TickMs();
    if (now - windowStart >= 1000) {
      std::tie(quality, interval) = Adapt(quality, interval, sent, now - windowStart, budget_ ? budget_() : DeskBudget{});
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
  Schedule(generation, interval, quality, interval, sent, windowStart);
}

void DeskFrames::SendPointerShape(const DeskPointerShape& shape) {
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

void DeskFrames::Stop(bool delayed) {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(loopLock_);
    ++generation_;
    timer = std::move(timer_);
  }
  if (timer) timer->Cancel();
  std::shared_ptr<DeskView> rdp;
  {
    std::lock_guard lock(viewLock_);
    rdp = std::move(view_);
    view_.reset();
  }
  if (!rdp) return;
  const void* owner = this;
  DeskRuns::OnUi(*n_, [rdp, owner] { rdp->RemovePointerShapeHandler(owner); });
  if (!delayed) {
    DeskRuns::OnUi(*n_, [rdp] { rdp->EndDeviceFit(); });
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
    DeskRuns::OnUi(*n, [rdp] { rdp->EndDeviceFit(); });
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

void DeskFrames::CancelRestore(const std::shared_ptr<DeskView>& rdp) {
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

void DeskFrames::Close() {
  closed_ = true;
  Stop(true);
}

}  // namespace Pylonar::Companion
