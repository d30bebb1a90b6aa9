// Moves of the main program's session to the console, and what follows them.
//
// Request C of the Secure socket brings the main program's session, logged in but not on
// the screen, onto seat0's screen (logind ActivateSession, else a switch to the session's
// terminal) when the console shows the sign-in screen or the same user. The move is marked
// in the Parameters (MovedSession, MovedLogon, MovedAt), so that the session does not stay
// open on the physical screen after the main program left it: the helper locks it when the
// program's last client went away and the program left the session, the main program may
// report that it locked it (request L), and the service locks it 20 s after the program was
// last seen in it. There is no way to take a session off the screen without signing it out
// here, so where a moved session would be disconnected it is locked instead.
//
// Times in the marks are Unix milliseconds (MovedAt, VddRestoreUntil) and logind's logon
// Timestamp in microseconds (MovedLogon).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "service/helper_sessions.h"
#include "service/helper_supervise.h"

namespace Pylonar::Service {

inline constexpr int64_t ToolWaitMs = 10000;
inline constexpr int LockLooks = 80;
inline constexpr int64_t LockLookMs = 500;
inline constexpr int RestoreWaits = 40;
inline constexpr int64_t AppGoneLockMs = 20000;
inline constexpr int64_t NotConsoleMs = 30000;

// Deletes MovedSession, MovedLogon, MovedAt and MovedDisplays.
void ClearMovedMarks();
// Writes MovedDisplays (the virtual display's restore: 0 or less keeps the session on the
// screen).
void WriteMovedDisplays(int32_t count);

class ConsoleMoves {
 public:
  ConsoleMoves(SessionSource& sessions, LogFn log);

  // 'Y' moved, 'n' nothing to do, 'u' another user at the console, 'f' failed.
  char MoveSessionToConsole(uint32_t session);
  // Request L: the main program locked the moved session.
  void MarkLocked(uint32_t appSession);
  // In the helper, on its clean-up worker after a client left: waits up to 40 s for the
  // main program to leave the session, then locks it when it is still the moved session on
  // the console. Gives up as soon as `stopping` says so.
  void LockMovedSession(uint32_t session, const std::function<bool()>& stopping = {});
  // In the service, every main-loop turn and once at stop.
  void CheckMovedSession();

 private:
  SessionSource& sessions_;
  LogFn log_;
  int64_t appGoneSince_ = 0;
  bool waitRestoreLogged_ = false;
  bool noDisplayLogged_ = false;
};

// Fills the session-move check of `neighbours` (the service's side).
void AddConsoleMoveNeighbours(ServiceNeighbours& neighbours);

}  // namespace Pylonar::Service
