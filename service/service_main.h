// The service itself: start, the main loop of 2000 ms turns and the stop sequence.
//
// Each turn: an "alive helper" line every 600000 ms; every 60000 ms (and at the first turn)
// the slow step, which points the LAN rule at the recorded main program once per AppPath and
// watches for the main program's file going missing; then the helper (stopped while the
// file is missing, else supervised) and the session-move check. A main program missing for
// 900000 ms, counted between slow steps, ends the service as an orphan, which removes the
// installation on its way out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/install.h"

namespace Pylonar::Service {

inline constexpr int64_t LoopPeriodMs = 2000;
inline constexpr int64_t AlivePeriodMs = 600000;
inline constexpr int64_t RuleCheckPeriodMs = 60000;
inline constexpr int64_t OrphanAfterMs = 900000;

// A manual-reset event: set once, waited on with a time-out.
class StopEvent {
 public:
  void Set();
  bool IsSet();
  // True when the event is set, at once or within `ms`.
  bool Wait(int64_t ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

class ServiceLoop {
 public:
  explicit ServiceLoop(ServiceContext& ctx);

  // One turn of the loop at the clock's current tick; false when the service must end as
  // an orphan.
  bool Turn();

  // A session was added, removed, locked or switched: supervise the helper at once.
  void SessionChange();

  // Stops the helper under the helper lock (the stop sequence).
  void StopHelper();

  int64_t MissingSince() const { return missingSince_; }

 private:
  ServiceContext& ctx_;
  // Re-entrant: a hook may call back into StopHelper while it supervises.
  std::recursive_mutex helperLock_;
  int64_t lastAlive_;
  int64_t lastRuleCheck_ = 0;
  std::string appliedAppPath_;
  int64_t missingSince_ = 0;
};

// The shutting-down flag: set once when the system shuts down while the service stops;
// the helper's supervision reads it.
std::atomic<bool>& ShuttingDownFlag();

// True when the recorded main program is absent from the disk (false while no AppPath).
bool AppFileMissing();

// Starts watching session changes for the length of the loop: calls `changed` on each one
// and keeps watching while the returned holder lives.
using SessionWatchStarter = std::function<std::shared_ptr<void>(std::function<void()> changed)>;

// The whole service run: start, the loop until `stop` is set or the service becomes an
// orphan, then the stop sequence. `shuttingDown` is read at stop. Session changes (when a
// starter is given) supervise the helper at once. Returns the exit code.
int ServiceMain(ServiceContext& ctx, StopEvent& stop, const std::atomic<bool>& shuttingDown,
                const SessionWatchStarter& watchSessions = {});

}  // namespace Pylonar::Service
