// This PC's Remote Desktop listener and the linked devices using it: the request server
// registers a peer while it carries Remote Desktop traffic for it (a TCP bridge to the
// listener, or the RDP host's desktop request); the port is that of the local RDP listener
// (its configuration, 3389 unless it names 1..65535).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "main/link/pipe.h"
#include "main/network/this_pc.h"

namespace Pylonar::Link {

class RemoteDesktopPeers {
 public:
  static constexpr int32_t DefaultPort = 3389;

  // One registration of a peer; disposing it (or its end) releases it once.
  class Leave {
   public:
    explicit Leave(std::string key) : key_(std::move(key)) {}
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;
    ~Leave() { Dispose(); }
    void Dispose();

   private:
    const std::string key_;
    std::atomic<bool> released_{false};
  };

  // Any thread.
  static std::unique_ptr<Leave> Enter(const std::string& key);
  // The port of the listener whose configuration is `rdpConfig`, read once for each.
  static int32_t RdpPort(const std::string& rdpConfig = Network::ThisPc::RdpConfigFile);
  // The peer is registered, or the kernel's table holds an established connection from that
  // address to the listener's port `rdpPort` (a loopback address never counts); without a
  // port, that of the program's listener.
  static bool IsActive(const std::string& key, const std::optional<IpAddress>& address, int32_t rdpPort = RdpPort());
  // The connection goes to this PC's own listener on `rdpPort` (on loopback or this PC's
  // address).
  static bool IsRdpLoop(const TcpClient& client, int32_t rdpPort);
};

}  // namespace Pylonar::Link
