#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/link/bridge.h"
#include "main/rdphost/pylonar_rdp.h"
#include "main/service_link/console_guard.h"
#include "main/service_link/keep_awake.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_service.h"
#include "main/service_link/secure_source.h"
#include "platform/shadow/shadow_server.h"
#include "platform/unique_fd.h"

namespace Pylonar::RdpHost {

namespace {

using ServiceLink::SecureSource;

// A connection of the service link as the host uses it.
class SourceLink final : public Companion::ShadowLink {
 public:
  SourceLink() : source_(SecureSource::Create([] { return true; }, false)) {}
  bool Connect() override { return source_->Connect(); }
  bool IsOpen() override { return source_->IsOpen(); }
  char StartShadow(uint16_t port, bool udp) override { return source_->StartShadow(port, udp); }
  void StopShadow() override { source_->StopShadow(); }
  void Arm() override { source_->Arm(); }
  int MoveToConsole() override { return source_->MoveToConsole(); }
  void Dispose() override { source_->Dispose(); }

 private:
  std::shared_ptr<SecureSource> source_;
};

class ChildServer final : public DirectServer {
 public:
  bool Start(const Sys::ShadowStart& s, std::string& why) { return process_.Start(s, &why); }
  bool Exited() override { return !process_.Running(); }
  pid_t Pid() override { return process_.Pid(); }
  void Kill() override { process_.Stop(); }

 private:
  Sys::ShadowProcess process_;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

uint16_t FreeLoopbackPort() {
  const Sys::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return 0;
  const int fd = socket.get();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  return port;
}

}  // namespace

PylonarRdpNeighbours MakeNeighbours(std::shared_ptr<Companion::VirtualMonitor> monitor,
                                    std::shared_ptr<ServiceLink::ConsoleGuard> guard,
                                    std::shared_ptr<ServiceLink::PowerRequest> awake) {
  PylonarRdpNeighbours p;
  p.setting = [](const std::string& key, bool def) { return Base::Prefs::GetBool(key, def); };
  p.newSource = [] { return std::make_shared<SourceLink>(); };
  p.serviceUsable = [] { return ServiceLink::SecureService::IsUsable(); };
  p.serviceInstalled = [] { return ServiceLink::SecureService::IsInstalled(); };
  p.serviceOutdated = [] { return ServiceLink::SecureService::IsOutdated(); };
  p.sessionDisconnected = [] { return ServiceLink::ConsoleSession::IsDisconnected(); };
  // An X session has no separate secure desktop: its lock screen is a window of the session
  // itself, which the remote user sees and which keeps the local user out as well.
  p.canOpenInputDesktop = [] { return true; };
  p.lockWorkStation = [] { return ServiceLink::ConsoleSession::Disconnect(); };
  p.markLockedLater = [] { SecureSource::MarkLockedLater(); };
  p.guardBegin = [guard](bool block, bool hide, std::function<void()> act) {
    if (guard) guard->Begin(block, hide, std::move(act));
  };
  p.guardHold = [guard](bool on) {
    if (guard) guard->Hold(on);
  };
  p.guardStop = [guard] {
    if (guard) guard->Stop();
  };
  p.keepAwake = [awake](bool on, const std::string& name) {
    if (!awake) return;
    if (on) awake->Acquire(name);
    else awake->Release(name);
  };
  p.monitor = std::move(monitor);
  p.directFound = [] { return Sys::FindShadowServer().has_value(); };
  p.startDirect = [](uint16_t port) -> std::unique_ptr<DirectServer> {
    auto program = Sys::FindShadowServer();
    if (!program) return nullptr;
    Sys::ShadowStart s;
    s.program = *program;
    s.port = port;
    s.logFolder = Base::Storage::DataFolder().string();
    s.display = Env("DISPLAY");
    s.xauthority = Env("XAUTHORITY");
    s.home = Env("HOME");
    std::error_code ignored;
    std::filesystem::create_directories(Base::Storage::DataFolder(), ignored);
    std::filesystem::remove(Base::Storage::DataFolder() / "shadow.log", ignored);
    auto child = std::make_unique<ChildServer>();
    std::string why;
    if (!child->Start(s, why)) {
      Base::App::Log("RDP host: the server did not start: " + why);
      return nullptr;
    }
    return child;
  };
  p.listenerReady = [](uint16_t port, pid_t pid) {
    if (pid > 0) return Sys::LoopbackListenerOwnedBy(port, pid);
    auto uid = Sys::LoopbackListenerUid(port);
    return uid && *uid == ::getuid();
  };
  p.connectLocal = [](uint16_t port, int64_t ms) -> std::shared_ptr<TcpClient> {
    try {
      return TcpClient::Connect(Link::IpAddress(boost::asio::ip::address_v4::loopback()), port, ms);
    } catch (...) {
      return nullptr;
    }
  };
  p.freePort = FreeLoopbackPort;
  p.bridge = [](const ChannelPtr& ch, const std::shared_ptr<TcpClient>& tcp) {
    return Link::PylonarLink::Bridge(ch, tcp);
  };
  p.sendJson = [](const ChannelPtr& ch, const nlohmann::json& j) { Link::PylonarLink::SendJson(*ch, j); };
  p.runLater = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  p.log = [](const std::string& line) { Base::App::Log(line); };
  return p;
}

}  // namespace Pylonar::RdpHost
