// The session helper's launch and supervision, in the service process.
//
// The service keeps one helper: a copy of itself started as "helper <app session>", run as
// root with the X display and authority file of the session it is created for (the target
// session). The target is the main program's own session when that is on a screen, or the
// console when the main program's session is logged in but not on the screen and the
// console shows the same user, or the sign-in screen and the main program's user installed
// the service or is an administrator. Supervision runs each main-loop turn
// and at every session change: it logs the choice whenever it changes ("target"), starts
// the helper, starts it again when it ended or the choice changed, and stops it 6000 ms
// after the main program was last seen running.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/helper_sessions.h"
#include "service/service_hooks.h"

namespace Pylonar::Service {

inline constexpr int64_t KeepTarget = -3;  // target of "process list unreadable: keep"
inline constexpr int64_t NoAppGraceMs = 6000;
inline constexpr int64_t LaunchFailLogMs = 60000;

// Whether the user of a main program's session may have the helper serve the console's
// sign-in screen (the helper injects input there as root).
using SignInCheck = std::function<bool(uid_t)>;

// The service's rule: the installing user (AppUid) or an administrator.
bool MayTargetSignIn(uid_t uid);

// The session choice (reason texts as they are logged and printed by `where`).
HelperChoice PickHelperSession(SessionSource& sessions, const SignInCheck& maySignIn = MayTargetSignIn);

// One started helper process.
class HelperProcess {
 public:
  virtual ~HelperProcess() = default;
  // True once the process has ended; `exitCode` then gets its exit code.
  virtual bool Ended(int& exitCode) = 0;
  // Ends it (SIGKILL) and collects it.
  virtual void Terminate() = 0;
};

// Starts helpers. The real one runs `program helper <app>` in the target session.
class HelperLauncher {
 public:
  virtual ~HelperLauncher() = default;
  // The process, or none with `error` set to an errno.
  virtual std::unique_ptr<HelperProcess> Launch(uint32_t target, uint32_t app, int& error) = 0;
};

// Starts `program` (the running service program in real use) as root with an environment
// of its own: PATH, the service's root folder when it is not "/", and the target session's
// DISPLAY and XAUTHORITY. The helper dies with the service (parent-death signal).
std::unique_ptr<HelperLauncher> MakeProcessLauncher(SessionSource& sessions, std::string program);

// The X authority file of the session's user, copied for a helper: the file is opened as
// that user (no link followed at its end) and must be theirs, and its bytes go to a
// root-owned copy <root>/run/pylonar/xauth/session-<target> (0600 in 0700), so the helper
// never opens a path the user can change. The copy's path, or empty when there is none.
std::string CopyXauthority(const std::string& path, uid_t uid, uint32_t target);

// The environment a helper for `target` gets ("NAME=value"); XAUTHORITY names the copy.
std::vector<std::string> HelperEnvironment(SessionSource& sessions, uint32_t target);

using LogFn = std::function<void(const char* word, const char* detail, uint32_t number)>;

// The helper record and its lock (re-entrant: StopHelper may run inside SuperviseHelper).
class HelperSupervisor {
 public:
  HelperSupervisor(SessionSource& sessions, HelperLauncher& launcher, LogFn log, SignInCheck maySignIn = MayTargetSignIn);

  void SuperviseHelper();
  void StopHelper();
  // The target session of the recorded helper; none when no helper is recorded.
  std::optional<uint32_t> HelperSession();
  // The app session on the recorded helper's command line; none without a helper.
  std::optional<uint32_t> HelperAppSession();

 private:
  void StopLocked();

  SessionSource& sessions_;
  HelperLauncher& launcher_;
  LogFn log_;
  SignInCheck maySignIn_;
  std::recursive_mutex mu_;
  std::unique_ptr<HelperProcess> process_;
  int64_t target_ = -1;
  int64_t app_ = -1;
  bool reported_ = false;
  std::string lastReason_;
  int64_t lastTarget_ = 0;
  int64_t noAppSince_ = 0;
  int64_t lastLaunchFail_ = 0;
};

// Fills the helper's calls of `neighbours` with the service's own supervisor (logind sessions,
// the running program as the helper).
void AddHelperNeighbours(ServiceNeighbours& neighbours);

}  // namespace Pylonar::Service
