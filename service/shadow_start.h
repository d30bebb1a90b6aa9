// The shadow RDP server of requests R, u and r, and request W, for the session helper.
//
// R and u start the system's shadow server (platform/shadow) on 127.0.0.1 at the asked port
// as the served session's user, on the session's X display, with its log in shadow.log of
// the service's folder; it dies with the helper. One runs at a time: the same port again is
// 'Y' without a second process, another port is 'b' until the running one is stopped. The
// server offers no UDP transport, so u starts the same server as R and says so in the log.
// W has nothing to start on this system and answers 'f'.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shadow/shadow_server.h"
#include "service/helper_sessions.h"
#include "service/helper_supervise.h"

namespace Pylonar::Service {

// Who the server runs as and what it shows.
struct ShadowUser {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::string home;
  std::string display;
  std::string xauthority;
};

// The user, group, home folder and X display of a session; none when its user is unknown
// or it has no display.
std::optional<ShadowUser> ShadowUserOf(SessionSource& sessions, uint32_t session);

class ShadowStarter {
 public:
  struct Config {
    std::function<std::optional<std::string>()> findProgram = Sys::FindShadowServer;
    std::function<std::optional<ShadowUser>()> user;
    std::filesystem::path logFolder;  // shadow.log goes here (the service's folder)
  };
  ShadowStarter(Config config, LogFn log);
  ~ShadowStarter();

  // 'Y' started or already running on this port, 'b' running on another port, 'p' port
  // below 1024, 'm' the program is missing or not root-owned, 'f' the start failed.
  char Start(uint16_t port, bool udp);
  // Stops a recorded server; nothing when none is recorded.
  void Stop(const char* reason);
  // For tests: the running server's process, -1 for none.
  pid_t Pid();

 private:
  bool PrepareLog(const ShadowUser& user);

  Config config_;
  LogFn log_;
  std::mutex mu_;
  std::unique_ptr<Sys::ShadowProcess> process_;
  uint16_t port_ = 0;
};

// Puts the starter behind the features of R, u, r and W.
void AddShadowFeatures(struct SecureFeatures& features, std::shared_ptr<ShadowStarter> starter, LogFn log);

}  // namespace Pylonar::Service
