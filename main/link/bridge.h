// Joins an open channel to a local TCP connection: bytes from the connection travel as raw
// frames, raw frames from the peer are written to it, until either side ends.
#pragma once

#include <memory>

#include "main/link/link.h"

namespace Pylonar::Link::PylonarLink {

// The message that tells the peer that the local stream ended.
inline constexpr const char* BridgeEndType = "end";

// Returns true when the peer ended first (or receiving failed), false when the local stream
// had ended. Closes the connection and the channel's pipe before returning.
bool Bridge(const ChannelPtr& channel, const std::shared_ptr<TcpClient>& stream);

}  // namespace Pylonar::Link::PylonarLink
