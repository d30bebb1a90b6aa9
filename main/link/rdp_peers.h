// Which linked devices use this PC's Remote Desktop listener now, and its port.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "main/link/pipe.h"

namespace Pylonar::Link {

class RemoteDesktopPeers {
 public:
  // Releases one registration; only the first Dispose counts. Destroying it disposes it.
  class Leave {
   public:
    explicit Leave(std::string key) : key_(std::move(key)) {}
    ~Leave() { Dispose(); }
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;
    void Dispose();

   private:
    std::string key_;
    std::atomic<bool> released_{false};
  };

  // The setting that holds the port of the system's Remote Desktop listener (3389 unless it
  // holds 1..65535).
  static constexpr const char* PortSetting = "rdpListenerPort";

  static std::unique_ptr<Leave> Enter(const std::string& key);
  static bool IsActive(const std::string& key, const std::optional<IpAddress>& address);
  static bool IsRdpLoop(const TcpClient& client);
  static int32_t RdpPort();

  // The connection tables read by IsActive (tests point them at files of their own).
  static inline std::string TcpTable = "/proc/net/tcp";
  static inline std::string Tcp6Table = "/proc/net/tcp6";
};

}  // namespace Pylonar::Link
