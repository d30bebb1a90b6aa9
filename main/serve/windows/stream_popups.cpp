/*
 * Keeps a table of popups and compares it with the desktop on each pass. Scan reads the target and
 * its view through callbacks, drops entries whose windows left the list, then grabs and hashes
 * each remaining one and builds the messages. Run repeats Scan with a pause that depends on the
 * table. MapPoint and IsOnPopup answer from the rectangles and the view which the last passes
 * stored. lock_ guards that shared state and is not held while pixels are grabbed, encoded or
 * sent.
 */
#include "main/serve/windows/stream_popups.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "main/base/app.h"
#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/windows/stream_window.h"

namespace Pylonar::Companion {

namespace X = XWindows;
using Handle = StreamPopups::Handle;
namespace P = StreamProtocol;

namespace {

void Log(const std::string& line) { Base::App::Log("Stream popups: " + line); }

// FNV-1a over the pixels and the size.
uint32_t Hash(const std::vector<uint8_t>& pixels, int32_t w, int32_t h) {
  uint32_t v = 2166136261u;
  auto mix = [&](uint8_t b) { v = (v ^ b) * 16777619u; };
  for (const uint8_t b : pixels) mix(b);
  // The size is mixed in because equal bytes can have different shapes: 2x8 and 4x4 pixels of one
  // colour hold the same data and differ only here.
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(static_cast<uint32_t>(h) >> (8 * i)));
  return v;
}

bool OwnedBy(Handle w, Handle target) {
  // Climbs the owner chain, so a submenu owned by a menu that the target owns matches at the
  // second step. The cap of eight steps also ends the walk if owners form a cycle.
  Handle o = X::Owner(w);
  for (int level = 0; level < 8 && o != 0; ++level) {
    if (o == target) return true;
    o = X::Owner(o);
  }
  return false;
}

}  // namespace

StreamPopups::StreamPopups(std::function<Handle()> target, std::function<View()> view,
                           std::function<void(const Json&)> send)
    : target_(std::move(target)), view_(std::move(view)), send_(std::move(send)) {}

void StreamPopups::Run(const std::function<bool()>& stopped, const std::function<void(int64_t)>& wait) {
  while (!stopped()) {
    const int64_t ms = Known() > 0 ? FastScanMs : SlowScanMs;
    if (wait)
      wait(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // A stop that arrives during the wait ends the loop without one more scan.
    if (stopped()) break;
    try {
      Scan();
    } catch (const std::exception& e) {
      Log(std::string("scan failed: ") + e.what());
    }
  }
  // No closed messages go out here. nextId_ keeps counting, so a popup still open in a later scan
  // is sent as new under another id.
  std::lock_guard<std::mutex> hold(lock_);
  pops_.clear();
}

size_t StreamPopups::Known() {
  std::lock_guard<std::mutex> hold(lock_);
  return pops_.size();
}

std::vector<StreamPopups::Handle> StreamPopups::FindPopups(Handle target) {
  const uint32_t pid = X::Pid(target);
  struct Found {
    Handle w;
    int64_t area;
    size_t index;
  };
  std::vector<Found> found;
  size_t index = 0;
  for (const Handle w : X::RootStackTopFirst()) {
    // The limit counts windows that passed every test below, not the windows looked at.
    if (found.size() >= MaxExamined) break;
    if (w == target || !X::Visible(w) || X::Cloaked(w)) continue;
    // A target whose process id is 0 yields no popups at all, since ids of 0 would otherwise match
    // each other.
    if (pid == 0 || X::Pid(w) != pid) continue;
    if (StreamWindow::SkippedClass(X::ClassName(w))) continue;
    const auto r = X::FrameRect(w);
    if (!r || r->Width() <= 3 || r->Height() <= 3 || r->Width() > 8000 || r->Height() > 8000) continue;
    // Owned by the target, or an undecorated unmanaged window of its process.
    if (!OwnedBy(w, target) && !X::OverrideRedirect(w)) continue;
    found.push_back({w, static_cast<int64_t>(r->Width()) * r->Height(), index++});
  }
  if (found.size() > MaxSent) {
    // Picks by area, then restores the stacking order through index. The stable sort keeps the
    // upper window first among equal areas, so the cut drops the lower one.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.area > b.area; });
    found.resize(MaxSent);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.index < b.index; });
  }
  std::vector<Handle> out;
  for (const auto& f : found) out.push_back(f.w);
  return out;
}

// With no monitor the rectangle comes back unchanged. On a 1024 wide monitor, a popup at 1021 that
// is 50 wide keeps 3 pixels and gives none.
std::optional<X::Rect> StreamPopups::ClipToMonitor(const X::Rect& r) {
  const auto m = X::NearestMonitor(r);
  if (!m) return r;
  const X::Rect c{std::max(r.left, m->left), std::max(r.top, m->top), std::min(r.right, m->right),
                  std::min(r.bottom, m->bottom)};
  if (c.Width() > 3 && c.Height() > 3) return c;
  return std::nullopt;
}

