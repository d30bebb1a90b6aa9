// The PC of the account that an RDP host stands for, whose USB devices panel the RDP session
// offers: the session's own device when it runs through the device link, else the account PC
// that the saved host names as its linked PC, else the PC the host's address points at.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/link/peer.h"

namespace Pylonar::Usb {

// `pcs`: the account's other PCs. The host's address points at a PC when it is one of the PC's
// addresses (ignoring case), or when it is a name whose first label is the PC's. None for a
// host that refers to another saved host.
std::optional<Link::Peer> RdpHostPc(const Hosts::Host& host, const std::optional<Link::Peer>& sessionDevice,
                                    const std::vector<Link::Peer>& pcs);

}  // namespace Pylonar::Usb
