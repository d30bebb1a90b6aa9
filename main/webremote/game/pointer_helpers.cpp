/*
 * Decides which pointer messages of a browser session take effect and turns the locked ones into
 * mouse input. IsRepeat filters by id, UsesLockedPath picks the messages meant for Locked, and
 * Locked notes each pressed button in held_ so that ReleaseLockedButtons can let go of it later.
 * The filter's state has no lock and so belongs to one thread, while held_ is guarded by heldMu_.
 * Mapping and the target tests use none of this state; they ask the followed window, the session
 * and the desktop at each call.
 */
#include "main/webremote/game/pointer_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/json_fields.h"

namespace Pylonar::Web::Game {
namespace {

using Base::JsonFields::Int64;
using Base::JsonFields::Text;

// Converting a double outside the range of int32_t, or NaN, is undefined in C++, so those cases
// are settled before the cast.
int32_t ToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

PointerHelpers::PointerHelpers(PointerSession session, std::shared_ptr<Companion::LocalInput> input,
                               std::shared_ptr<WindowDesk> desk)
    : s_(std::move(session)), input_(std::move(input)), desk_(std::move(desk)) {}

bool PointerHelpers::IsRepeat(const Json& m) {
  if (!m.contains(IdKey)) return false;
  const int64_t id = Int64(m, IdKey, 0);
  const std::string kind = m.contains(KindKey) ? Text(m, KindKey) : MoveKind;
  if (kind == RelativeKind) {
    // Relative motions add up, so each id counts once but may arrive in any order. The set answers
    // the lookup and the deque remembers arrival order for forgetting the oldest; both must change
    // together.
    if (!seen_.insert(id).second) return true;
    seenOrder_.push_back(id);
    if (seenOrder_.size() > SeenMax) {
      seen_.erase(seenOrder_.front());
      seenOrder_.pop_front();
    }
    return false;
  }
  if (kind == MoveKind) {
    // Strictly greater: an equal id is a copy and a lower one would move the pointer back to an
    // old place. Counting starts at 0, so the first accepted id is at least 1.
    if (id > lastMoveSeq_) {
      lastMoveSeq_ = id;
      return false;
    }
    return true;
  }
  return false;
}

bool PointerHelpers::UsesLockedPath(const Json& m) {
  return Text(m, KindKey) == RelativeKind || Base::JsonFields::Flag(m, LockedKey);
}

void PointerHelpers::Locked(const Json& m) {
  if (!Call(s_.gameModeActive, false) || Call(s_.secureFrames, false)) return;
  const std::string kind = Text(m, KindKey);
  // An up skips the window guards, since a button pressed earlier would otherwise stay down once
  // another window came to the front.
  if (kind != UpKind) {
    if (!Call(s_.foregroundIsShared, true)) return;
    if (kind == DownKind && !Call(s_.cursorOverShared, true)) return;
  }
  if (kind == RelativeKind) {
    // Clamped while still 64 bits wide; narrowing first could wrap a huge value into a plausible
    // small one.
    const int dx = static_cast<int>(std::clamp<int64_t>(Int64(m, DxKey, 0), -MotionMax, MotionMax));
    const int dy = static_cast<int>(std::clamp<int64_t>(Int64(m, DyKey, 0), -MotionMax, MotionMax));
    if (dx == 0 && dy == 0) return;
    if (input_) input_->MouseRaw(dx, dy);
    if (s_.keepCursorInShared) s_.keepCursorInShared();
    return;
  }
  if (kind != DownKind && kind != UpKind) return;
  const std::string asked = Text(m, ButtonKey);
  // Any other name becomes left, for down and up alike, so a press and its release always meet on
  // the same button.
  const std::string name = asked == "right" || asked == "middle" ? asked : "left";
  const bool down = kind == DownKind;
  {
    std::lock_guard lock(heldMu_);
    if (down) held_.insert(name);
    else held_.erase(name);
  }
  if (input_) input_->Button(name, down);
}

void PointerHelpers::ReleaseLockedButtons() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(heldMu_);
    // Taken and cleared under one lock, so a second call finds nothing to release; the input calls
    // follow outside the lock.
    names.assign(held_.begin(), held_.end());
    held_.clear();
  }
  if (input_)
    for (const auto& n : names) input_->Button(n, false);
}

std::set<std::string> PointerHelpers::HeldButtons() {
  std::lock_guard lock(heldMu_);
  return held_;
}

void PointerHelpers::MapToWindow(FollowedWindow* follower, double x, double y, int32_t& px, int32_t& py) {
  if (!follower || !follower->HasWindow()) return;
  const Rect v = follower->View();
  if (v.width < 2 || v.height < 2) return;
  // Width minus one puts 1.0 on the last pixel: with x = 100 and width 801, 0.3 gives 100 + 800 *
  // 0.3 = 340.
  const int32_t mx = ToInt32(v.x + (v.width - 1) * x);
  const int32_t my = ToInt32(v.y + (v.height - 1) * y);
  std::tie(px, py) = follower->Clamp(mx, my);
}

bool PointerHelpers::TargetHasPoint(int32_t x, int32_t y) {
  const uint64_t target = s_.targetWindow ? s_.targetWindow() : 0;
  if (!Call(s_.supportSession, false) || target == 0) return true;
  if (Call(s_.windowAway, false) || !desk_) return false;
  // CursorPoint in x alone asks for the present cursor position; the y passed with it is ignored.
  if (x == CursorPoint) {
    const auto c = desk_->Cursor();
    if (!c) return false;
    std::tie(x, y) = *c;
  }
  const WindowDesk::Handle at = desk_->TopLevelAt(x, y);
  if (at == 0 || desk_->OwnWindow(at)) return false;
  // Both sides are raised to their top-level window, so a child of the target counts as the
  // target.
  return desk_->TopLevelOf(at) == desk_->TopLevelOf(target);
}

bool PointerHelpers::TargetHasFocus() {
  const uint64_t target = s_.targetWindow ? s_.targetWindow() : 0;
  if (!Call(s_.supportSession, false) || target == 0) return true;
  if (Call(s_.windowAway, false) || !desk_) return false;
  const WindowDesk::Handle fg = desk_->Foreground();
  return fg != 0 && desk_->TopLevelOf(fg) == desk_->TopLevelOf(target);
}

}  // namespace Pylonar::Web::Game