std::pair<std::optional<std::vector<uint8_t>>, bool> StreamPopups::Capture(const X::Rect& r, Pop& pop) {
  // An empty result does not stop the popup from being announced: one wider than 2000 pixels is
  // still sent with its place and size, but without a picture.
  if (r.Width() <= 0 || r.Height() <= 0 || r.Width() > MaxCaptureSide || r.Height() > MaxCaptureSide) return {};
  const auto pixels = X::Grab(r);
  if (!pixels) return {};
  const uint32_t h = Hash(*pixels, r.Width(), r.Height());
  bool sent;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sent = pop.sent;
    // The sent flag matters for a new entry, whose hash starts at 0: a first picture that happens
    // to hash to 0 still goes out.
    if (h == pop.hash && sent) return {};
    pop.hash = h;
  }
  return {LinkStream::ToPng(*pixels, r.Width(), r.Height()), true};
}

void StreamPopups::Scan() {
  const Handle target = target_ ? target_() : 0;
  View view;
  if (target != 0 && view_) view = view_();
  const bool haveView = target != 0 && view.ok && view.width > 0 && view.height > 0;
  // Without a target or a usable view the list is empty, so the loop below closes every known
  // popup.
  const std::vector<Handle> list = haveView ? FindPopups(target) : std::vector<Handle>{};
  std::vector<Json> gone, popups;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (haveView) last_ = view;
    for (auto it = pops_.begin(); it != pops_.end();) {
      if (std::find(list.begin(), list.end(), it->first) == list.end()) {
        gone.push_back(Json{{P::Type, P::PopupClosed}, {P::Id, it->second.id}});
        it = pops_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (haveView) {
    for (size_t i = 0; i < list.size(); ++i) {
      const Handle w = list[i];
      const auto raw = X::FrameRect(w);
      // A listed window without a usable rectangle is passed over this time; an entry it already
      // has keeps its id and last rectangle.
      if (!raw) continue;
      const auto rect = ClipToMonitor(*raw);
      if (!rect) continue;
      bool isNew = false, changed = false;
      Pop* pop;
      {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = pops_.find(w);
        if (it == pops_.end()) {
          it = pops_.emplace(w, Pop{nextId_++, 0, false, {}}).first;
          isNew = true;
        }
        // The pointer is used after the lock is released. That holds because map nodes do not move
        // on insertion and entries are erased only by Scan and at the end of Run.
        pop = &it->second;
        changed = isNew || !pop->sent || !(pop->rect == *rect);
      }
      auto [png, fresh] = Capture(*rect, *pop);
      if (!changed && !fresh) continue;
      int32_t id;
      {
        std::lock_guard<std::mutex> hold(lock_);
        pop->rect = *rect;
        pop->sent = true;
        id = pop->id;
      }
      // Places are fractions of the view: a left edge of 150 in a view that starts at 100 and is
      // 500 wide gives 0.1. A popup reaching past the view gives values below 0 or above 1.
      const double vw = view.width, vh = view.height;
      Json m = {{P::Type, P::PopupShown},
                {P::Id, id},
                {P::Order, i},
                {P::X, (rect->left - view.left) / vw},
                {P::Y, (rect->top - view.top) / vh},
                {P::PopupW, rect->Width() / vw},
                {P::PopupH, rect->Height() / vh},
                {P::PixelWidth, rect->Width()},
                {P::PixelHeight, rect->Height()}};
      if (fresh && png)
        m[P::Picture] = Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
      if (isNew)
        Log("popup " + std::to_string(id) + " " + X::ClassName(w) + " " + std::to_string(rect->Width()) + "x" +
            std::to_string(rect->Height()));
      popups.push_back(std::move(m));
    }
  }
  for (const auto& m : gone) send_(m);
  for (const auto& m : popups) send_(m);
}

// Fractions are of the whole view, not of the popup, and the result is clamped to the popup's
// rectangle. The outputs stay untouched when no usable view was seen yet or the id is unknown.
bool StreamPopups::MapPoint(int32_t id, double fx, double fy, int32_t* x, int32_t* y) {
  std::lock_guard<std::mutex> hold(lock_);
  if (last_.width <= 0 || last_.height <= 0) return false;
  for (const auto& [w, p] : pops_) {
    if (p.id != id) continue;
    const double px = std::nearbyint(last_.left + fx * last_.width), py = std::nearbyint(last_.top + fy * last_.height);
    *x = std::clamp(static_cast<int32_t>(px), p.rect.left, p.rect.right - 1);
    *y = std::clamp(static_cast<int32_t>(py), p.rect.top, p.rect.bottom - 1);
    return true;
  }
  return false;
}

bool StreamPopups::IsOnPopup(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [w, p] : pops_)
    if (x >= p.rect.left && x < p.rect.right && y >= p.rect.top && y < p.rect.bottom) return true;
  return false;
}

}  // namespace Pylonar::Companion
