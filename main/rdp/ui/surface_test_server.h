// Aims a surface of the RDP tests at a test server on loopback, at the desktop size the test
// servers draw.
#pragma once

#include <cstdint>
#include <string>

#include "main/rdp/ui/free_rdp_surface.h"

namespace Pylonar::Tests {

// The title the surface's transfers name as their peer.
inline constexpr const char* TestServerTitle = "test server";

inline void AimAtTestServer(Rdp::FreeRdpSurface& surface, uint16_t port) {
  surface.Title = TestServerTitle;
  surface.Set("ServerHostname", "127.0.0.1");
  surface.Set("ServerPort", std::to_string(port));
  surface.Set("DesktopWidth", "640");
  surface.Set("DesktopHeight", "480");
}

}  // namespace Pylonar::Tests
