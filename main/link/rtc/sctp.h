// SCTP through usrsctp over AF_CONN: one association per connection, the send queue, and
// whole messages handed to the channel layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "main/link/rtc/connection.h"

namespace Pylonar::Link::Rtc {

// Once per process.
void SctpInit();
void SctpRegister(Peer& p);
void SctpDeregister(int pc);
// Opens the socket and starts the association (network thread, after the DTLS handshake).
void StartSctp(Peer& p);
// One decrypted SCTP packet (network thread); its checksum is checked here, in place.
void SctpInput(Peer& p, uint8_t* packet, size_t length);
// One decrypted SCTP packet whose checksum was checked already (network thread).
void SctpInputChecked(Peer& p, const uint8_t* packet, size_t length);
// Writes the checksum of an SCTP packet into its common header.
void WriteChecksum(uint8_t* packet, size_t length);
// Whether the packet's common header carries its checksum (true for a piece too short to
// have one, which usrsctp refuses itself).
bool ChecksumMatches(uint8_t* packet, size_t length);
void Enqueue(Peer& p, Out out);
// Hands the message (o's header, these bytes) straight to usrsctp when nothing is queued
// before it and usrsctp has room, without copying it; false when it has to be queued.
bool SendUnqueued(Peer& p, const Out& o, const void* data, size_t size);
// Hands queued messages to usrsctp until it refuses one.
void Flush(Peer& p);
bool HasQueued(Peer& p);
// Aborts the association and closes the socket on the network thread.
void CloseSctp(Peer& p);
// CRC32c as SCTP's common header carries it (the value usrsctp_crc32c gives).
uint32_t Crc32c(const void* data, size_t size);

}  // namespace Pylonar::Link::Rtc
