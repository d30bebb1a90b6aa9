#include "main/serve/support/support_guard.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "main/base/app.h"
#include "platform/clock.h"
#include "platform/x11idle/idle.h"

namespace Pylonar::Companion {

namespace {

using Base::App;

struct Rect {
  int32_t left, top, right, bottom;
};

uint32_t Now32() { return static_cast<uint32_t>(Sys::TickMs()); }

int ButtonOf(SupportGuard::Mouse e) {
  using M = SupportGuard::Mouse;
  switch (e) {
    case M::LeftDown: case M::LeftUp: return 0;
    case M::RightDown: case M::RightUp: return 1;
    case M::MiddleDown: case M::MiddleUp: return 2;
    case M::XDown: case M::XUp: return 3;
    default: return -1;
  }
}

bool IsPress(SupportGuard::Mouse e) {
  using M = SupportGuard::Mouse;
  return e == M::LeftDown || e == M::RightDown || e == M::MiddleDown || e == M::XDown;
}

}  // namespace

struct SupportGuard::State {
  std::atomic<int32_t> holds{0};
  std::atomic<uint32_t> blocked{0};
  std::atomic<uint32_t> stale{0};
  std::atomic<bool> working{false};
  std::atomic<bool> started{false};
  std::atomic<uint32_t> lastHookEvent{0};
  std::atomic<int64_t> lastStale{-1};
  std::atomic<uint32_t> recoveryTime{0};
  std::atomic<bool> failurePending{false};
  std::atomic<int> tickBusy{0};
  std::atomic<int64_t> lastLocalPress{-1};
  std::atomic<int64_t> lastInjectedPress{-1};
  std::atomic<int64_t> lastBlockedPress{-1};
  std::atomic<int> budget{SupportGuard::LogBudget};
  std::atomic<uint32_t> dropped{0};
  std::atomic<int> origin{static_cast<int>(SupportGuard::Origin::Unavailable)};
  boost::signals2::signal<void(bool)> changed;

  std::mutex m;  // failure text, recovery release, allowed rectangle, timers
  std::string failure = "input guard not started";
  SupportGuard::Release recovery;
  std::optional<Rect> allowed;
  uintptr_t allowedWindow = 0;
  std::unique_ptr<Sys::Timer> tickTimer, logTimer;
  int logWakes = 0;
  std::once_flag logOnce;

