// Process and session queries the service's modules share. Sessions are logind sessions; a
// session is named by a number: logind's numeric ids as they are, and its "c<N>" ids (the
// sign-in screen's) as 0x40000000 + N.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Service {

// Connect states, numbered as the whole service uses them.
enum SessionConnectState : uint32_t {
  SessionActive = 0,        // on the screen of its seat (logind "active")
  SessionDisconnected = 4,  // logged in, not on the screen ("online"), or logging out ("closing")
  SessionDown = 8,          // the state cannot be read
};

// The number of a logind session id; none for ids of another shape.
std::optional<uint32_t> SessionNumber(const std::string& id);
// The logind id of a session number.
std::string SessionIdText(uint32_t number);

// True for the service's own identity: root.
bool IsLocalSystem();

// The session shown on seat0, UINT32_MAX when none.
uint32_t ConsoleSession();

// The logind session of a process; none when it belongs to no session (system services).
std::optional<uint32_t> ProcessSession(pid_t pid);

// True when no AppPath is recorded, or when the process's program is that very file (same
// device and inode; a replaced or copied file is another file).
bool ProcessIsApp(pid_t pid);

struct AppSessionList {
  std::vector<uint32_t> sessions;  // one entry per process of the main program, in /proc order
  bool readable = false;           // false when the process list could not be read
};

// The sessions of every running main program (`Pylonar` processes for which ProcessIsApp
// holds); processes outside any session are left out.
AppSessionList AppSessions();

// The session's connect state; SessionDown when it cannot be read.
uint32_t SessionState(uint32_t session);

// The session's user name; empty when it has none (the sign-in screen) or cannot be read.
std::string SessionUser(uint32_t session);

}  // namespace Pylonar::Service
