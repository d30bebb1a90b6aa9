#include "main/serve/input/point_overlay.h"

#include <algorithm>
#include <cmath>

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& text) { Base::App::Log("pointer overlay: " + text); }
constexpr uint32_t NearBlack = 0x1F1F1F, White = 0xFFFFFF;
uint32_t RoundHalfUp(double v) { return static_cast<uint32_t>(std::floor(v + 0.5)); }
}  // namespace

PointOverlay::PointOverlay(std::function<std::unique_ptr<OverlayWindow>()> window,
                           std::function<double(int32_t, int32_t)> scaleAt, bool ownThread)
    : makeWindow_(std::move(window)), scaleAt_(std::move(scaleAt)), ownThread_(ownThread) {}

PointOverlay::~PointOverlay() {
  Dispose();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

// ---- request readers ----

std::optional<double> PointOverlay::NumberOf(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

uint32_t PointOverlay::ColorOf(const nlohmann::json& m, const char* key) {
  const auto it = m.find(key);
  const auto n = it == m.end() ? std::nullopt : NumberOf(*it);
  if (!n || *n < 0 || *n >= 4) return Colours[0];
  return Colours[static_cast<int>(*n)];
}

bool PointOverlay::StickyOf(const nlohmann::json& m, const char* key) {
  const auto it = m.find(key);
  const auto n = it == m.end() ? std::nullopt : NumberOf(*it);
  return n && *n == 1;
}

int32_t PointOverlay::IdOf(const nlohmann::json& m, const char* key) {
  const auto it = m.find(key);
  const auto n = it == m.end() ? std::nullopt : NumberOf(*it);
  if (!n || *n <= 0 || *n >= 2147483647.0) return 0;
  return static_cast<int32_t>(*n);
}

double PointOverlay::FractionOf(const nlohmann::json& m, const char* key) {
  const auto it = m.find(key);
  const auto n = it == m.end() ? std::nullopt : NumberOf(*it);
  if (!n || *n < 0 || *n > 1) return std::nan("");
  return *n;
}

int32_t PointOverlay::ToPixel(double f, int32_t origin, int32_t size) {
  return origin + static_cast<int32_t>(std::nearbyint(std::clamp(f, 0.0, 1.0) * (size - 1)));
}

// ---- requests ----

void PointOverlay::Enqueue(Item item) {
  {
    std::lock_guard hold(inboxLock_);
    inbox_.push_back(std::move(item));
    woken_ = true;
  }
  EnsureThread();
  wake_.notify_all();
}

void PointOverlay::EnsureThread() {
  if (!ownThread_ || started_) return;
  std::lock_guard hold(startLock_);
  if (started_ || disposed_) return;
  started_ = true;
  thread_ = std::thread([this] { Loop(); });
}

void PointOverlay::AddDot(double xf, double yf, const MonitorRect& rect, int32_t strokeId, uint32_t colour, bool sticky) {
  if (disposed_ || closed_ || rect.width <= 0 || rect.height <= 0 || std::isnan(xf) || std::isnan(yf)) return;
  const int64_t now = Sys::TickMs();
  Dot d;
  d.x = ToPixel(xf, rect.x, rect.width);
  d.y = ToPixel(yf, rect.y, rect.height);
  d.time = now;
  d.scale = scaleAt_ ? std::clamp(scaleAt_(d.x, d.y), 1.0, 4.0) : 1.0;
  d.rect = rect;
  d.colour = colour;
  d.sticky = sticky;
  {
    std::lock_guard hold(inboxLock_);
    bool newStroke = strokeId != 0 && strokeId != lastStrokeId_;
    if (!newStroke && now - lastDotTime_ <= DotGapMs - 1) {
      // Too soon after the stroke's last dot: held, in place of a dot held before, and added
      // once the gap has passed. Dots that come together (a busy PC's or network's) keep
      // their stroke's end.
      if (held_) ++dropped_;
      d.stroke = strokeCount_;
      held_ = d;
      woken_ = true;
    } else {
      if (strokeId == 0 && now - lastDotTime_ > StrokeGapMs) newStroke = true;
      if (held_) ++dropped_;
      held_.reset();
      lastDotTime_ = now;
      lastStrokeId_ = strokeId;
      if (newStroke) ++strokeCount_;
      d.newStroke = newStroke;
      d.stroke = strokeCount_;
      ++queued_;
      inbox_.push_back(d);
      woken_ = true;
    }
  }
  EnsureThread();
  wake_.notify_all();
}

void PointOverlay::AddMark(int32_t id, char16_t kind, double x1, double y1, double x2, double y2,
                           const MonitorRect& rect, uint32_t colour, bool sticky) {
  if (disposed_ || closed_ || rect.width < 1 || rect.height < 1) return;
  if (kind != u'a' && kind != u'o' && kind != u'r') return;
  if (std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) return;
  Mark m;
  m.time = Sys::TickMs();
  m.id = id;
  m.kind = kind;
  m.x1 = ToPixel(x1, rect.x, rect.width);
  m.y1 = ToPixel(y1, rect.y, rect.height);
  m.x2 = ToPixel(x2, rect.x, rect.width);
  m.y2 = ToPixel(y2, rect.y, rect.height);
  m.scale = scaleAt_ ? std::clamp(scaleAt_(m.x1, m.y1), 1.0, 4.0) : 1.0;
  m.colour = colour;
  m.sticky = sticky;
  m.rect = rect;
  Enqueue(m);
}

void PointOverlay::Clear() {
  {
    std::lock_guard hold(inboxLock_);
    lastDotTime_ = -10000;
    lastStrokeId_ = 0;
    held_.reset();
  }
  if (!ownThread_ || started_) Enqueue(std::monostate{});
}

void PointOverlay::Dispose() {
  if (disposed_.exchange(true)) return;
  wake_.notify_all();
}

// ---- the loop ----

void PointOverlay::Loop() {
  try {
    window_ = makeWindow_ ? makeWindow_() : nullptr;
    if (!window_) {
      Log("no window; the overlay is closed");
      closed_ = true;
      return;
    }
    while (!disposed_) {
      const bool animating = Step(Sys::TickMs());
      std::unique_lock hold(inboxLock_);
      auto ready = [&] { return woken_ || disposed_.load(); };
      if (animating) wake_.wait_for(hold, std::chrono::milliseconds(TickMs), ready);
      else wake_.wait(hold, ready);
      woken_ = false;
    }
  } catch (const std::exception& e) {
    Log(std::string("stopped: ") + e.what());
  }
  if (window_) window_->Hide();
  window_.reset();
  visible_ = false;
  closed_ = true;
  std::lock_guard hold(inboxLock_);
  inbox_.clear();
}

int64_t PointOverlay::DotLife(const Dot& d) {
  if (d.sticky) return INT64_MAX;
  return d.newStroke && !d.continued ? TapLifeMs : DotLifeMs;
}

double PointOverlay::DotOpacity(const Dot& d, int64_t now) {
  if (d.sticky) return 1;
  const double age = static_cast<double>(now - d.time);
  if (d.newStroke && !d.continued) return 1 - age / TapLifeMs;
  return std::clamp((1 - age / DotLifeMs) / Fade, 0.0, 1.0);
}

double PointOverlay::MarkOpacity(const Mark& m, int64_t now) {
  if (m.sticky) return 1;
  return std::clamp((1 - static_cast<double>(now - m.time) / MarkLifeMs) / Fade, 0.0, 1.0);
}

bool PointOverlay::Step(int64_t now) {
  std::deque<Item> items;
  bool holding = false;
  {
    std::lock_guard hold(inboxLock_);
    items.swap(inbox_);
    if (held_ && now - lastDotTime_ >= DotGapMs) {
      held_->time = now;
      lastDotTime_ = now;
      ++queued_;
      items.push_back(*held_);
      held_.reset();
    }
    holding = held_.has_value();
  }
  const bool arrived = !items.empty();
  for (auto& item : items) {
    if (auto* d = std::get_if<Dot>(&item)) {
      if (!d->newStroke && !dots_.empty() && dots_.back().newStroke && !dots_.back().continued &&
          dots_.back().stroke == d->stroke)
        dots_.back().continued = true;
      dots_.push_back(*d);
      while (dots_.size() > MaxDots) dots_.pop_front();
    } else if (auto* m = std::get_if<Mark>(&item)) {
      auto same = std::find_if(marks_.begin(), marks_.end(), [&](const Mark& k) { return k.id == m->id; });
      if (same != marks_.end()) {
        const int64_t first = same->time;
        *same = *m;
        same->time = first;
      } else {
        marks_.push_back(*m);
        while (marks_.size() > MaxMarks) marks_.pop_front();
      }
    } else {
      dots_.clear();
      marks_.clear();
    }
  }
  const size_t before = dots_.size() + marks_.size();
  std::erase_if(dots_, [&](const Dot& d) { return !d.sticky && now - d.time >= DotLife(d); });
  std::erase_if(marks_, [&](const Mark& m) { return !m.sticky && now - m.time >= MarkLifeMs; });
  const bool removed = dots_.size() + marks_.size() != before;
  const bool animating =
      std::any_of(dots_.begin(), dots_.end(), [&](const Dot& d) { return !d.sticky || (d.newStroke && now - d.time < RippleMs); }) ||
      std::any_of(marks_.begin(), marks_.end(), [](const Mark& m) { return !m.sticky; });
  if (!dots_.empty() || !marks_.empty()) {
    if (removed || arrived || animating) Render(now);
  } else if (visible_) {
    if (window_) window_->Hide();
    visible_ = false;
    Log("hidden");
  }
  return animating || holding;
}

// ---- drawing ----

void PointOverlay::Blend(uint32_t& px, double coverage, double opacity, uint32_t colour) {
  double c = coverage * opacity;
  if (c <= 0.003) return;
  c = std::min(c, 1.0);
  auto ch = [&](int shift, uint32_t src) {
    const uint32_t dst = (px >> shift) & 0xFF;
    return std::min<uint32_t>(255, RoundHalfUp(src * c) + RoundHalfUp(dst * (1 - c)));
  };
  const uint32_t r = ch(16, (colour >> 16) & 0xFF), g = ch(8, (colour >> 8) & 0xFF), b = ch(0, colour & 0xFF);
  const uint32_t a = ch(24, 255);
  px = (a << 24) | (r << 16) | (g << 8) | b;
}

namespace {
template <typename CoverageFn>
void Paint(OverlayCanvas& c, double x0, double y0, double x1, double y1, double o, uint32_t colour, CoverageFn cover) {
  const int32_t l = std::max<int32_t>(c.left, static_cast<int32_t>(std::floor(x0)));
  const int32_t t = std::max<int32_t>(c.top, static_cast<int32_t>(std::floor(y0)));
  const int32_t r = std::min<int32_t>(c.left + c.width - 1, static_cast<int32_t>(std::ceil(x1)));
  const int32_t b = std::min<int32_t>(c.top + c.height - 1, static_cast<int32_t>(std::ceil(y1)));
  for (int32_t y = t; y <= b; ++y)
    for (int32_t x = l; x <= r; ++x) {
      const double k = std::clamp(cover(x, y), 0.0, 1.0);
      if (k > 0) PointOverlay::Blend(c.pixels[static_cast<size_t>(y - c.top) * c.width + (x - c.left)], k, o, colour);
    }
}
}  // namespace

void PointOverlay::Disk(OverlayCanvas& c, double cx, double cy, double r, double o, uint32_t colour) {
  const double e = std::ceil(r + 1);
  Paint(c, cx - e, cy - e, cx + e, cy + e, o, colour, [&](int32_t x, int32_t y) { return r + 0.5 - std::hypot(x - cx, y - cy); });
}

void PointOverlay::Ring(OverlayCanvas& c, double cx, double cy, double r, double w, double o, uint32_t colour) {
  const double e = std::ceil(r + w + 1);
  Paint(c, cx - e, cy - e, cx + e, cy + e, o, colour,
        [&](int32_t x, int32_t y) { return w + 0.5 - std::abs(std::hypot(x - cx, y - cy) - r); });
}

void PointOverlay::Segment(OverlayCanvas& c, double px, double py, double qx, double qy, double w, double o, uint32_t colour) {
  const double e = std::ceil(w + 1);
  const double dx = qx - px, dy = qy - py, len2 = dx * dx + dy * dy;
  Paint(c, std::min(px, qx) - e, std::min(py, qy) - e, std::max(px, qx) + e, std::max(py, qy) + e, o, colour,
        [&](int32_t x, int32_t y) {
          const double t = len2 == 0 ? 0 : std::clamp(((x - px) * dx + (y - py) * dy) / len2, 0.0, 1.0);
          return w + 0.5 - std::hypot(x - (px + t * dx), y - (py + t * dy));
        });
}

void PointOverlay::DrawLine(double x1, double y1, double x2, double y2, double scale, double o, uint32_t colour) {
  if (o <= 0) return;
  if (colour == NearBlack) Segment(canvas_, x1, y1, x2, y2, 5 * scale, 0.6 * o, White);
  Segment(canvas_, x1, y1, x2, y2, 3.5 * scale, 0.9 * o, colour);
}

void PointOverlay::DrawMark(const Mark& m, double o) {
  if (o <= 0) return;
  const double s = m.scale;
  if (m.kind == u'r') {
    DrawLine(m.x1, m.y1, m.x2, m.y1, s, o, m.colour);
    DrawLine(m.x2, m.y1, m.x2, m.y2, s, o, m.colour);
    DrawLine(m.x2, m.y2, m.x1, m.y2, s, o, m.colour);
    DrawLine(m.x1, m.y2, m.x1, m.y1, s, o, m.colour);
  } else if (m.kind == u'o') {
    const double cx = (m.x1 + m.x2) / 2.0, cy = (m.y1 + m.y2) / 2.0;
    const double a = std::abs(m.x2 - m.x1) / 2.0, b = std::abs(m.y2 - m.y1) / 2.0;
    const int n = std::clamp(static_cast<int>((a + b) / 6), 16, 96);
    double px = std::round(cx + a), py = std::round(cy);
    for (int i = 1; i <= n; ++i) {
      const double t = 2 * M_PI * i / n;
      const double qx = std::round(std::cos(t) * a + cx), qy = std::round(std::sin(t) * b + cy);
      DrawLine(px, py, qx, qy, s, o, m.colour);
      px = qx;
      py = qy;
    }
  } else {
    DrawLine(m.x1, m.y1, m.x2, m.y2, s, o, m.colour);
    const double len = std::hypot(m.x2 - m.x1, m.y2 - m.y1);
    if (len >= 2) {
      const double th = std::atan2(m.y2 - m.y1, m.x2 - m.x1), l = std::min(26 * s, 0.45 * len);
      for (double d : {-0.5, 0.5})
        DrawLine(m.x2, m.y2, std::round(m.x2 - std::cos(th + d) * l), std::round(m.y2 - std::sin(th + d) * l), s, o, m.colour);
    }
  }
}

void PointOverlay::Render(int64_t now) {
  int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
  auto cover = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t margin) {
    l = std::min(l, std::min(x0, x1) - margin);
    t = std::min(t, std::min(y0, y1) - margin);
    r = std::max(r, std::max(x0, x1) + margin);
    b = std::max(b, std::max(y0, y1) + margin);
  };
  for (const Dot& d : dots_) cover(d.x, d.y, d.x, d.y, static_cast<int64_t>(std::ceil(44 * d.scale + 2)));
  for (const Mark& m : marks_) cover(m.x1, m.y1, m.x2, m.y2, static_cast<int64_t>(std::ceil(34 * m.scale + 2)));
  const MonitorRect rect = !dots_.empty() ? dots_.back().rect : marks_.back().rect;
  l = std::max<int64_t>(l, rect.x);
  t = std::max<int64_t>(t, rect.y);
  r = std::min<int64_t>(r, rect.x + rect.width - 1);
  b = std::min<int64_t>(b, rect.y + rect.height - 1);
  if (r - l < 1 || b - t < 1) return;
  canvas_.left = static_cast<int32_t>(l);
  canvas_.top = static_cast<int32_t>(t);
  canvas_.width = static_cast<int32_t>(r - l);
  canvas_.height = static_cast<int32_t>(b - t);
  canvas_.pixels.assign(static_cast<size_t>(canvas_.width) * canvas_.height, 0);
  for (const Mark& m : marks_) DrawMark(m, MarkOpacity(m, now));
  const Dot* prev = nullptr;
  for (const Dot& d : dots_) {
    const double o = DotOpacity(d, now), s = d.scale;
    if (prev != nullptr && !d.newStroke && prev->stroke == d.stroke) {
      const double po = DotOpacity(*prev, now);
      if (d.colour == NearBlack) Segment(canvas_, prev->x, prev->y, d.x, d.y, 5 * s, 0.6 * po, White);
      Segment(canvas_, prev->x, prev->y, d.x, d.y, 3.5 * s, 0.9 * po, d.colour);
    }
    Disk(canvas_, d.x, d.y, (d.newStroke ? 6 : 2.5) * s, o, d.colour);
    if (d.newStroke && now - d.time < RippleMs) {
      const double j = 1 - static_cast<double>(now - d.time) / RippleMs;
      const double radius = ((1 - j * j) * 28 + 12) * s;
      Ring(canvas_, d.x, d.y, radius, 3.2 * s, 0.75 * j, White);
      Ring(canvas_, d.x, d.y, radius, 2 * s, j, d.colour);
    }
    prev = &d;
  }
  ++frames_;
  if (window_) window_->Show(canvas_);
  visible_ = true;
}

}  // namespace Pylonar::Companion
