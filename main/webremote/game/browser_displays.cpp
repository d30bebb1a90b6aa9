/*
 * Gives a browser session a virtual display to stream: one in the viewer's size for game mode, or
 * a headless one when the PC has no usable screen. The viewer's display wins, and the headless one
 * is disposed once both could exist. An Ensure call sets the caller's monitor to 0 when it has its
 * own display to show. The Release calls park a display so that a later Ensure can take it again
 * without opening a new one.
 */
#include "main/webremote/game/browser_displays.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "platform/clock.h"

namespace Pylonar::Web::Game {
namespace {

void Log(const std::string& line) { Base::App::Log("web display: " + line); }

std::string Wish() { return Base::Prefs::GetString(BrowserDisplays::Setting, BrowserDisplays::Auto); }

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

BrowserDisplays::BrowserDisplays(DisplaySession session, std::shared_ptr<DisplayMaker> maker,
                                 std::shared_ptr<LidState> lid)
    : s_(std::move(session)), maker_(std::move(maker)), lid_(std::move(lid)) {}

BrowserDisplays::~BrowserDisplays() {
  ReleaseViewer();
  ReleaseHeadless();
}

// Copies the callback instead of capturing this, so the maker may keep the test longer than this
// object lives. Without a callback the answer is always yes.
DisplayMaker::Keep BrowserDisplays::StillWanted() {
  auto ended = s_.ended;
  return [ended] { return !(ended && ended()); };
}

void BrowserDisplays::EnsureViewer(int32_t& monitor, int32_t width, int32_t height) {
  if (!maker_) return;
  const bool wanted = Call(s_.gameModeActive) && !Call(s_.secureFrames) && !Call(s_.playSession) &&
                      Wish() == Always && maker_->IsWanted();
  std::unique_lock lock(mu_);
  if (!wanted) {
    // Moving the pointer out empties the member under the lock; the display is then disposed with
    // the lock released.
    if (auto v = std::move(viewer_)) {
      lock.unlock();
      Log("the viewer-sized display is no longer wanted");
      v->Dispose();
    }
    return;
  }
  // At least 60 Hz: a stream of 30 frames gets 60, one of 144 gets 144.
  const int32_t hz = std::max(60, s_.frameRate ? s_.frameRate() : 60);
  if (!viewer_) {
    if (auto h = std::move(headless_)) {
      Log("the viewer-sized display replaces the headless one");
      h->Dispose();
    }
    viewer_ = maker_->TakeParked(width, height, hz, StillWanted());
    if (!viewer_) viewer_ = maker_->Open(width, height, hz, StillWanted());
    Log(viewer_ ? "viewer-sized display " + SizeText(width, height) + " at " + std::to_string(hz) + " Hz"
                : std::string("no viewer-sized display"));
  }
  // If neither a parked nor a new display came, the caller's monitor stays as it was.
  if (viewer_) monitor = 0;
}

void BrowserDisplays::EnsureHeadless(int32_t& monitor, int32_t width, int32_t height) {
  if (!maker_) return;
  std::unique_lock lock(mu_);
  if (viewer_) {
    if (auto h = std::move(headless_)) {
      Log("the headless display goes, a viewer-sized one is there");
      h->Dispose();
    }
    return;
  }
  if (headless_) {
    monitor = 0;
    return;
  }
  if (Call(s_.supportSession) || Call(s_.playSession)) return;
  if ((headless_ = maker_->TakeParked(width, height, 60, StillWanted()))) {
    Log("parked headless display " + SizeText(width, height) + " taken again");
    monitor = 0;
    return;
  }
  lock.unlock();
  if (!NeedsHeadless()) return;
  const int64_t start = Sys::TickMs();
  auto d = maker_->Open(width, height, 60, StillWanted());
  lock.lock();
  if (!d) {
    Log("no headless display");
    return;
  }
  headless_ = std::move(d);
  Log("headless display " + SizeText(width, height) + " in " + std::to_string(Sys::TickMs() - start) + " ms");
  monitor = 0;
}

bool BrowserDisplays::NeedsHeadless() {
  if (!maker_ || Wish() == Off || !maker_->IsAvailable() || maker_->InRemoteSession()) return false;
  try {
    const int n = maker_->ActiveCount();
    if (n == 0) return true;
    // A negative count gives no usable number, so the test falls back on whether any display is
    // attached.
    if (n < 0) return !maker_->AnyAttached();
    const auto closed = lid_ ? lid_->Closed() : std::nullopt;
    // With active displays, one is needed only if the lid is known to be closed and the internal
    // panel is the only screen; an unknown lid state counts as open.
    return closed.value_or(false) && maker_->InternalOnly();
  } catch (const std::exception& e) {
    Log(std::string("display test: ") + e.what());
    return false;
  }
}

void BrowserDisplays::ReleaseViewer() {
  // The follower goes first, while the display is still there, and is dropped even if no viewer
  // display exists.
  if (s_.dropGameFollower) s_.dropGameFollower();
  std::shared_ptr<VirtualDisplay> v;
  {
    std::lock_guard lock(mu_);
    v = std::move(viewer_);
  }
  // Parked outside the lock; a second release finds a null pointer and does nothing, so the
  // destructor may follow an explicit release.
  if (v && maker_) maker_->Park(std::move(v));
}

void BrowserDisplays::ReleaseHeadless() {
  std::shared_ptr<VirtualDisplay> h;
  {
    std::lock_guard lock(mu_);
    h = std::move(headless_);
  }
  if (h && maker_) maker_->Park(std::move(h));
}

bool BrowserDisplays::HasViewer() {
  std::lock_guard lock(mu_);
  return viewer_ != nullptr;
}

bool BrowserDisplays::HasHeadless() {
  std::lock_guard lock(mu_);
  return headless_ != nullptr;
}

}  // namespace Pylonar::Web::Game
