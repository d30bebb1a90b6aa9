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
// The ends of the datagrams that the records in all[from, total) are sent in: whole records,
// at most 1200 bytes a datagram unless one record is larger (appended to `ends`).
void SplitRecords(const uint8_t* all, size_t from, size_t total, std::vector<size_t>& ends);
// While one lives, what this thread seals for the peer waits (split into the same datagrams
// as it would be sent) and leaves in one batch when it ends, or once a batch is full: the
// packets usrsctp sends for one input or one message cost one system call per batch.
class SendBatch {
 public:
  explicit SendBatch(Peer& p);
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

 private:
  Peer& p_;
  Peer* outer_;
};
// One datagram from the network (network thread): handshake, then application records to SCTP.
void HandleDatagram(Peer& p, const uint8_t* d, size_t size);
// A run of datagrams, one after the other; what they make usrsctp send leaves in batches.
void HandleDatagrams(Peer& p, const DatagramRun& run);
void StartDtlsClient(Peer& p);
// Retransmits handshake flights whose timer ran out.
void DtlsTimeout(Peer& p);
// Puts the checksum into one SCTP packet, seals it and sends it; false when the connection is
// not up.
bool SealAndSend(Peer& p, uint8_t* packet, size_t length);
// Reading thread: once the handshake is done, takes a datagram apart, queueing the SCTP
// packets its application-data records open to and, as a datagram of their own, the records
// that are OpenSSL's (`turn` says whether the network thread has to be given a turn); false,
// with nothing queued, while nothing is opened here yet.
bool OpenReceived(Peer& p, const uint8_t* d, size_t size, bool& turn);
// Sends the close alert (when the handshake was done) and stops further records.
void ShutDownDtls(Peer& p);

}  // namespace Pylonar::Link::Rtc
