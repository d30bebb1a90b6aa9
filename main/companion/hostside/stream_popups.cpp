/*
 * Compares the pop-up windows of one streamed window with what earlier passes saw and sends shown
 * and closed messages for the differences. Scan asks the callbacks for the window and its
 * rectangle, picks candidates, and judges each by its rectangle and picture hash. The remembered
 * entries and the view rectangle are shared with MapPoint and Contains, so gate_ guards them; it
 * is not held during window system calls or delivery. Run repeats Scan on one thread, which Join
 * and the destructor wait for.
 */
#include "main/companion/hostside/stream_popups.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "main/base/app.h"
#include "main/base/sealing.h"
#include "main/companion/stream/link_stream.h"
#include "main/link/link.h"

namespace Pylonar::Companion {

namespace {

namespace P = PopupProtocol;

void Log(const std::string& line) { Base::App::Log("Stream pop-ups: " + line); }

// Converting an out-of-range double to an integer is undefined, so the value is limited first:
// 1e12 gives INT32_MAX and NaN gives 0.
int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

StreamPopups::StreamPopups(TargetWindowFn targetWindow, TargetRectFn targetRect, DeliverFn deliver,
                           std::shared_ptr<Desktop> desktop)
    : targetWindow_(std::move(targetWindow)),
      targetRect_(std::move(targetRect)),
      deliver_(std::move(deliver)),
      desktop_(std::move(desktop)) {}

// The thread uses this object, so it must end before the members go. A pass already running is
// finished first.
StreamPopups::~StreamPopups() {
  ending_ = true;
  Join();
}

// Call Join before a second Run: assigning to a thread that is still joinable ends the process.
void StreamPopups::Run(std::function<bool()> stop) {
  loop_ = std::thread([this, stop = std::move(stop)] {
    while (!ending_ && !(stop && stop())) {
      bool any;
      {
        std::lock_guard hold(gate_);
        any = !pops_.empty();
      }
      // The wait comes before each pass, the first included, in 10 ms slices so that ending_ is
      // noticed soon; stop is asked only before and after it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(any ? BusyPassMs : IdlePassMs);
      while (!ending_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (ending_ || (stop && stop())) break;
      try {
        Scan();
      } catch (const std::exception& e) {
        Log(e.what());
      }
    }
    // The entries go without closed messages. From here MapPoint answers false for every number.
    std::lock_guard hold(gate_);
    pops_.clear();
  });
}

void StreamPopups::Join() {
  if (loop_.joinable()) loop_.join();
}

uint32_t StreamPopups::PictureHash(const std::vector<uint8_t>& pixels, int32_t width, int32_t height) {
  uint32_t h = 2166136261u;
  auto add = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
  for (uint8_t b : pixels) add(b);
  // The size goes in low byte first, so a 2 x 8 and a 4 x 4 picture with the same bytes give the
  // hash different input.
  for (int32_t v : {width, height})
    for (int i = 0; i < 4; ++i) add(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return h;
}

void StreamPopups::Scan() {
  const Handle window = targetWindow_ ? targetWindow_() : 0;
  bool ok = false;
  int32_t x = 0, y = 0, w = 0, h = 0;
  if (window != 0 && targetRect_) std::tie(ok, x, y, w, h) = targetRect_();
  // An empty list closes every known pop-up. It also keeps the divisions by w and h below from
  // running with a zero size.
  const std::vector<Handle> list = (window != 0 && ok && w > 0 && h > 0) ? ListPopups(window) : std::vector<Handle>{};
  std::vector<Json> out;
  {
    std::lock_guard hold(gate_);
    // A zero size is stored too, and makes MapPoint answer false; a failed rectangle leaves the
    // former values.
    if (ok) viewX_ = x, viewY_ = y, viewW_ = w, viewH_ = h;
    for (auto it = pops_.begin(); it != pops_.end();) {
      if (std::find(list.begin(), list.end(), it->first) == list.end()) {
        out.push_back({{P::Type, P::Closed}, {P::Id, it->second.Id}});
        it = pops_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (ok) {
    for (size_t i = 0; i < list.size(); ++i) {
      auto rect = desktop_->WindowRect(list[i]);
      // The rectangle is trimmed in place, so what is compared, captured and sent below is the
      // part on the monitor.
      if (!rect || !ClipToMonitor(*rect)) continue;
      bool isNew = false;
      Pop entry;
      {
        std::lock_guard hold(gate_);
        auto found = pops_.find(list[i]);
        if (found == pops_.end()) {
          isNew = true;
          found = pops_.emplace(list[i], Pop{nextId_++, 0, false, {}}).first;
        }
        // Work goes on with a copy, because the capture runs without the lock; the new rectangle
        // and hash are written back afterwards.
        entry = found->second;
      }
      const bool moved = isNew || !entry.Shown || !(entry.Rect == *rect);
      auto [picture, changed] = Capture(*rect, entry);
      if (!moved && !changed) continue;
      {
        std::lock_guard hold(gate_);
        auto found = pops_.find(list[i]);
        if (found == pops_.end()) continue;
        found->second.Rect = *rect;
        found->second.Shown = true;
        found->second.Hash = entry.Hash;
      }
      const int32_t pw = rect->right - rect->left, ph = rect->bottom - rect->top;
      // With the view at (100, 100), 400 x 300, a menu at (150, 130) of 80 x 60 gives x 0.125, y
      // 0.1, w 0.2 and h 0.2. Parts outside the view give fractions below 0 or above 1.
      Json m{{P::Type, P::Shown},
             {P::Id, entry.Id},
             {P::Order, static_cast<int64_t>(i)},
             {P::X, static_cast<double>(rect->left - x) / w},
             {P::Y, static_cast<double>(rect->top - y) / h},
             {P::W, static_cast<double>(pw) / w},
             {P::H, static_cast<double>(ph) / h},
             {P::PixelWidth, pw},
             {P::PixelHeight, ph}};
      if (changed && picture) {
        std::string text = Base::Sealing::Base64Encode(
            std::string_view(reinterpret_cast<const char*>(picture->data()), picture->size()));
        // A message the link cannot carry would lose the pop-up's place too: it goes without
        // its picture then.
        if (text.size() + MessageRoom <= Link::PylonarLink::MaxJsonMessage) m[P::Picture] = std::move(text);
        else Log("pop-up " + std::to_string(entry.Id) + ": the picture is too large to send");
      }
      if (isNew)
        Log("pop-up " + std::to_string(entry.Id) + " (" + ClassOf(list[i]) + ") " + std::to_string(pw) + "x" +
            std::to_string(ph));
      out.push_back(std::move(m));
    }
  }
  // Delivery waits until the lock is free, so the callback may call MapPoint. One that throws does
  // not keep the later messages from being tried.
  for (const auto& m : out) {
    try {
      if (deliver_) deliver_(m);
    } catch (...) {
    }
  }
}

// Above MaxPopups the largest windows are kept. The stable sort lets the upper of two equal areas
// win, and the second sort restores stacking order, which Scan sends as the order.
std::vector<StreamPopups::Handle> StreamPopups::ListPopups(Handle window) {
  std::vector<Handle> c = Candidates(window);
  if (c.size() <= MaxPopups) return c;
  struct Ranked {
    size_t index;
    int64_t area;
  };
  std::vector<Ranked> ranked;
  for (size_t i = 0; i < c.size(); ++i) {
    const auto r = desktop_->WindowRect(c[i]);
    const int64_t area = r ? static_cast<int64_t>(r->right - r->left) * static_cast<int64_t>(r->bottom - r->top) : 0;
    ranked.push_back({i, area});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.area > b.area; });
  ranked.resize(MaxPopups);
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.index < b.index; });
  std::vector<Handle> out;
  for (const auto& r : ranked) out.push_back(c[r.index]);
  return out;
}

// The windows of the streamed window's process that belong to it: owned by it (up to eight
// owners up), or menus and tips of the same process.
std::vector<StreamPopups::Handle> StreamPopups::Candidates(Handle window) {
  std::vector<Handle> out;
  const uint32_t pid = desktop_->ProcessOf(window);
  for (Handle h : desktop_->TopLevel()) {
    if (out.size() >= MaxCandidates) break;
    if (h == window || !desktop_->Visible(h)) continue;
    // An unknown process matches nothing; otherwise all windows without a process number would
    // seem to belong together.
    if (pid == 0 || desktop_->ProcessOf(h) != pid) continue;
    const auto r = desktop_->WindowRect(h);
    if (!r) continue;
    const int32_t w = r->right - r->left, ht = r->bottom - r->top;
    if (w <= 3 || ht <= 3 || w > MaxWindowSide || ht > MaxWindowSide) continue;
    if (IsOwnedBy(h, window) || desktop_->PopupStyle(h)) out.push_back(h);
  }
  return out;
}

// On a monitor ending at 2400, a 50 pixel wide menu at 2396 keeps 4 columns and passes; at 2397 it
// keeps 3 and is dropped. Without a monitor the rectangle stays as it is.
bool StreamPopups::ClipToMonitor(RECT& r) {
  const auto m = desktop_->MonitorOf(r);
  if (!m) return true;
  r.left = std::max(r.left, m->left);
  r.top = std::max(r.top, m->top);
  r.right = std::min(r.right, m->right);
  r.bottom = std::min(r.bottom, m->bottom);
  return r.right - r.left >= MinSide && r.bottom - r.top >= MinSide;
}

bool StreamPopups::IsOwnedBy(Handle window, Handle owner) {
  Handle o = desktop_->Owner(window);
  // The direct owner is the first of the eight compared. The limit also ends a chain of owners
  // that runs in a circle.
  for (int i = 0; i < OwnerSteps; ++i) {
    if (o == 0) return false;
    if (o == owner) return true;
    o = desktop_->Owner(o);
  }
  return false;
}

std::pair<std::optional<std::vector<uint8_t>>, bool> StreamPopups::Capture(const RECT& r, Pop& e) {
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (w < 1 || h < 1 || w > MaxCaptureSide || h > MaxCaptureSide) return {std::nullopt, false};
  auto pixels = desktop_->Pixels(r);
  if (!pixels || pixels->size() < static_cast<size_t>(w) * h * 4) return {std::nullopt, false};
  const uint32_t hash = PictureHash(*pixels, w, h);
  // Shown is tested too, since a new entry's hash of 0 could equal that of a real picture.
  if (hash == e.Hash && e.Shown) return {std::nullopt, false};
  e.Hash = hash;
  // The fourth byte is no transparency: every pixel is opaque.
  for (size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 0xFF;
  return {LinkStream::ToPng(*pixels, w, h), true};
}

std::string StreamPopups::ClassOf(Handle window) {
  std::string c = desktop_->ClassOf(window);
  if (c.size() > 63) c.resize(63);
  return c;
}

std::tuple<bool, int32_t, int32_t> StreamPopups::MapPoint(int32_t id, double fx, double fy) {
  std::lock_guard hold(gate_);
  if (viewW_ <= 0 || viewH_ <= 0) return {false, 0, 0};
  for (const auto& [handle, pop] : pops_) {
    if (pop.Id != id) continue;
    // An empty rectangle would give clamp a lower bound above its upper one, which is undefined.
    if (!pop.Shown || pop.Rect.right <= pop.Rect.left || pop.Rect.bottom <= pop.Rect.top) return {false, 0, 0};
    const int32_t x = Saturate(std::nearbyint(viewW_ * fx + viewX_));
    const int32_t y = Saturate(std::nearbyint(viewH_ * fy + viewY_));
    return {true, std::clamp(x, pop.Rect.left, pop.Rect.right - 1), std::clamp(y, pop.Rect.top, pop.Rect.bottom - 1)};
  }
  return {false, 0, 0};
}

// An entry not shown yet has an empty rectangle and so holds no point.
bool StreamPopups::Contains(int32_t x, int32_t y) {
  std::lock_guard hold(gate_);
  for (const auto& [handle, pop] : pops_)
    if (pop.Rect.left <= x && x < pop.Rect.right && pop.Rect.top <= y && y < pop.Rect.bottom) return true;
  return false;
}

}  // namespace Pylonar::Companion