  std::mutex buttonsM;
  std::set<int> buttons;
  std::mutex keysM;
  std::set<uint32_t> keys;
  std::mutex logM;
  std::deque<std::string> logQueue;
};

SupportGuard::SupportGuard(Neighbours n) : n_(std::move(n)), s_(std::make_shared<State>()), watch_(MakeWatch()) {}

SupportGuard::~SupportGuard() {
  StopWatch();
  if (thread_.joinable()) thread_.join();
  std::unique_ptr<Sys::Timer> tick, log;
  {
    std::lock_guard lock(s_->m);
    tick = std::move(s_->tickTimer);
    log = std::move(s_->logTimer);
  }
  if (tick) tick->Cancel();
  if (log) log->Cancel();
}

void SupportGuard::WriteLog() {
  auto& s = *s_;
  std::deque<std::string> lines;
  {
    std::lock_guard lock(s.logM);
    lines.swap(s.logQueue);
  }
  for (const auto& line : lines) App::Log(line);
  bool second;
  {
    std::lock_guard lock(s.m);
    second = ++s.logWakes % 4 == 0;
  }
  if (second) {
    if (uint32_t dropped = s.dropped.exchange(0)) App::Log("support guard: " + std::to_string(dropped) + " log lines dropped");
    s.budget = LogBudget;
  }
}

void SupportGuard::StartLogTimer() {
  auto& s = *s_;
  std::call_once(s.logOnce, [this, &s] {
    auto timer = Sys::GetClock().Schedule(LogWakeMs, LogWakeMs, [this] { WriteLog(); });
    std::lock_guard lock(s.m);
    s.logTimer = std::move(timer);
  });
}

uintptr_t SupportGuard::TopLevelAt(int32_t x, int32_t y) {
  return n_.windows.topLevelAt ? n_.windows.topLevelAt(x, y) : 0;
}

bool SupportGuard::Allowed(int32_t x, int32_t y) {
  std::optional<Rect> rect;
  uintptr_t window;
  {
    std::lock_guard lock(s_->m);
    rect = s_->allowed;
    window = s_->allowedWindow;
  }
  if (!rect || window == 0) return false;
  if (x < rect->left || x >= rect->right || y < rect->top || y >= rect->bottom) return false;
  return TopLevelAt(x, y) == window;
}

void SupportGuard::ReportNeighbours(bool working, const std::string& failure) {
  auto& s = *s_;
  bool was = s.working.exchange(working);
  {
    std::lock_guard lock(s.m);
    s.failure = working ? std::string() : failure;
  }
  if (was && !working) {
    s.failurePending = true;
    LogLimited("support guard: hooks failed: " + failure);
  } else {
    App::Log(working ? std::string("support guard: hooks set") : "support guard: hooks failed: " + failure);
  }
}

void SupportGuard::Start(const std::string& display) {
  auto& s = *s_;
  if (s.started.exchange(true)) return;
  StartLogTimer();
  auto ready = std::make_shared<std::promise<void>>();
  auto reported = ready->get_future();
  thread_ = std::thread([this, display, ready] {
    RunWatch(display, [ready] {
      try {
        ready->set_value();
      } catch (const std::future_error&) {
      }
    });
  });
  reported.wait_for(std::chrono::milliseconds(StartWaitMs));
  s.lastHookEvent = Now32();
  if (s.working) {
    auto timer = Sys::GetClock().Schedule(TickMs, TickMs, [this] { Tick(); });
    std::lock_guard lock(s.m);
    s.tickTimer = std::move(timer);
  }
}

bool SupportGuard::IsHeld() const { return s_->holds.load() > 0; }
int64_t SupportGuard::LastLocalPress() const { return s_->lastLocalPress.load(); }
int64_t SupportGuard::LastInjectedPress() const { return s_->lastInjectedPress.load(); }
int64_t SupportGuard::LastBlockedPress() const { return s_->lastBlockedPress.load(); }

boost::signals2::signal<void(bool)>& SupportGuard::Changed() { return s_->changed; }

SupportGuard::Release SupportGuard::Hold(const std::string& reason) {
  auto& s = *s_;
  if (s.holds.fetch_add(1) == 0) {
    App::Log("support guard: held (" + reason + ")");
    s.changed(true);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, st = s_] {
    if (done->exchange(true)) return;
    if (st->holds.fetch_sub(1) == 1) {
      App::Log("support guard: released");
      st->changed(false);
    }
  };
}

bool SupportGuard::FromLocalUser(const std::string& what, bool act) {
  auto& s = *s_;
  int origin = s.origin.load();
  if (!act) {
    App::Log("support guard: " + what + " origin " + std::to_string(origin));
    return true;
  }
  if (origin == static_cast<int>(Origin::Injected)) {
    App::Log("support guard: " + what + " injected");
    return false;
  }
  if (origin == static_cast<int>(Origin::Hardware)) {
    App::Log("support guard: " + what + " from the hardware");
    return true;
  }
  int64_t local = s.lastLocalPress.load(), injected = s.lastInjectedPress.load();
  bool ok = local >= 0 && Sys::TickMs() - local < LocalPressMs && (injected < 0 || local >= injected);
  App::Log("support guard: " + what + (ok ? " local" : " not local") + " (origin " + std::to_string(origin) + ")");
  return ok;
}

void SupportGuard::SetAllowed(int32_t left, int32_t top, int32_t right, int32_t bottom, uintptr_t window) {
  std::lock_guard lock(s_->m);
  if (right <= left || bottom <= top) {
    s_->allowed.reset();
  } else {
    s_->allowed = Rect{left, top, right, bottom};
  }
  s_->allowedWindow = window;
}

bool SupportGuard::OwnWindowAt(int32_t x, int32_t y) { return TopLevelAt(x, y) != 0; }

std::pair<bool, std::string> SupportGuard::HooksWorking() const {
  std::lock_guard lock(s_->m);
  return {s_->working.load(), s_->failure};
}

bool SupportGuard::FilterMouse(Mouse event, int32_t x, int32_t y, bool injected) {
  int button = ButtonOf(event);
  bool wheel = event == Mouse::Wheel || event == Mouse::HWheel;
  if (button < 0 && !wheel) return false;
  bool press = IsPress(event);
  auto& s = *s_;
  std::lock_guard lock(s.buttonsM);
  if (!injected) {
    if (button >= 0) {
      if (press) {
        s.buttons.insert(button);
      } else {
        s.buttons.erase(button);
      }
    }
    return false;
  }
  if (button >= 0 && !press && s.buttons.count(button)) {
    s.buttons.erase(button);
    return false;
  }
  bool swallow = OwnWindowAt(x, y) && !Allowed(x, y);
  if (!swallow && press) s.buttons.insert(button);
  return swallow;
}

bool SupportGuard::FilterKey(bool press, uint32_t key, bool injected) {
  auto& s = *s_;
  const auto& foreground = n_.windows.foregroundOwn;
  std::lock_guard lock(s.keysM);
  if (press && !injected) {
    s.keys.erase(key);
    return false;
  }
  if (press) {
    bool swallow = foreground && foreground();
    if (swallow) s.keys.insert(key);
    return swallow;
  }
  bool had = s.keys.erase(key) > 0;
  return injected && had;
}

bool SupportGuard::WindowMouse(Mouse event, int32_t x, int32_t y, bool injectedFlag, uint32_t extra) {
  bool marked = extra == Marker;
  if (event != Mouse::Move) SetOrigin(injectedFlag || marked ? Origin::Injected : Origin::Hardware);
  if (!FilterMouse(event, x, y, injectedFlag || marked)) return false;
  auto& s = *s_;
  ++s.blocked;
  if (!marked && IsPress(event)) s.lastBlockedPress = Sys::TickMs();
  LogLimited("support guard: dropped mouse event " + std::to_string(static_cast<int>(event)) + " at " + std::to_string(x) +
             "," + std::to_string(y) + (marked ? " (marked)" : ""));
  return true;
}

bool SupportGuard::WindowKey(bool press, uint32_t key, bool injectedFlag, uint32_t extra) {
  bool marked = extra == Marker;
  SetOrigin(injectedFlag || marked ? Origin::Injected : Origin::Hardware);
  if (!FilterKey(press, key, injectedFlag || marked)) return false;
  auto& s = *s_;
  ++s.blocked;
  if (!marked && press) s.lastBlockedPress = Sys::TickMs();
  LogLimited("support guard: dropped key " + std::to_string(key) + (press ? " press" : " release"));
  return true;
}

void SupportGuard::NoteInput(bool button, bool injected, bool fromHook) {
  auto& s = *s_;
  s.lastHookEvent = Now32();
  if (button && fromHook) (injected ? s.lastInjectedPress : s.lastLocalPress) = Sys::TickMs();
}

void SupportGuard::Tick() {
  auto& s = *s_;
  if (s.tickBusy.exchange(1)) return;
  if (s.failurePending.exchange(false)) {
    App::Log("support guard: hooks lost; held for the rest of the run");
    (void)Hold("input guard lost its hooks");
  }
  Release recovery;
  {
    std::lock_guard lock(s.m);
    if (s.recovery && static_cast<int32_t>(s.lastHookEvent.load() - s.recoveryTime.load()) > 0) {
      recovery = std::move(s.recovery);
      s.recovery = nullptr;
    }
  }
  if (recovery) {
    App::Log("support guard: hooks see input again");
    recovery();
  }
  const Desktop& desktop = n_.desktop;
  bool reachable = desktop.reachable ? desktop.reachable() : true;
  std::optional<uint32_t> last;
  if (reachable) {
    if (desktop.lastInput) {
      last = desktop.lastInput();
    } else if (auto idle = Sys::TryIdleMilliseconds()) {
      last = Now32() - *idle;
    }
  }
  if (reachable && last) {
    uint32_t now = Now32();
    int32_t gap = static_cast<int32_t>(*last - s.lastHookEvent.load());
    if (gap > static_cast<int32_t>(StaleGapMs) && now - *last <= RecentInputMs) {
      ++s.stale;
      int64_t nowMs = Sys::TickMs();
      int64_t previous = s.lastStale.exchange(nowMs);
      bool repeat = previous >= 0 && nowMs - previous < RepeatStaleMs;
      App::Log("support guard: hooks stale, gap " + std::to_string(gap) + " ms" + (repeat ? " again" : ""));
      s.lastHookEvent = *last;
      Reinstall();
      if (repeat) {
        std::lock_guard lock(s.m);
        if (!s.recovery) {
          s.recoveryTime = now;
          s.recovery = Hold("input guard recovering its hooks");
        }
      }
    }
  } else if (!reachable) {
    s.lastHookEvent = Now32();
  }
  s.tickBusy = 0;
}

void SupportGuard::LogLimited(const std::string& line) {
  StartLogTimer();
  auto& s = *s_;
  if (s.budget.fetch_sub(1) - 1 >= 0) {
    std::lock_guard lock(s.logM);
    s.logQueue.push_back(line);
  } else {
    ++s.dropped;
  }
}

void SupportGuard::SetOrigin(Origin origin) { s_->origin = static_cast<int>(origin); }

uint32_t SupportGuard::BlockedCount() const { return s_->blocked.load(); }
uint32_t SupportGuard::StaleCount() const { return s_->stale.load(); }

}  // namespace Pylonar::Companion
