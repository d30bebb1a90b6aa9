/*
 * Moves the capture between the display and one window, in passes driven by Run. Tick handles lost
 * targets and switched-off following first, then asks how the capture fares, and only then picks a
 * window and passes it to Bind. Unbind and Release lead back to the display, and status texts go
 * out through SetStatus, which drops repeats. Target and SetMode only change state that the next
 * pass acts on, apart from the placing that Target does at once. Handles and flags shared between
 * callers are atomics; setLock_ guards the excluded windows and the last status, placeLock_ the
 * saved placement.
 */
#include "main/serve/windows/stream_window.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "main/base/app.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/windows/x_windows.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace X = XWindows;
using N = ScreenStreamNative;

namespace {

void Log(const std::string& line) { Base::App::Log("Stream window: " + line); }

std::string Hex(uint64_t w) {
  char b[24];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(w));
  return b;
}

}  // namespace

StreamWindow::CaptureCalls StreamWindow::NativeCalls() {
  return {[](Session s, Handle w) { return N::qvs_window(s, w); },
          [](Session s, int32_t* age) { return N::qvs_window_state(s, age); }};
}

StreamWindow::StreamWindow(const std::string& programFolder, std::string programName, bool follow,
                           WithSessionFn withSession, SendFn send, CaptureCalls calls)
    : name_(std::move(programName)),
      follow_(follow),
      withSession_(std::move(withSession)),
      send_(std::move(send)),
      calls_(std::move(calls)) {
  // Trailing slashes are cut and exactly one is added, so that a prefix test on folder
  // "/games/foo" does not match "/games/foobar". A folder of three characters or fewer does not
  // count as a program.
  std::string f = programFolder;
  while (!f.empty() && f.back() == '/') f.pop_back();
  hasProgram_ = programFolder.size() > 3;
  if (hasProgram_) folder_ = f + "/";
}

// Writes plain fields without a lock, which is why it has to come before Run. An empty name
// changes nothing.
void StreamWindow::FollowProcess(const std::string& fileName) {
  if (fileName.empty()) return;
  process_ = fileName;
  hasProgram_ = true;
  follow_ = true;
}

std::tuple<int32_t, int32_t, int32_t, int32_t> StreamWindow::ViewOf(Session s) {
  const N::Rect r = N::qvs_view(s);
  return {r.x, r.y, r.width, r.height};
}

void StreamWindow::Run(const std::function<bool()>& stopped) {
  pthread_setname_np(pthread_self(), "stream-window");
  Log(hasProgram_ ? "following " + name_ + " in " + (process_.empty() ? folder_ : process_)
                  : std::string("following picked windows"));
  // A turn lasts up to PassMs, or less when Wake releases the semaphore. A stop noticed after the
  // wait skips the pass.
  while (!stopped()) {
    (void)wake_.try_acquire_for(std::chrono::milliseconds(PassMs));
    if (stopped()) break;
    try {
      Tick();
    } catch (const std::exception& e) {
      Log(std::string("pass failed: ") + e.what());
    }
  }
  try {
    RestorePlacement();
  } catch (const std::exception& e) {
    Log(std::string("restore failed: ") + e.what());
  }
}

void StreamWindow::Wake() { wake_.release(); }

void StreamWindow::SetMode(bool on) {
  // The exchange sets and compares in one step, so only a real change is logged. Binding or
  // unbinding is left to the next pass.
  if (follow_.exchange(on) == on) return;
  Log(std::string("following ") + (on ? "on" : "off"));
}

bool StreamWindow::IsTargetBound() const {
  const Handle t = target_.load();
  return bound_.load() && t != 0 && t == boundWindow_.load();
}

std::pair<int32_t, int32_t> StreamWindow::ClampToWindow(int32_t x, int32_t y) const {
  // While the display is shown, points pass unchanged. For a window the right and bottom edges are
  // exclusive: left 100 and width 500 allow 100 to 599.
  if (!bound_.load()) return {x, y};
  const auto r = X::FrameRect(boundWindow_.load());
  if (!r || r->Width() <= 1 || r->Height() <= 1) return {x, y};
  return {std::clamp(x, r->left, r->right - 1), std::clamp(y, r->top, r->bottom - 1)};
}

