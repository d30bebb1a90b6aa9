#include "main/phone/link/home_tunnels.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <shared_mutex>

#include "main/base/app.h"
#include "main/link/bridge.h"
#include "main/link/requests.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

constexpr int TunnelBase = 40000, TunnelSpan = 20000, TunnelTries = 20;

// A listener on 127.0.0.1; the descriptor, or -1.
Sys::UniqueFd LoopbackListener(int port) {
  Sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) return {};
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

}  // namespace

std::string HomeTunnels::TunnelKey(const Peer& pc, const std::string& host, int port, std::optional<ConsoleSize> console) {
  std::string key = pc.Id + "|" + host + ":" + std::to_string(port);
  if (console)
    key += "|" + std::to_string((*console)[0]) + "x" + std::to_string((*console)[1]) + "x" + std::to_string((*console)[2]);
  return key;
}

int HomeTunnels::Open(const Peer& pc, const std::string& host, int port, std::optional<ConsoleSize> console) {
  const bool consoleMode = host == ConsoleHost;
  if (!consoleMode) console.reset();
  const std::string key = TunnelKey(pc, host, port, console);
  {
    std::lock_guard lock(mu_);
    if (auto it = tunnels_.find(key); it != tunnels_.end()) return it->second->port;
  }
  const int base = TunnelBase + static_cast<int>(std::hash<std::string>{}(key) % TunnelSpan);
  Sys::UniqueFd fd;
  for (int i = 0; i < TunnelTries && !fd; ++i) fd = LoopbackListener(base + i);
  if (!fd) fd = LoopbackListener(0);
  if (!fd) throw IoError("The home tunnel could not listen: " + std::string(std::strerror(errno)));
  auto tunnel = std::make_shared<Tunnel>();
  tunnel->port = BoundPort(fd.get());
  tunnel->fd = std::move(fd);
  tunnel->pc = pc;
  tunnel->host = host;
  tunnel->targetPort = port;
  tunnel->console = consoleMode ? console : std::nullopt;
  if (tunnel->pc.LinkKey.empty()) tunnel->pc.LinkKey = p_.roster.LinkId();
  if (!consoleMode) {
    tunnel->udp = OpenUdp(*tunnel);
    if (!tunnel->udp) Log("the tunnel on port " + std::to_string(tunnel->port) + " goes on without UDP");
  }
  {
    std::lock_guard lock(mu_);
    tunnels_[key] = tunnel;
  }
  Log("a tunnel to " + (consoleMode ? std::string("the console") : host + ":" + std::to_string(port)) + " through " +
      pc.Name + " on port " + std::to_string(tunnel->port));
  // The line is usually open before the first connection arrives (a PC without a public end
  // point is reached over it).
  if (pc.TextA.empty()) {
    p_.tasks.Spawn([this, tunnel] {
      try {
        p_.lines.LineFor(tunnel->pc, false);
      } catch (const std::exception& e) {
        Log(std::string("no line for the tunnel yet: ") + e.what());
      }
    });
  }
  p_.tasks.Spawn([this, tunnel] { TunnelLoop(tunnel); });
  return tunnel->port;
}

std::shared_ptr<HomeTunnelUdp> HomeTunnels::OpenUdp(const Tunnel& tunnel) {
  // RDP's UDP transport goes to the same port number; datagrams go over a sealed UDP flow
  // to the far PC when its end point takes one, else over the line.
  std::weak_ptr<UdpGuard> guard = udpGuard_;
  const Peer far = tunnel.pc;
  auto direct = [this, guard, far]() -> PL::ChannelPtr {
    auto g = guard.lock();
    if (!g) return nullptr;
    std::shared_lock alive(g->mu);
    if (!g->alive || far.TextA.empty()) return nullptr;
    return p_.channels.DirectChannel(far, far.LinkKey);
  };
  auto line = [this, guard, far]() -> std::shared_ptr<RtcPeer> {
    auto g = guard.lock();
    if (!g) return nullptr;
    std::shared_lock alive(g->mu);
    if (!g->alive) return nullptr;
    try {
      auto l = p_.lines.LineFor(far, false);
      return l ? l->Rtc : nullptr;
    } catch (const std::exception& e) {
      Log(std::string("no line for the UDP tunnel: ") + e.what());
      return nullptr;
    }
  };
  return HomeTunnelUdp::Open(tunnel.port, far, tunnel.host, tunnel.targetPort, direct, line);
}

