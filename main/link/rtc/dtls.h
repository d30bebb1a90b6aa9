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
// Splits what OpenSSL wrote into datagrams of whole records, at most 1200 bytes each unless
// one record is larger. Called with dtlsM held.
std::vector<std::vector<uint8_t>> DrainDatagrams(Peer& p);
// One datagram from the network (network thread): handshake, then application records to SCTP.
void HandleDatagram(Peer& p, std::vector<uint8_t> d);
void StartDtlsClient(Peer& p);
// Retransmits handshake flights whose timer ran out.
void DtlsTimeout(Peer& p);
// Seals one SCTP packet and sends it; false when the connection is not up.
bool SealAndSend(Peer& p, const void* packet, size_t length);
// Sends the close alert (when the handshake was done) and stops further records.
void ShutDownDtls(Peer& p);

}  // namespace Pylonar::Link::Rtc
