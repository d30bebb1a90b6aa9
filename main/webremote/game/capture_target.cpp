#include "main/webremote/game/capture_target.h"

#include <charconv>

#include "main/base/app.h"
#include "main/link/link.h"

namespace Pylonar::Web::Game {
namespace {

void Log(const std::string& line) { Base::App::Log("web target: " + line); }

template <typename T>
std::optional<T> NumberAfter(const std::string& text, size_t prefix) {
  T v{};
  const char* b = text.data() + prefix;
  const char* e = text.data() + text.size();
  if (b < e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || b == e) return std::nullopt;
  return v;
}

bool StartsWith(const std::string& t, const char* p) { return t.rfind(p, 0) == 0; }

}  // namespace

CaptureTarget::CaptureTarget(TargetSession session, std::shared_ptr<TargetDesk> desk, std::string initial)
    : s_(std::move(session)), desk_(std::move(desk)), target_(std::move(initial)) {}

CaptureTarget::~CaptureTarget() {
  std::shared_ptr<TargetFollower> f;
  {
    std::lock_guard lock(mu_);
    f = std::move(follower_);
  }
  if (f) f->Stop();
}

std::string CaptureTarget::Target() {
  std::lock_guard lock(mu_);
  return target_;
}

std::shared_ptr<TargetFollower> CaptureTarget::Follower() {
  std::lock_guard lock(mu_);
  return follower_;
}

bool CaptureTarget::IsScreen() { return !(s_.supportSession && s_.supportSession()) || Target() == Screen; }

int CaptureTarget::TargetMonitor() {
  const std::string t = Target();
  if (StartsWith(t, MonitorPrefix))
    if (const auto m = NumberAfter<int32_t>(t, 4)) return *m;
  if (const uint64_t w = window_) return MonitorOfWindow(w);
  return -1;
}

int CaptureTarget::MonitorToCapture(int def) {
  if (!(s_.supportSession && s_.supportSession())) return def;
  const int m = TargetMonitor();
  return m >= 0 && m < std::max(1, desk_->MonitorCount()) ? m : def;
}

int CaptureTarget::MonitorOfWindow(uint64_t window) {
  try {
    const auto r = desk_->WindowRect(window);
    if (!r) return -1;
    const int64_t cx = (int64_t{r->x} + r->x + r->width) / 2, cy = (int64_t{r->y} + r->y + r->height) / 2;
    const int n = std::max(1, desk_->MonitorCount());
    for (int i = 0; i < n; ++i) {
      const auto m = desk_->MonitorRect(i);
      if (m && m->x <= cx && cx < int64_t{m->x} + m->width && m->y <= cy && cy < int64_t{m->y} + m->height) return i;
    }
  } catch (const std::exception& e) {
    Log(std::string("monitor of a window: ") + e.what());
  }
  return -1;
}

std::pair<Json, int> CaptureTarget::MonitorList(int current) {
  if (!IsScreen()) return {Json::array({0}), 0};
  Json list = Json::array();
  for (int i = 0, n = std::max(1, desk_->MonitorCount()); i < n; ++i) list.push_back(i);
  return {list, current};
}

std::string CaptureTarget::Title(uint64_t window) {
  if (window == 0) return "";
  return Link::PylonarLink::CleanText(desk_->WindowTitle(window).substr(0, 1024), TitleMax);
}

Json CaptureTarget::Info() {
  const std::string t = Target();
  if (!IsScreen() && StartsWith(t, MonitorPrefix)) return {{KindKey, MonitorKind}, {NumberKey, TargetMonitor() + 1}};
  if (!IsScreen() && StartsWith(t, WindowPrefix))
    return {{KindKey, WindowKind}, {TitleKey, Title(window_)}, {PendingKey, away_.load()}};
  return {{KindKey, ScreenKind}};
}

void CaptureTarget::Set(const std::string& target) {
  if (!(s_.supportSession && s_.supportSession()) || (s_.ended && s_.ended())) return;
  std::shared_ptr<TargetFollower> old;
  {
    std::lock_guard lock(mu_);
    if (target == target_) return;
    Log("target " + target + " (was " + target_ + ")");
    target_ = target;
    old = std::move(follower_);
    window_ = 0;
  }
  if (s_.traceCursor) s_.traceCursor();
  if (old) {
    old->Stop();
    if (s_.unbindCapture) s_.unbindCapture();
  }
  away_ = false;
  if (s_.resetPen) s_.resetPen();
  if (StartsWith(target, WindowPrefix)) StartWindow();
  if (s_.restartOn) s_.restartOn(MonitorToCapture(s_.currentMonitor ? s_.currentMonitor() : 0));
}

void CaptureTarget::Reapply() {
  if (!(s_.supportSession && s_.supportSession())) return;
  const std::string t = Target();
  if (t == Screen) return;
  Log("initial target " + t);
  if (StartsWith(t, WindowPrefix)) StartWindow();
}

bool CaptureTarget::Current(const TargetFollower* f) {
  if (s_.ended && s_.ended()) return false;
  std::lock_guard lock(mu_);
  return follower_.get() == f && f;
}

void CaptureTarget::SendStatus(bool pending, const std::string& text, bool reason) {
  if (!s_.queue) return;
  s_.queue(Json{{"type", StatusType}, {KindKey, WindowKind}, {PendingKey, pending}, {reason ? ReasonKey : TitleKey, text}});
}

void CaptureTarget::OnLost(const std::shared_ptr<TargetFollower>& f, bool lost) {
  if (!Current(f.get()) || away_.load() == lost) return;
  away_ = lost;
  Log(lost ? "target window lost" : "target window captured");
  if (lost) {
    if (s_.releaseAll) s_.releaseAll();
  } else if (s_.keyFrame) {
    s_.keyFrame();
  }
  if (s_.awayChanged) s_.awayChanged(lost);
  SendStatus(lost, Title(window_), false);
  if (lost && s_.windowLost) s_.windowLost(window_);
}

void CaptureTarget::StartWindow() {
  const std::string t = Target();
  const auto handle = NumberAfter<uint64_t>(t, 4);
  if (!handle || *handle == 0 || !s_.follow) {
    std::lock_guard lock(mu_);
    if (target_ == t) target_ = Screen;
    return;
  }
  window_ = *handle;
  away_ = true;
  // The follower's events find it through this cell, filled once it exists.
  auto self = std::make_shared<std::weak_ptr<TargetFollower>>();
  TargetFollower::Events events;
  events.lost = [this, self](bool lost) {
    if (auto f = self->lock()) OnLost(f, lost);
  };
  events.message = [this, self](const Json& m) {
    auto f = self->lock();
    if (!f || !Current(f.get())) return;
    const auto ok = m.find("bound");
    if (m.value("type", "") == "window" && !(ok != m.end() && ok->is_boolean() && ok->get<bool>()))
      SendStatus(true, m.value("reason", Json("")).is_string() ? m.value("reason", "") : "", true);
  };
  auto f = s_.follow(*handle, events);
  if (!f) return;
  *self = f;
  {
    std::lock_guard lock(mu_);
    follower_ = f;
  }
  f->Start();
}

}  // namespace Pylonar::Web::Game
