#include "main/rdphost/pylonar_rdp.h"

#include <chrono>
#include <exception>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/link/messages.h"
#include "main/link/requests.h"

namespace Pylonar::RdpHost {

namespace {


// A desktop size or scale from the request: a whole number up to 100000, else 0.
int32_t IntOf(const nlohmann::json& request, const char* key) {
  const int64_t v = Base::JsonFields::Whole(request, key, 0);
  return v < 0 || v > 100000 ? 0 : static_cast<int32_t>(v);
}

bool ForceOf(const nlohmann::json& request) { return Base::JsonFields::Flag(request, Link::Msg::Flag); }

int64_t Now() { return Sys::GetClock().TickMs(); }
void Sleep(int64_t ms) { Sys::GetClock().SleepMs(ms); }

std::string GeneralFailure() { return Base::Lang::Tr("이 PC에서 원격 데스크톱을 시작할 수 없습니다"); }

}  // namespace

int PylonarRdp::DpiOf(int scale) { return scale < 100 ? 0 : scale * 160 / 100; }

PylonarRdp::PylonarRdp(PylonarRdpNeighbours parts) : p_(std::move(parts)) {}

PylonarRdp::~PylonarRdp() {
  Shutdown();
  // An idle stop another thread already runs still calls the neighbours and this host.
  std::unique_lock hold(idleRunsLock_);
  idleRunsDone_.wait(hold, [this] { return idleRuns_ == 0; });
}

void PylonarRdp::Log(const std::string& line) {
  if (p_.log) p_.log("RDP host: " + line);
}

std::string PylonarRdp::Mode() {
  std::lock_guard hold(lock_);
  return mode_;
}
bool PylonarRdp::MovedToConsole() {
  std::lock_guard hold(lock_);
  return movedToConsole_;
}
bool PylonarRdp::GuardActive() {
  std::lock_guard hold(lock_);
  return guardActive_;
}
int64_t PylonarRdp::BlockAllUntil() {
  std::lock_guard hold(lock_);
  return blockAllUntil_;
}
std::map<std::string, std::pair<std::string, int64_t>> PylonarRdp::Blocked() {
  std::lock_guard hold(lock_);
  return blocked_;
}
bool PylonarRdp::IsRunning() {
  std::lock_guard hold(lock_);
  return IsRunningLocked();
}
uint16_t PylonarRdp::Port() {
  std::lock_guard hold(lock_);
  return port_;
}
bool PylonarRdp::StopPending() {
  std::lock_guard hold(lock_);
  return stopPending_;
}
bool PylonarRdp::WatchRunning() {
  std::lock_guard hold(lock_);
  return watchTimer_ != nullptr;
}
size_t PylonarRdp::Count() {
  std::lock_guard hold(lock_);
  return static_cast<size_t>(count_);
}
bool PylonarRdp::HasConnections() {
  std::lock_guard hold(lock_);
  return count_ > 0;
}

bool PylonarRdp::IsRunningLocked() {
  if (port_ == 0) return false;
  if (source_) return source_->IsOpen();
  return process_ && !process_->Exited();
}

void PylonarRdp::Refuse(const ChannelPtr& link, const std::string& reason) {
  try {
    if (p_.sendJson) p_.sendJson(link, Link::PylonarLink::ErrorReply(reason, true));
  } catch (...) {
  }
  try {
    link->Dispose();
  } catch (...) {
  }
}

std::optional<std::string> PylonarRdp::CheckBlocked(const ChannelPtr& link, bool force) {
  std::lock_guard hold(lock_);
  auto it = blocked_.find(link->PeerId());
  if (it == blocked_.end()) return std::nullopt;
  if (!force && Now() < it->second.second) return it->second.first;
  blocked_.erase(it);
  return std::nullopt;
}

bool PylonarRdp::Handle(const ChannelPtr& link, const nlohmann::json& request) {
  const bool force = ForceOf(request);
  const std::string name = link->PeerName();
  // 1-2. The gate and the stop-all window.
  std::string reason;
  {
    std::lock_guard hold(lock_);
    if (!p_.setting(HostSetting, true)) {
      reason = Base::Lang::Tr("이 PC의 원격 데스크톱 호스트가 꺼져 있습니다");
    } else if (Now() < blockAllUntil_) {
      // The person here stopped all use: a device's force flag does not override that.
      reason = Base::Lang::Tr("조금 전에 이 PC에서 원격 데스크톱 사용을 중지했습니다");
    }
  }
  if (!reason.empty()) {
    Refuse(link, reason);
    Log("refused " + name + ": " + reason);
    return true;
  }
  // 3. Taken over by another device a moment ago.
  if (auto by = CheckBlocked(link, force)) {
    Refuse(link, Base::Lang::TrFormat("{0}이(가) 이 PC를 넘겨받았습니다", *by));
    Log("refused " + name + ": taken over by " + *by);
    return true;
  }
  // 4. Earlier connections end.
  const int32_t width = IntOf(request, Link::Msg::DesktopArgs[0]);
  const int32_t height = IntOf(request, Link::Msg::DesktopArgs[1]);
  TakeOverResult took;
  {
    std::lock_guard resize(resizeLock_);
    took = TakeOver(link, width, height);
  }

  bool rearm = false;
  std::shared_ptr<TcpClient> tcp;
  auto failure = [&] {
    // 12. Failure clean-up.
    {
      std::lock_guard hold(lock_);
      if (rearm && count_ == 0 && !stopPending_) {
        StartStopTimer(BrokenIdleMs);
        Log("the server stops in 10 s");
      }
    }
    if (took.heldGuard && HasConnections()) {
      p_.guardHold(false);
      Log("console guard hold off");
    }
  };
  try {
    std::unique_lock hold(lock_);
    // 5.
    rearm = stopPending_ || took.hadConnections;
    if (stopPending_) {
      stopPending_ = false;
      ++stopGeneration_;
      stopTimer_.reset();
    }
    // 6. Start the server when it does not run.
    if (!IsRunningLocked()) {
      if (p_.serviceUsable() && p_.sessionDisconnected()) {
        Log("moving this session to the console");
        auto source = p_.newSource();
        int moved = source ? source->MoveToConsole() : 3;
        if (source) source->Dispose();
        if (moved == 0) {
          movedToConsole_ = true;
          Log("this session is on the console");
          Sleep(300);
        } else {
          Log("console move gave " + std::to_string(moved));
        }
      }
      const int32_t w = IntOf(request, Link::Msg::DesktopArgs[0]);
      const int32_t h = IntOf(request, Link::Msg::DesktopArgs[1]);
      const int32_t scale = IntOf(request, Link::Msg::DesktopArgs[2]);
      if (w > 0 && h > 0 && !monitor_ && p_.monitor && p_.setting(VirtualDisplaySetting, true) &&
          p_.monitor->IsAvailable()) {
        monitorWanted_ = true;
        monitor_ = p_.monitor->Open(w, h, 60, [this] { return monitorWanted_; }, DpiOf(scale), 0);
        if (!monitor_) {
          monitorWanted_ = false;
          Log("no virtual display of " + std::to_string(w) + "x" + std::to_string(h));
        } else {
          Log("virtual display " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(scale) + "%");
        }
      }
      std::string why;
      if (!StartShadow(why)) {
        CloseMonitor();
        hold.unlock();
        Refuse(link, why.empty() ? GeneralFailure() : why);
        Log("refused " + name + ": " + why);
        failure();
        return true;
      }
      if (!guardActive_ && (movedToConsole_ || !p_.canOpenInputDesktop())) {
        guardActive_ = true;
        const bool block = p_.setting(GuardBlockSetting, true), hide = p_.setting(GuardHideSetting, false);
        auto lockNow = p_.lockWorkStation;
        auto log = p_.log;
        p_.guardBegin(block, hide, [lockNow, log] {
          bool ok = lockNow && lockNow();
          if (log) log(std::string("RDP host: local input, session lock ") + (ok ? "done" : "failed"));
        });
        Log(std::string("console guard on (block ") + (block ? "on" : "off") + ", hide " + (hide ? "on" : "off") + ")");
      }
    }
    // 7. The local connection.
    tcp = p_.connectLocal(port_, ConnectMs);
    if (!tcp && count_ == 0) {
      Log("no local connection; restarting the server");
      StopShadow("restart after a failed connection");
      std::string why;
      if (StartShadow(why)) tcp = p_.connectLocal(port_, ConnectMs);
    }
    // 8.
    if (!tcp) {
      hold.unlock();
      Refuse(link, GeneralFailure());
      Log("refused " + name + ": no local connection");
      failure();
      return true;
    }
    // 9.
    ++count_;
    connections_.push_back(Conn{link, tcp, link->PeerId(), name, width, height});
  } catch (const std::exception& e) {
    Log(std::string("request failed: ") + e.what());
    if (tcp) tcp->Dispose();
    Refuse(link, GeneralFailure());
    failure();
    return true;
  }
  // 10.
  if (took.heldGuard) {
    p_.guardHold(false);
    Log("console guard hold off");
  }
  Carry(link, tcp, width, height);
  return true;
}

void PylonarRdp::Carry(const ChannelPtr& link, const std::shared_ptr<TcpClient>& tcp, int32_t width, int32_t height) {
  const std::string name = link->PeerName();
  bool orderly = false;
  bool awake = false;
  try {
    Log("carrying " + name + " (" + Mode() + ")");
    if (p_.keepAwake) {
      p_.keepAwake(true, "RDP host");
      awake = true;
    }
    Changed(true, name);
    tcp->SetNoDelay();
    nlohmann::json accept = Link::PylonarLink::Request(Link::Msg::Ok);
    accept[ModeKey] = Mode();
    bool open, possible;
    {
      std::lock_guard hold(lock_);
      open = monitor_ != nullptr;
    }
    possible = !open && p_.monitor && p_.monitor->IsAvailable();
    accept[DisplayKey] = open ? DisplayOpen : possible ? DisplayPossible : DisplayNone;
    p_.sendJson(link, accept);
    orderly = p_.bridge(link, tcp);
  } catch (const std::exception& e) {
    Log(std::string("Link: ") + e.what());
    orderly = false;
  }
  try {
    tcp->Dispose();
  } catch (...) {
  }
  if (awake) p_.keepAwake(false, "RDP host");
  Log(name + (orderly ? " ended" : " broke off"));
  {
    std::lock_guard hold(lock_);
    Conn me{link, tcp, link->PeerId(), name, width, height};
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (*it == me) {
        connections_.erase(it);
        break;
      }
    }
    left_.notify_all();
    if (--count_ <= 0) {
      count_ = 0;
      StartStopTimer(orderly ? OrderlyIdleMs : BrokenIdleMs);
    }
  }
  try {
    Changed(HasConnections(), name);
  } catch (...) {
  }
}

