#include "service/shadow_start.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"
#include "service/secure_pipe.h"

namespace Pylonar::Service {

std::optional<ShadowUser> ShadowUserOf(SessionSource& sessions, uint32_t session) {
  auto uid = sessions.SessionUid(session);
  if (!uid) return std::nullopt;
  ShadowUser u;
  u.uid = *uid;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  u.gid = pw.pw_gid;
  u.home = pw.pw_dir != nullptr ? pw.pw_dir : "";
  u.display = sessions.SessionDisplay(session);
  u.xauthority = sessions.SessionXauthority(session);
  if (u.display.empty()) return std::nullopt;
  return u;
}

ShadowStarter::ShadowStarter(Config config, LogFn log) : config_(std::move(config)), log_(std::move(log)) {}

ShadowStarter::~ShadowStarter() { Stop("helper end"); }

pid_t ShadowStarter::Pid() {
  std::lock_guard<std::mutex> hold(mu_);
  return process_ && process_->Running() ? process_->Pid() : -1;
}

bool ShadowStarter::PrepareLog(const ShadowUser& user) {
  // A fresh log of this run, which the server (running as the user) may write; the folder
  // itself stays root's.
  std::string path = (config_.logFolder / "shadow.log").string();
  ::unlink(path.c_str());
  const Sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  return user.uid == static_cast<uid_t>(-1) || ::fchown(fd.get(), user.uid, user.gid) == 0;
}

char ShadowStarter::Start(uint16_t port, bool udp) {
  if (port < 1024) return 'p';
  std::lock_guard<std::mutex> hold(mu_);
  if (process_ && process_->Running()) return port == port_ ? 'Y' : 'b';
  if (process_) {
    // It ended by itself since it was started.
    log_("shadow-stop", "restart", static_cast<uint32_t>(process_->Stop()));
    process_.reset();
    port_ = 0;
  }
  auto program = config_.findProgram ? config_.findProgram() : std::nullopt;
  if (!program || !Sys::RootOwnedProgram(*program)) {
    log_("shadow-missing", program ? program->c_str() : nullptr, ENOENT);
    return 'm';
  }
  auto user = config_.user ? config_.user() : std::nullopt;
  if (!user) {
    log_("shadow-start-fail", "no user or display for the session", ESRCH);
    return 'f';
  }
  if (!PrepareLog(*user)) log_("shadow-log-fail", nullptr, static_cast<uint32_t>(errno));
  Sys::ShadowStart s;
  s.program = *program;
  s.port = port;
  s.logFolder = config_.logFolder.string();
  s.display = user->display;
  s.xauthority = user->xauthority;
  s.home = user->home;
  s.uid = user->uid;
  s.gid = user->gid;
  auto process = std::make_unique<Sys::ShadowProcess>();
  std::string why;
  if (!process->Start(s, &why)) {
    log_("shadow-start-fail", why.c_str(), static_cast<uint32_t>(errno));
    return 'f';
  }
  process_ = std::move(process);
  port_ = port;
  log_("shadow-start port", nullptr, port);
  // The system's server has no UDP transport; the client gets the TCP one.
  if (udp) log_("shadow-no-udp port", nullptr, port);
  return 'Y';
}

void ShadowStarter::Stop(const char* reason) {
  std::lock_guard<std::mutex> hold(mu_);
  if (!process_) return;
  int code = process_->Stop(Sys::ShadowStopWaitMs);
  log_("shadow-stop", reason, static_cast<uint32_t>(code < 0 ? 0 : code));
  process_.reset();
  port_ = 0;
}

void AddShadowFeatures(SecureFeatures& features, std::shared_ptr<ShadowStarter> starter, LogFn log) {
  features.shadowStart = [starter](uint16_t port, bool udp) { return starter->Start(port, udp); };
  features.shadowStop = [starter](const char* reason) { starter->Stop(reason); };
  features.webClient = [log] {
    log("webclient-none", "this system has no WebClient service", 0);
    return false;
  };
}

}  // namespace Pylonar::Service
