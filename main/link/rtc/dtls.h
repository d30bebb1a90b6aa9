// DTLS 1.2 over memory BIOs: a fresh P-256 certificate per connection, the peer's certificate
// checked against the fingerprint of its description, records packed into datagrams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "main/link/rtc/connection.h"

namespace Pylonar::Link::Rtc {

bool MakeCertificate(Peer& p);
bool MakeSsl(Peer& p);
// Sets the handshake role once the remote description decided it.
void SetDtlsRole(Peer& p);
// Sends what OpenSSL wrote, split into datagrams of whole records, at most 1200 bytes each
// unless one record is larger, straight from its buffer in one call. Called with dtlsM held
// (libnice comes after DTLS in the lock order), so records leave in the order they were sealed.
void SendSealed(Peer& p);
// One datagram from the network (network thread): handshake, then application records to SCTP.
void HandleDatagram(Peer& p, const uint8_t* d, size_t size);
void StartDtlsClient(Peer& p);
// Retransmits handshake flights whose timer ran out.
void DtlsTimeout(Peer& p);
// Seals one SCTP packet and sends it; false when the connection is not up.
bool SealAndSend(Peer& p, const void* packet, size_t length);
// Sends the close alert (when the handshake was done) and stops further records.
void ShutDownDtls(Peer& p);

}  // namespace Pylonar::Link::Rtc