void StreamWindow::FocusAt(int32_t x, int32_t y) {
  try {
    const Handle t = target_.load();
    // Applies only to a hand-picked window that is the one being captured, not to windows chosen
    // for a program.
    if (t == 0 || !bound_.load() || boundWindow_.load() != t) return;
    const Handle under = X::WindowAt(x, y);
    if (under == t) return;
    const int64_t now = Sys::TickMs();
    if (now - lastFocus_ < 500) return;
    // Noted before the attempt, so a failed activation also counts towards the 500 ms pause.
    lastFocus_ = now;
    const bool ok = X::Activate(t);
    Log("brought " + Hex(t) + " to the front (pointer over " + Hex(under) + "): " + (ok ? "done" : "failed"));
  } catch (const std::exception& e) {
    Log(std::string("focus failed: ") + e.what());
  }
}

void StreamWindow::Tick() {
  const int64_t now = Sys::TickMs();
  // 1. The hand-picked window is gone.
  if (const Handle t = target_.load(); t != 0 && !X::IsWindow(t)) {
    Log("the picked window " + Hex(t) + " is gone");
    // With placed_ cleared, no later restore is tried on the vanished window. Following stays on
    // only when there is a program to fall back to.
    placed_ = 0;
    target_ = 0;
    if (!hasProgram_) follow_ = false;
    Unbind(TargetGone);
    followed_ = 0;
    return;
  }
  // 2. A new target is maximized on the captured display.
  if (const Handle t = target_.load(); t != 0 && placed_.load() == 0 && t != fitted_.load() && CaptureRect) {
    // fitted_ is set only once the capture runs, so a target picked earlier is tried again each
    // pass until then, and afterwards not a second time.
    if (CaptureRect().running) {
      fitted_ = t;
      MaximizeOnCapture(t);
    }
  }
  // 3. Nothing to follow.
  if (!hasProgram_ && target_.load() == 0) {
    if (bound_) {
      Unbind(FollowingOff);
      followed_ = 0;
    }
    return;
  }
  // 4. Following is off.
  if (!follow_) {
    if (bound_) {
      Unbind(FollowingOff);
      followed_ = 0;
      // Forgetting the reported size makes the next bound window report its size even if it equals
      // the last one.
      reportedWindow_ = 0;
      reportedW_ = reportedH_ = 0;
      if (OnSize) OnSize(0, 0);
    }
    return;
  }
  // 5. How the capture fares.
  int32_t age = 0;
  // A session other than the one that took the window means the capture was replaced. Clearing
  // boundSession_ makes the end of this pass bind the window again on the new one. A negative
  // result means there is no session, and the pass stops.
  const int32_t state = withSession_([&](Session s) -> int32_t {
    if (s == boundSession_.load()) return calls_.windowState(s, &age);
    boundSession_ = nullptr;
    return 0;
  });
  if (state < 0) return;
  if (state == 0 && bound_) boundSession_ = nullptr;
  if (state == 2 && bound_) {
    Log("the capture of " + Hex(followed_.load()) + " ended");
    // Release rather than Unbind, as the window capture has already ended by itself. The pass goes
    // on and may bind a window again at once.
    Release(WindowLost);
    followed_ = 0;
  }
  // 6. The secure desktop.
  if (CanOpenInputDesktop && !CanOpenInputDesktop()) {
    bool same;
    {
      std::lock_guard<std::mutex> hold(setLock_);
      same = lastStatus_ == SecureDesktop;
    }
    // While the desktop stays locked, later passes end here instead of unbinding again.
    if (!bound_ && same) return;
    Unbind(SecureDesktop);
    noWindowSince_ = 0;
    return;
  }
  // 7. Choose.
  const Handle w = PickWindow();
  if (w == 0) {
    // Starts the grace period at the first pass without a window. With passes at 0, 1000, 2000 and
    // 3000 ms, the first three keep the current state and the fourth gives up.
    if (noWindowSince_ == 0) noWindowSince_ = now;
    if (now - noWindowSince_ < GraceMs) return;
    bool told;
    {
      std::lock_guard<std::mutex> hold(setLock_);
      told = !lastStatus_.empty();
    }
    if (!bound_ && told) return;
    if (bound_) Log("no window for " + std::to_string(now - noWindowSince_) + " ms");
    Unbind(WindowLost);
    return;
  }
  // 8. A window.
  noWindowSince_ = 0;
  // Missing frames alone do not count as failure; the window must also cover its monitor and be
  // the active one. It is then excluded, so that the next pass does not bind it straight back.
  // Picking it by hand through Target lifts that.
  if (bound_ && w == boundWindow_.load() && age >= NoFramesMs && CoversMonitor(w) && w == X::Active()) {
    {
      std::lock_guard<std::mutex> hold(setLock_);
      excluded_.insert(w);
    }
    Log("full-screen window " + Hex(w) + " gave no frames for " + std::to_string(age) + " ms");
    Unbind(FullScreen);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(setLock_);
    if (excluded_.count(w) != 0) return;
  }
  // Binds on first use, when the choice changed, or when the session that held the window was
  // replaced or lost it.
  if (!bound_ || w != boundWindow_.load() || boundSession_.load() == nullptr) Bind(w);
  if (bound_) ReportSize(boundWindow_.load());
}

