#include "service/net_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "service/parameters.h"
#include "service/service_paths.h"

namespace Pylonar::Service {

std::string NetPipePath() { return (SystemRoot() / "run/pylonar" / NetPipeName).string(); }

bool ClientIsApp(pid_t pid) {
  std::string app = TrustedAppPath();
  if (app.empty()) return false;
  return SameFile("/proc/" + std::to_string(pid) + "/exe", app);
}

NetPipeServer::NetPipeServer(NetPipeConfig config, RouteKeeper& keeper, NetLog log)
    : config_(std::move(config)), keeper_(keeper), log_(std::move(log)) {
  if (config_.socketPath.empty()) config_.socketPath = NetPipePath();
  if (!config_.clientAllowed) config_.clientAllowed = ClientIsApp;
  if (!config_.allowed) config_.allowed = [] { return ReadParamDword("VpnKeep") == 1u; };
}

NetPipeServer::~NetPipeServer() { Stop(); }

bool NetPipeServer::Start(std::string* error) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(config_.socketPath).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      ::chmod(dir.c_str(), 0755) != 0) {
    if (error) *error = "socket folder unusable: " + dir.string();
    return false;
  }
  // Anyone may connect; who is served is decided by the client check.
  if (!listener_.Listen(config_.socketPath, 0666, static_cast<uid_t>(-1), static_cast<gid_t>(-1), error)) return false;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void NetPipeServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  listener_.Close();
}

void NetPipeServer::Run() {
  while (!stop_) {
    Sys::UnixStream stream = listener_.Accept(200);
    if (!stream.Valid()) continue;
    uint64_t ticks = Sys::BootTicksNow();
    try {
      Serve(stream, ticks);
    } catch (...) {
    }
  }
}

void NetPipeServer::Serve(Sys::UnixStream& stream, uint64_t acceptedTicks) {
  auto peer = stream.PeerAtConnect(acceptedTicks);
  bool ok = peer && config_.clientAllowed(peer->Cred().pid) && peer->StillConnectedProcess();
  if (!ok) {
    int64_t now = Sys::TickMs();
    if (!refusedLogged_ || now - lastRefusedLog_ >= NetRefusedLogMs) {
      refusedLogged_ = true;
      lastRefusedLog_ = now;
      log_("vpnkeep-client-refused", nullptr, peer ? static_cast<uint32_t>(peer->Cred().pid) : 0);
    }
    return;
  }
  const int64_t t = config_.ioTimeoutMs;
  uint8_t op = 0;
  if (!stream.ReadExact(&op, 1, t)) return;
  std::string reply;
  if (op == 'V') {
    reply.assign(1, static_cast<char>(NetVersion));
  } else if (op == 'R') {
    uint8_t n = 0;
    if (!stream.ReadExact(&n, 1, t) || n > MaxRequestAddresses) return;
    std::vector<uint32_t> addresses(n);
    if (n > 0 && !stream.ReadExact(addresses.data(), n * 4u, t)) return;
    bool allowed = n == 0 || config_.allowed();
    reply = keeper_.Register(static_cast<uint32_t>(peer->Cred().pid), addresses, allowed);
  } else {
    return;
  }
  stream.WriteAll(reply, t);
}

}  // namespace Pylonar::Service
