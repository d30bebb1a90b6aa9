// This PC's Remote Desktop listener: its port, and whether a connection leads to it.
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
  // The setting that holds the port of the system's Remote Desktop listener (3389 unless it
  // holds 1..65535).
  static constexpr const char* PortSetting = "rdpListenerPort";

  static bool IsRdpLoop(const TcpClient& client);
  static int32_t RdpPort();
};

}  // namespace Pylonar::Link
