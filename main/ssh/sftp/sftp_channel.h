// The "sftp" subsystem on a session channel of its own, as the stream the client's packets
// travel on.
#pragma once

#include <libssh/libssh.h>

#include <memory>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {

// A stream over `channel` of `client`'s connection `session`, the subsystem already asked for;
// it closes and frees the channel when it goes, unless the connection ended first.
std::unique_ptr<PacketStream> ChannelPacketStream(Ssh::SshClient& client, ssh_session session, ssh_channel channel);

}  // namespace Pylonar::Sftp