void StreamWindow::Bind(Handle w) {
  Session taken = nullptr;
  const int32_t r = withSession_([&](Session s) -> int32_t {
    // A session that refused once is not asked again, for this window or another; a different
    // session gets a new try.
    if (s == refusing_.load()) return 0;
    if (calls_.window(s, w) == 1) {
      taken = s;
      return 1;
    }
    refusing_ = s;
    return 0;
  });
  // Without a session nothing changes, and the next pass tries again.
  if (r < 0) return;
  if (r == 0) {
    if (Released) Released(true);
    {
      std::lock_guard<std::mutex> hold(setLock_);
      if (lastStatus_ == NotCapturable) return;
    }
    Log("window " + Hex(w) + " cannot be captured");
    SetStatus(false, NotCapturable);
    return;
  }
  // These are set before SetStatus, which compares target_ with boundWindow_ to decide whether to
  // name the window.
  boundSession_ = taken;
  followed_ = w;
  boundWindow_ = w;
  bound_ = true;
  if (Released) Released(false);
  const std::string title = WindowText(w);
  const auto rect = X::FrameRect(w);
  Log("bound " + ProcessFileName(X::Pid(w)) + " window " + Hex(w) + " " +
      (rect ? std::to_string(rect->Width()) + "x" + std::to_string(rect->Height()) : std::string("(no size)")));
  SetStatus(true, title);
}

void StreamWindow::Unbind(const char* reason) {
  if (Released) Released(true);
  withSession_([&](Session s) -> int32_t {
    // Only the session that took the window is told to return to the display (window 0); a newer
    // one is left alone.
    if (s != boundSession_.load()) return 0;
    calls_.window(s, 0);
    return 1;
  });
  Release(reason);
}

// Clears the bound state without calling the capture, so the caller must have dealt with the
// session or know that its window capture ended.
void StreamWindow::Release(const char* reason) {
  if (Released) Released(true);
  bound_ = false;
  boundWindow_ = 0;
  boundSession_ = nullptr;
  SetStatus(false, reason);
}

