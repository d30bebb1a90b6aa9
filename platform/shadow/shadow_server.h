// The shadow RDP server, an outside program: Debian's `freerdp-shadow-cli` (FreeRDP 2).
// What the service relies on:
// - it is the system's copy, accepted only when the file and its folder belong to root and
//   no one else may write them (a package update changes its digest, so no digest is pinned);
// - it is started with "/bind-address:127.0.0.1 /port:N /sec:tls +auth": TLS only, and
//   every client must sign in as the session's own user with that user's password, which
//   the server checks through PAM (a server that runs as that user can check no other
//   user's password). Network level authentication would need the NT hash of a password,
//   which this system does not keep, so it is not used. This build has no /max-connections
//   and no +multitransport (it refuses them), so whoever relays its stream keeps to one
//   client;
// - its environment is built whole (WLOG_* to write shadow.log into a given folder, the
//   clipboard switch, the session's DISPLAY, XAUTHORITY and HOME, where it keeps its
//   certificate), never by changing this process's own environment;
// - it runs as the session's user, dies with the process that started it, and listens on
//   127.0.0.1 at the port within 5000 ms (polled every 100 ms), where the listening socket
//   must belong to its own process; terminating it ends every session it carries. The
//   kernel's parent-death signal follows the thread that forked, so every start forks on
//   one thread that lives as long as the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Sys {

inline constexpr int64_t ShadowListenWaitMs = 5000;
inline constexpr int64_t ShadowListenPollMs = 100;
inline constexpr int64_t ShadowStopWaitMs = 3000;

struct ShadowStart {
  std::string program;     // from FindShadowServer
  uint16_t port = 0;       // 1024 or higher
  std::string logFolder;   // shadow.log goes here; also the working folder
  std::string display;     // the session's DISPLAY
  std::string xauthority;  // the session's XAUTHORITY; empty for none
  std::string home;        // the user's home folder; empty for none
  uid_t uid = static_cast<uid_t>(-1);  // run as this user and group (-1 keeps ours)
  gid_t gid = static_cast<gid_t>(-1);
};

// True when `path` is a regular executable that belongs to root, as does its folder, and
// neither can be written by group or others.
bool RootOwnedProgram(const std::string& path);

// The system's shadow server when it is present and root-owned; none otherwise.
std::optional<std::string> FindShadowServer();

// The argument vector (program first) and the environment ("NAME=value") of a start.
std::vector<std::string> ShadowArguments(const ShadowStart& start);
std::vector<std::string> ShadowEnvironment(const ShadowStart& start);

// True when a TCP socket listening on 127.0.0.1:port belongs to process `pid`.
bool LoopbackListenerOwnedBy(uint16_t port, pid_t pid);
// The user of the socket listening on 127.0.0.1:port; none when nothing listens there.
std::optional<uid_t> LoopbackListenerUid(uint16_t port);

// One running shadow server. The destructor stops it.
class ShadowProcess {
 public:
  ShadowProcess() = default;
  ~ShadowProcess();
  ShadowProcess(const ShadowProcess&) = delete;
  ShadowProcess& operator=(const ShadowProcess&) = delete;

  // Starts it; false (with a reason) when the start is refused or fails. A port below 1024
  // is refused.
  bool Start(const ShadowStart& start, std::string* error = nullptr);
  // Polls until its own process listens on 127.0.0.1 at the port, or it ended, or the time
  // is up.
  bool WaitListening(int64_t timeoutMs = ShadowListenWaitMs);
  bool Running();
  // SIGTERM, then SIGKILL after `graceMs`; returns the exit status (128 + signal).
  int Stop(int64_t graceMs = ShadowStopWaitMs);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int status_ = -1;
};

}  // namespace Pylonar::Sys
