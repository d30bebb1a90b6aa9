// The home tunnel: loopback listeners whose connections reach a host through another PC of
// the account, each connection over its own channel (PcChannels::ChannelHome), with a UDP
// companion on the same port number; or, for ConsoleHost, the far PC's own remote desktop
// prepared at the console size (each connection over a channel that prefers the LAN). The
// same key always gives the same port while the tunnels live. Connections of other users of
// this PC are closed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/peer.h"
#include "main/link/rtc_home_tunnel.h"
#include "main/link/tcp_client.h"
#include "main/phone/link/open_links.h"
#include "main/phone/link/pc_channels.h"
#include "main/phone/link/phone_lines.h"
#include "main/phone/link/phone_roster.h"
#include "main/phone/link/phone_tasks.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {

class HomeTunnels {
 public:
  // The host that asks for the far PC's own console (its remote desktop host) instead of a
  // host behind it.
  static constexpr const char* ConsoleHost = "pylonar-console";
  // The console's desktop: width, height and scale (percent).
  using ConsoleSize = std::array<int, 3>;
  // Whether a connection to a tunnel's loopback port comes from this user (the connecting
  // side's port, the tunnel's port); none: every local connection is taken.
  using CallerCheck = std::function<bool(uint16_t, uint16_t)>;

  struct Parts {
    PhoneRoster& roster;
    PcChannels& channels;
    PhoneLines& lines;
    OpenLinks& links;
    PhoneTasks& tasks;
    Cloud::StopFlag& closing;
  };
  HomeTunnels(Parts parts, CallerCheck caller) : p_(parts), caller_(std::move(caller)) {}

  // The tunnel's loopback port (made on the first ask).
  int Open(const Peer& pc, const std::string& host, int port, std::optional<ConsoleSize> console = std::nullopt);
  bool IsTunnelPort(int port);
  // Whether the tunnel on this loopback port also carries UDP. Read only by the tests: the RDP
  // client of this program has no UDP transport to offer over it.
  bool HasUdpTunnel(int port);
  static std::string TunnelKey(const Peer& pc, const std::string& host, int port,
                               std::optional<ConsoleSize> console = std::nullopt);
  // The message of the last console connection that failed (empty when none), and its clearing.
  std::string LastError();
  void ClearError();
  // Until this tick (ms) the next console connection asks the far PC for a fresh desktop; the
  // connection takes the mark and clears it.
  void FreshStartUntil(int64_t tickMs) { freshStartUntil_.store(tickMs); }

  // The end, in two steps: the listeners and UDP companions stop (before the tasks are waited
  // for), then the listeners close.
  void ShutDown();
  void CloseAll();

 private:
  struct Tunnel {
    Sys::UniqueFd fd;  // the listener; CloseAll closes it
    int port = 0;
    Peer pc;  // the link id may be renewed by a connection
    std::string host;
    int targetPort = 0;
    std::optional<ConsoleSize> console;
    std::shared_ptr<HomeTunnelUdp> udp;
  };
  // Held shared by the UDP companions' calls into the channels and lines; ShutDown takes it
  // whole and marks them gone.
  struct UdpGuard {
    std::shared_mutex mu;
    bool alive = true;
  };
  void TunnelLoop(std::shared_ptr<Tunnel> tunnel);
  void TunnelConnection(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<TcpClient> client);
  PylonarLink::ChannelPtr TunnelChannel(Tunnel& tunnel, Peer& pc);
  std::shared_ptr<HomeTunnelUdp> OpenUdp(const Tunnel& tunnel);

  Parts p_;
  CallerCheck caller_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Tunnel>> tunnels_;
  std::shared_ptr<UdpGuard> udpGuard_ = std::make_shared<UdpGuard>();
  std::mutex errorMu_;
  std::string error_;  // under errorMu_
  std::atomic<int64_t> freshStartUntil_{0};
};

}  // namespace Pylonar::Link