PylonarRdp::TakeOverResult PylonarRdp::TakeOver(const ChannelPtr& link, int32_t width, int32_t height) {
  std::vector<Conn> earlier;
  {
    std::lock_guard hold(lock_);
    if (!IsRunningLocked()) return {};
    earlier = connections_;
  }
  if (earlier.empty()) return {};
  const int64_t now = Now();
  for (const auto& c : earlier) {
    if (c.PeerId == link->PeerId()) {
      Log(c.PeerName + " comes again");
    } else {
      std::lock_guard hold(lock_);
      for (auto it = blocked_.begin(); it != blocked_.end();) {
        if (it->second.second <= now) it = blocked_.erase(it);
        else ++it;
      }
      blocked_[c.PeerId] = {link->PeerName(), now + BlockMs};
      Log(link->PeerName() + " takes over from " + c.PeerName);
    }
    try {
      c.Tcp->Dispose();
      c.Link->Dispose();
    } catch (...) {
    }
  }
  {
    // Up to 30 x 100 ms for the earlier connections to leave the list.
    std::unique_lock hold(lock_);
    auto left = [&] {
      for (const auto& c : earlier)
        for (const auto& still : connections_)
          if (still == c) return false;
      return true;
    };
    for (int i = 0; i < 30 && !left(); ++i) left_.wait_for(hold, std::chrono::milliseconds(100));
  }
  Sleep(300);
  bool changed = false;
  for (const auto& c : earlier)
    if (c.Width != width || c.Height != height) changed = true;
  changed = changed && width > 0 && height > 0;
  bool restarted = false, held = false;
  {
    std::lock_guard hold(lock_);
    if (stopPending_) {
      stopPending_ = false;
      ++stopGeneration_;
      stopTimer_.reset();
    }
    if (changed && count_ == 0) {
      std::string error;
      if (monitor_ && monitor_->ApplyMode(width, height, error)) {
        Log("display now " + std::to_string(width) + "x" + std::to_string(height));
      } else {
        Log("new size " + std::to_string(width) + "x" + std::to_string(height) + ": the server restarts");
        if (guardActive_) {
          p_.guardHold(true);
          held = true;
          Log("console guard hold on");
        }
        StopShadow("new size");
        CloseMonitor();
        restarted = true;
      }
    }
  }
  if (restarted) WaitSettled();
  return {true, held};
}

