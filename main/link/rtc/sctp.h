// SCTP through usrsctp over AF_CONN: one association per connection, the send queue, and
// whole messages handed to the channel layer.
#pragma once

#include <cstddef>

#include "main/link/rtc/connection.h"

namespace Pylonar::Link::Rtc {

// Once per process.
void SctpInit();
void SctpRegister(Peer& p);
void SctpDeregister(int pc);
// Opens the socket and starts the association (network thread, after the DTLS handshake).
void StartSctp(Peer& p);
// One decrypted SCTP packet (network thread).
void SctpInput(Peer& p, const void* packet, size_t length);
void Enqueue(Peer& p, Out out);
// Hands queued messages to usrsctp until it refuses one.
void Flush(Peer& p);
bool HasQueued(Peer& p);
// Aborts the association and closes the socket on the network thread.
void CloseSctp(Peer& p);

}  // namespace Pylonar::Link::Rtc
