// Route keeping for the WebRTC peers of the phone link's lines: while route keeping sends
// traffic around a VPN, a peer binds to the physical interface's address, its STUN and relay
// servers are pinned to their addresses, and the servers and the other device's public
// addresses are kept on the physical network for as long as the peer lives.
#pragma once

#include "main/link/rtc_peer.h"

namespace Pylonar::Link {

// The route keeping hooks of a peer, over the program's route keeping (Network::VpnKeep).
RtcRoutes KeptRoutes();

}  // namespace Pylonar::Link