bool PylonarRdp::WaitListening(uint16_t port, DirectServer* process) {
  for (int i = 0; i < ListenRounds; ++i) {
    if (process && process->Exited()) return false;
    try {
      if (p_.listenerReady(port, process ? process->Pid() : 0)) return true;
    } catch (...) {
    }
    Sleep(ListenStepMs);
  }
  return false;
}

bool PylonarRdp::StartShadow(std::string& reason) {
  try {
    StopShadow("new start");
    const uint16_t port = p_.freePort();
    // The service way.
    std::shared_ptr<Companion::ShadowLink> source;
    bool shared = false;
    if (monitor_) {
      auto own = monitor_->Link();
      if (own && own->IsOpen()) {
        source = own;
        shared = true;
      }
    }
    if (!source && p_.serviceInstalled()) {
      source = p_.newSource();
      if (source && !source->Connect()) {
        source->Dispose();
        source.reset();
      }
    }
    if (source) {
      const char reply = source->StartShadow(port, false);
      if (reply == 'Y' && WaitListening(port, nullptr)) {
        source_ = source;
        sharedSource_ = shared;
        port_ = port;
        mode_ = ModeService;
        watchTimer_ = Sys::GetClock().Schedule(WatchMs, WatchMs, [this] { Watch(); });
        Log("server on port " + std::to_string(port) + " through the service");
        return true;
      }
      Log(std::string("the service answered '") + reply + "'");
      if (reply == 'Y') source->StopShadow();
      if (!shared) source->Dispose();
    }
    // The direct way.
    if (!p_.directFound()) {
      reason = Base::Lang::Tr("이 PC에 원격 데스크톱 서버 프로그램이 설치되어 있지 않습니다");
      Log("the shadow server program is not installed");
      return false;
    }
    auto process = p_.startDirect(port);
    if (process && WaitListening(port, process.get())) {
      process_ = std::move(process);
      port_ = port;
      mode_ = ModeDirect;
      Log("server on port " + std::to_string(port) + " as our own child");
      return true;
    }
    if (process) process->Kill();
    reason = GeneralFailure();
    Log("the server did not start");
    return false;
  } catch (const std::exception& e) {
    Log(std::string("server start failed: ") + e.what());
    reason = GeneralFailure();
    return false;
  }
}

