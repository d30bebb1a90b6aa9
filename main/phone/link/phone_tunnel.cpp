// The home tunnel: loopback listeners whose connections reach a host through another PC of
// the account.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "main/base/app.h"
#include "main/link/bridge.h"
#include "main/link/requests.h"
#include "main/phone/link/phone_run_state.h"
#include "main/phone/link/phone_service.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

constexpr int TunnelBase = 40000, TunnelSpan = 20000, TunnelTries = 20;

// A listener on 127.0.0.1; the descriptor, or -1.
int LoopbackListener(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

}  // namespace

std::string PhoneService::TunnelKey(const Peer& pc, const std::string& host, int port) {
  return pc.Id + "|" + host + ":" + std::to_string(port);
}

int PhoneService::HomeTunnel(const Peer& pc, const std::string& host, int port) {
  const std::string key = TunnelKey(pc, host, port);
  {
    std::lock_guard lock(tunnelMu_);
    if (auto it = tunnels_.find(key); it != tunnels_.end()) return it->second->port;
  }
  const int base = TunnelBase + static_cast<int>(std::hash<std::string>{}(key) % TunnelSpan);
  int fd = -1;
  for (int i = 0; i < TunnelTries && fd < 0; ++i) fd = LoopbackListener(base + i);
  if (fd < 0) fd = LoopbackListener(0);
  if (fd < 0) throw IoError("The home tunnel could not listen: " + std::string(std::strerror(errno)));
  auto tunnel = std::make_shared<Tunnel>();
  tunnel->fd = fd;
  tunnel->port = BoundPort(fd);
  tunnel->pc = pc;
  if (tunnel->pc.LinkKey.empty()) tunnel->pc.LinkKey = LinkId();
  {
    std::lock_guard lock(tunnelMu_);
    tunnels_[key] = tunnel;
  }
  Log("a tunnel to " + host + ":" + std::to_string(port) + " through " + pc.Name + " on port " +
      std::to_string(tunnel->port));
  // The line is usually open before the first connection arrives (a PC without a public end
  // point is reached over it).
  if (pc.TextA.empty()) {
    tasks_->Spawn([this, tunnel] {
      try {
        LineFor(tunnel->pc, false);
      } catch (const std::exception& e) {
        Log(std::string("no line for the tunnel yet: ") + e.what());
      }
    });
  }
  tasks_->Spawn([this, tunnel, host, port] { TunnelLoop(tunnel, host, port); });
  return tunnel->port;
}

bool PhoneService::IsTunnelPort(int port) {
  std::lock_guard lock(tunnelMu_);
  for (const auto& [key, t] : tunnels_)
    if (t->port == port) return true;
  return false;
}

void PhoneService::TunnelLoop(std::shared_ptr<Tunnel> tunnel, std::string host, int port) {
  while (!closing_.Requested()) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int c = ::accept4(tunnel->fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    auto client = std::make_shared<TcpClient>(c);
    // Other users of this PC do not ride the tunnel.
    if (n_.tunnelCaller && !n_.tunnelCaller(ntohs(from.sin_port), static_cast<uint16_t>(tunnel->port))) {
      Log("a connection of another user to the tunnel port " + std::to_string(tunnel->port) + " was closed");
      client->Dispose();
      continue;
    }
    client->SetNoDelay();
    tasks_->Spawn([this, tunnel, client, host, port] { TunnelConnection(tunnel, client, host, port); });
  }
}

void PhoneService::TunnelConnection(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<TcpClient> client,
                                    std::string host, int port) {
  Peer pc;
  {
    std::lock_guard lock(tunnelMu_);
    pc = tunnel->pc;
  }
  try {
    PL::ChannelPtr channel;
    try {
      channel = ChannelHome(pc, false);
    } catch (const PL::HandshakeFailed&) {
      if (auto fresh = FreshToken()) {
        pc.LinkKey = *fresh;
        std::lock_guard lock(tunnelMu_);
        tunnel->pc.LinkKey = *fresh;
      }
      channel = ChannelHome(pc, true);
    } catch (const std::exception&) {
      channel = ChannelHome(pc, true);
    }
    PL::OpenTcp(*channel, host, port);
    Log("the tunnel to " + host + ":" + std::to_string(port) + " carries a connection");
    {
      // Stopping the link ends the connection too.
      std::lock_guard lock(linksMu_);
      openLinks_.insert(channel);
    }
    PL::Bridge(channel, client);
    std::lock_guard lock(linksMu_);
    openLinks_.erase(channel);
  } catch (const std::exception& e) {
    Log("the tunnel to " + host + ":" + std::to_string(port) + " through " + pc.Name + " failed: " + e.what());
    client->Dispose();
  }
}

}  // namespace Pylonar::Link
