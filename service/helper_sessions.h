// What the session helper and its supervision ask of the machine's sessions (logind): which session is
// on the console, where the main program runs, who is signed in, and the two moves logind
// makes (bring a session to the screen, lock it). One interface, so that the session
// choice, the client check and the console moves run against a table in tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/session_query.h"

namespace Pylonar::Service {

inline constexpr uint32_t NoSession = UINT32_MAX;

// The result of a system tool run (the fallback of a console move).
struct ToolRun {
  bool started = false;
  int error = 0;     // errno when it did not start
  int exitCode = 1;  // its exit code; 1 when unreadable
};

class SessionSource {
 public:
  virtual ~SessionSource() = default;
  // The session on seat0's screen; NoSession when none.
  virtual uint32_t ConsoleSession() = 0;
  virtual AppSessionList AppSessions() = 0;
  virtual uint32_t SessionState(uint32_t session) = 0;
  // User name; empty for the sign-in screen or when unreadable.
  virtual std::string SessionUser(uint32_t session) = 0;
  // The session's user id; none when unreadable.
  virtual std::optional<uid_t> SessionUid(uint32_t session) = 0;
  // The session of a process; none when it belongs to none.
  virtual std::optional<uint32_t> ProcessSession(pid_t pid) = 0;
  // When the session's logon happened (microseconds since 1970, logind's Timestamp); none
  // when unreadable. A new logon that reuses the number has another time.
  virtual std::optional<uint64_t> LogonTime(uint32_t session) = 0;
  // Brings the session to its seat's screen (logind ActivateSession); 0 or an errno.
  virtual int Activate(uint32_t session) = 0;
  // The same through the system's tool (a VT switch to the session's terminal), waited
  // for up to `timeoutMs`.
  virtual ToolRun ActivateByTool(uint32_t session, int64_t timeoutMs) = 0;
  // Locks the session (logind LockSession); 0 or an errno.
  virtual int Lock(uint32_t session) = 0;
  // The session's X display and authority file, for a helper that serves it; empty when it
  // has none.
  virtual std::string SessionDisplay(uint32_t session) = 0;
  virtual std::string SessionXauthority(uint32_t session) = 0;
};

// The machine's sessions through logind (sd-login and the system bus) and /proc.
std::unique_ptr<SessionSource> MakeLogindSessions();

}  // namespace Pylonar::Service