void PylonarRdp::StopShadow(const std::string& reason) {
  watchTimer_.reset();
  if (source_) {
    try {
      source_->StopShadow();
      if (!sharedSource_) source_->Dispose();
    } catch (...) {
    }
    source_.reset();
    sharedSource_ = false;
  }
  if (process_) {
    try {
      process_->Kill();
    } catch (...) {
    }
    process_.reset();
  }
  if (port_ != 0) Log("server stopped: " + reason);
  port_ = 0;
}

void PylonarRdp::Watch() {
  std::shared_ptr<Companion::ShadowLink> source;
  {
    std::lock_guard hold(lock_);
    if ((count_ > 0 || stopPending_) && source_) source = source_;
  }
  if (source) source->Arm();
}

void PylonarRdp::StartStopTimer(int64_t ms) {
  ++stopGeneration_;
  stopPending_ = true;
  const uint64_t generation = stopGeneration_;
  stopTimer_ = Sys::GetClock().Schedule(ms, 0, [this, generation] {
    auto run = [this, generation] {
      {
        std::lock_guard hold(lock_);
        if (generation != stopGeneration_) return;
      }
      IdleStop();
    };
    if (!p_.runLater) return run();
    {
      std::lock_guard hold(idleRunsLock_);
      ++idleRuns_;
    }
    // Counted until the handed work is gone: run, or dropped by a runLater that failed.
    std::shared_ptr<void> counted(nullptr, [this](void*) {
      std::lock_guard hold(idleRunsLock_);
      if (--idleRuns_ == 0) idleRunsDone_.notify_all();
    });
    p_.runLater([run, counted] { run(); });
  });
}