void StreamWindow::SetStatus(bool bound, const std::string& text) {
  // The prefix keeps titles and reasons apart: a window titled "window lost" compares as "bound:
  // window lost" and is not taken for a repeat of that reason.
  const std::string status = bound ? std::string(StatusPrefix) + text : text;
  {
    std::lock_guard<std::mutex> hold(setLock_);
    if (status == lastStatus_) return;
    lastStatus_ = status;
  }
  Json m = {{"type", StatusType}, {BoundKey, bound}};
  if (bound) {
    m[TitleKey] = text;
    if (const Handle t = target_.load(); t != 0 && t == boundWindow_.load()) m[WindowKey] = t;
  } else {
    m[ReasonKey] = text;
  }
  send_(m);
}

void StreamWindow::Target(Handle window) {
  // A handle that is no window is answered with a status, and the current target stays as it was.
  if (window != 0 && !X::IsWindow(window)) {
    SetStatus(false, TargetGone);
    return;
  }
  target_ = window;
  if (window != 0) {
    {
      std::lock_guard<std::mutex> hold(setLock_);
      excluded_.erase(window);
    }
    if (X::Iconic(window)) X::Restore(window);
    Log("picked " + ProcessFileName(X::Pid(window)) + " window " + Hex(window));
    // If the capture is not running yet, the call below does nothing, and the cleared fitted_ lets
    // Tick do the maximizing later.
    fitted_ = 0;
    MaximizeOnCapture(window);
    follow_ = true;
  } else {
    Log("the picked window is dropped");
    RestorePlacement();
    if (!hasProgram_) follow_ = false;
  }
  Wake();
}

void StreamWindow::MaximizeOnCapture(Handle w) {
  if (!CaptureRect) return;
  const CaptureRectResult c = CaptureRect();
  if (!c.running || c.width < 100 || c.height < 100) return;
  std::lock_guard<std::recursive_mutex> hold(placeLock_);
  const auto p = X::GetPlacement(w);
  if (!p) return;
  // There is one saved placement, so the earlier window gets its own back before the slot is
  // overwritten. RestorePlacement takes placeLock_ again, hence the recursive mutex.
  RestorePlacement();
  saved_ = *p;
  placed_ = w;
  X::Restore(w);
  // Moved onto the captured area first, so that maximizing happens on that display. The size is at
  // most 800 x 600: a 1920 x 1080 capture gives 800 x 600, a 640 x 480 one its full size.
  X::MoveResize(w, c.left, c.top, std::min(c.width, 800), std::min(c.height, 600));
  X::Maximize(w, true);
  Log("maximized " + Hex(w) + " on the captured " + std::to_string(c.width) + "x" + std::to_string(c.height));
  RedrawSoon(w);
}

void StreamWindow::RedrawSoon(Handle w) {
  X::Redraw(w);
  // Once more a little later, when the manager has placed it.
  std::lock_guard<std::mutex> hold(setLock_);
  // The window is checked again when the timer fires, since it can close within those 300 ms.
  // Storing the timer replaces the one from an earlier call.
  redraw_ = Sys::GetClock().Schedule(300, 0, [w] {
    if (X::IsWindow(w)) X::Redraw(w);
  });
}

void StreamWindow::RestorePlacement() {
  std::lock_guard<std::recursive_mutex> hold(placeLock_);
  // Taking the handle and zeroing it in one step means that one placing is undone at most once,
  // even when the loop and Target both ask.
  const Handle w = placed_.exchange(0);
  if (w == 0 || !X::IsWindow(w)) return;
  if (X::SetPlacement(w, saved_)) {
    Log("placement of " + Hex(w) + " restored");
    RedrawSoon(w);
  }
}

void StreamWindow::ReportSize(Handle w) {
  try {
    if (!OnSize) return;
    const auto r = X::FrameRect(w);
    if (!r) return;
    if (w == reportedWindow_ && r->Width() == reportedW_ && r->Height() == reportedH_) return;
    // Stored before the callback runs, so a size whose report throws is not reported again until
    // it changes.
    reportedWindow_ = w;
    reportedW_ = r->Width();
    reportedH_ = r->Height();
    OnSize(reportedW_, reportedH_);
  } catch (const std::exception& e) {
    Log(std::string("size report failed: ") + e.what());
  }
}

}  // namespace Pylonar::Companion
