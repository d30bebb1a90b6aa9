#include "service/service_main.h"

#include <sys/stat.h>
#include <unistd.h>


#include "platform/clock.h"
#include "platform/systemd/service_manager.h"
#include "service/parameters.h"
#include "service/service_log.h"

namespace Pylonar::Service {

void StopEvent::Set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool StopEvent::IsSet() {
  std::lock_guard lock(mu_);
  return set_;
}

bool StopEvent::Wait(int64_t ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; });
}

std::atomic<bool>& ShuttingDownFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool AppFileMissing() {
  std::string app = ReadParam("AppPath");
  if (app.empty()) return false;
  struct stat st{};
  return ::stat(app.c_str(), &st) != 0;
}

ServiceLoop::ServiceLoop(ServiceContext& ctx) : ctx_(ctx), lastAlive_(Sys::TickMs()) {}

bool ServiceLoop::Turn() {
  int64_t now = Sys::TickMs();
  if (now - lastAlive_ >= AlivePeriodMs) {
    lastAlive_ = now;
    std::optional<uint32_t> session;
    {
      std::lock_guard<std::recursive_mutex> lock(helperLock_);
      session = ctx_.neighbours.helperSession();
    }
    LogEvent("alive helper", session.value_or(UINT32_MAX));
  }

  if (lastRuleCheck_ == 0 || now - lastRuleCheck_ >= RuleCheckPeriodMs) {
    lastRuleCheck_ = now;
    std::string app = ReadParam("AppPath");
    if (!app.empty() && app != appliedAppPath_ && !AppFileMissing()) {
      int result = ctx_.firewall.EnsureLanRule(app);
      LogEvent("firewall-lan", static_cast<uint32_t>(result));
      appliedAppPath_ = app;  // a failed ensure waits for the next AppPath
    }
    if (!AppFileMissing()) {
      missingSince_ = 0;
    } else if (missingSince_ == 0) {
      missingSince_ = now;
    } else if (now - missingSince_ >= OrphanAfterMs) {
      return false;
    }
  }

  {
    std::lock_guard<std::recursive_mutex> lock(helperLock_);
    if (missingSince_ != 0) ctx_.neighbours.stopHelper();
    else ctx_.neighbours.superviseHelper();
  }
  ctx_.neighbours.checkMovedSession();
  return true;
}

void ServiceLoop::SessionChange() {
  std::lock_guard<std::recursive_mutex> lock(helperLock_);
  ctx_.neighbours.superviseHelper();
}

void ServiceLoop::StopHelper() {
  std::lock_guard<std::recursive_mutex> lock(helperLock_);
  ctx_.neighbours.stopHelper();
}

int ServiceMain(ServiceContext& ctx, StopEvent& stop, const std::atomic<bool>& shuttingDown,
                const SessionWatchStarter& watchSessions) {
  Sys::NotifyReady();
  LogEvent("service-start", static_cast<uint32_t>(::getpid()));
  ctx.neighbours.vddOff();
  ctx.neighbours.protection.start();
  ctx.neighbours.routeKeeping.start();

  ServiceLoop loop(ctx);
  bool orphan = false;
  {
    std::shared_ptr<void> sessions;
    if (watchSessions) sessions = watchSessions([&loop] { loop.SessionChange(); });
    for (;;) {
      bool goOn = true;
      try {
        goOn = loop.Turn();
      } catch (...) {
        // A failing step costs one turn, never the service.
        LogEvent("loop-exception", 0);
      }
      if (!goOn) {
        orphan = true;
        break;
      }
      if (stop.Wait(LoopPeriodMs)) break;
    }
  }

  Sys::NotifyStopping();
  LogEvent(orphan ? "service-stop orphan" : "service-stop", 0);
  ctx.neighbours.protection.stop();
  ctx.neighbours.routeKeeping.stop();
  loop.StopHelper();
  if (!shuttingDown.load()) ctx.neighbours.vddOff();
  ctx.neighbours.checkMovedSession();
  if (orphan) RemoveOrphan(ctx);
  return 0;
}

}  // namespace Pylonar::Service