void PylonarRdp::IdleStop() {
  bool guard, moved;
  {
    std::lock_guard hold(lock_);
    if (count_ > 0) return;
    stopPending_ = false;
    StopShadow("idle");
    guard = guardActive_;
    guardActive_ = false;
    moved = movedToConsole_;
    movedToConsole_ = false;
  }
  if (guard) p_.guardStop();
  if (p_.setting(LockAfterSetting, true) || moved) {
    bool ok = p_.lockWorkStation && p_.lockWorkStation();
    Log(std::string("session lock ") + (ok ? "done" : "failed"));
  }
  if (moved && p_.markLockedLater) p_.markLockedLater();
  std::lock_guard hold(lock_);
  if (count_ == 0) CloseMonitor();
}

void PylonarRdp::CloseMonitor() {
  auto display = std::move(monitor_);
  monitorWanted_ = false;
  if (display) {
    try {
      display->Dispose();
    } catch (...) {
    }
    Log("virtual display closed");
  }
}

void PylonarRdp::WaitSettled() {
  // The display topology settles without a marker to wait for here.
  const int64_t start = Now();
  Sleep(300);
  Log("settled after " + std::to_string(Now() - start) + " ms");
}

void PylonarRdp::StopAll() {
  Log("the local user stops all RDP use");
  std::lock_guard hold(lock_);
  StopShadow("stopped by the user");
  blockAllUntil_ = Now() + BlockMs;
}

bool PylonarRdp::IsAvailable() {
  std::lock_guard hold(lock_);
  const int64_t now = Now();
  if (available_ && now - available_->first < AvailableCacheMs) return available_->second;
  bool ok = false;
  try {
    ok = p_.serviceInstalled() ? !p_.serviceOutdated() : p_.directFound();
  } catch (...) {
    ok = false;
  }
  available_ = std::make_pair(now, ok);
  return ok;
}

void PylonarRdp::ShadowChanged() {
  {
    std::lock_guard hold(lock_);
    available_.reset();
  }
  if (AnnounceLink) AnnounceLink();
}

void PylonarRdp::Shutdown() {
  bool guard;
  {
    std::lock_guard hold(lock_);
    stopPending_ = false;
    ++stopGeneration_;
    stopTimer_.reset();
    StopShadow("exit");
    CloseMonitor();
    blocked_.clear();
    guard = guardActive_;
    guardActive_ = false;
  }
  if (guard && p_.guardStop) p_.guardStop();
}

}  // namespace Pylonar::RdpHost