bool HomeTunnels::IsTunnelPort(int port) {
  std::lock_guard lock(mu_);
  for (const auto& [key, t] : tunnels_)
    if (t->port == port) return true;
  return false;
}

bool HomeTunnels::HasUdpTunnel(int port) {
  std::lock_guard lock(mu_);
  for (const auto& [key, t] : tunnels_)
    if (t->port == port && t->udp) return true;
  return false;
}

std::string HomeTunnels::LastError() {
  std::lock_guard lock(errorMu_);
  return error_;
}

void HomeTunnels::ClearError() {
  std::lock_guard lock(errorMu_);
  error_.clear();
}

void HomeTunnels::ShutDown() {
  {
    std::unique_lock gone(udpGuard_->mu);
    udpGuard_->alive = false;
  }
  std::lock_guard lock(mu_);
  for (auto& [key, t] : tunnels_) {
    ::shutdown(t->fd.get(), SHUT_RDWR);
    if (t->udp) t->udp->Dispose();
  }
}

void HomeTunnels::CloseAll() {
  std::lock_guard lock(mu_);
  for (auto& [key, t] : tunnels_) t->fd.reset();
  tunnels_.clear();
}

void HomeTunnels::TunnelLoop(std::shared_ptr<Tunnel> tunnel) {
  while (!p_.closing.Requested()) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int c = ::accept4(tunnel->fd.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    auto client = std::make_shared<TcpClient>(c);
    // Other users of this PC do not ride the tunnel.
    if (caller_ && !caller_(ntohs(from.sin_port), static_cast<uint16_t>(tunnel->port))) {
      Log("a connection of another user to the tunnel port " + std::to_string(tunnel->port) + " was closed");
      client->Dispose();
      continue;
    }
    client->SetNoDelay();
    p_.tasks.Spawn([this, tunnel, client] { TunnelConnection(tunnel, client); });
  }
}

PL::ChannelPtr HomeTunnels::TunnelChannel(Tunnel& tunnel, Peer& pc) {
  if (tunnel.console) return p_.channels.StreamChannelToPc(pc, true);
  try {
    return p_.channels.ChannelHome(pc, false);
  } catch (const PL::HandshakeFailed&) {
    if (auto fresh = p_.roster.FreshToken()) {
      pc.LinkKey = *fresh;
      std::lock_guard lock(mu_);
      tunnel.pc.LinkKey = *fresh;
    }
  } catch (const std::exception&) {
  }
  return p_.channels.ChannelHome(pc, true);
}

void HomeTunnels::TunnelConnection(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<TcpClient> client) {
  Peer pc;
  {
    std::lock_guard lock(mu_);
    pc = tunnel->pc;
  }
  const std::string target =
      tunnel->console ? std::string("the console") : tunnel->host + ":" + std::to_string(tunnel->targetPort);
  try {
    PL::ChannelPtr channel = TunnelChannel(*tunnel, pc);
    if (tunnel->console) {
      Log("the console of " + pc.Name + " is asked for");
      const int64_t until = freshStartUntil_.exchange(0);
      PL::Json answer = PL::RequestDesktop(*channel, tunnel->console, Sys::TickMs() < until);
      Log("the console of " + pc.Name + " answered " + answer.dump());
    } else {
      PL::OpenTcp(*channel, tunnel->host, tunnel->targetPort);
    }
    Log("the tunnel to " + target + " carries a connection");
    // Stopping the link ends the connection too.
    p_.links.Hold(channel);
    PL::Bridge(channel, client);
    p_.links.Forget(channel);
  } catch (const std::exception& e) {
    Log("the tunnel to " + target + " through " + pc.Name + " failed: " + e.what());
    if (tunnel->console) {
      std::lock_guard lock(errorMu_);
      error_ = e.what();
    }
  }
  client->Dispose();
}

}  // namespace Pylonar::Link
