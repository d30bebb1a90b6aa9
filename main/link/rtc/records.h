// DTLS 1.2 application-data records sealed and opened outside OpenSSL once the handshake is
// done, so that the cipher work runs on the sending and reading threads beside the network
// thread instead of on it. The records are AES-GCM records as RFC 5288 and RFC 6347 describe
// them (header, replay window), which OpenSSL reads and writes for the same keys; the explicit
// nonce of the records sealed here is the record's epoch and sequence number. OpenSSL's own
// records of the epoch (its Finished and what it sealed before the hand-over) carry a counter
// of its own from a random start instead, not the sequence number: a nonce sealed here meets
// one of those no more often than two random 64-bit values meet. Handshake, alert and
// change-cipher records still go through OpenSSL; cipher suites other than AES-GCM stay with
// OpenSSL altogether.
//
// Once the opener exists it is the one replay window of the epoch: every application-data
// record of the epoch is opened by it, whichever thread the datagram reaches, and OpenSSL is
// handed only the handshake, alert and change-cipher records of a datagram, never the
// datagram itself.
#pragma once

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "main/link/rtc/datagram_sender.h"

struct gcry_cipher_handle;

namespace Pylonar::Link::Rtc {

// A DTLS record header (13 bytes) and the explicit nonce of an AES-GCM record (8 bytes) before
// the data, the tag (16 bytes) after it.
constexpr size_t RecordHeader = 13;
constexpr size_t ExplicitNonce = 8;
constexpr size_t RecordTag = 16;
constexpr size_t RecordOverhead = RecordHeader + ExplicitNonce + RecordTag;
// The most a datagram of ours holds (records of a full SCTP packet are one datagram each).
constexpr size_t DatagramLimit = 1200;
constexpr uint8_t ChangeCipherSpec = 20;
constexpr uint8_t Alert = 21;
constexpr uint8_t Handshake = 22;
constexpr uint8_t ApplicationData = 23;

// One direction's key and the 4-byte salt of its nonces, in ordinary memory, wiped when they
// go; they are kept only until the ciphers are made from them. This is our copy alone: OpenSSL
// keeps its own (docs/webrtc.md, "Where the record keys live").
struct DirectionKeys {
  std::vector<uint8_t> Key;  // 16 or 32 bytes
  uint8_t Salt[4] = {};
  DirectionKeys() = default;
  DirectionKeys(const DirectionKeys&) = default;
  DirectionKeys(DirectionKeys&&) = default;
  DirectionKeys& operator=(const DirectionKeys&) = default;
  DirectionKeys& operator=(DirectionKeys&&) = default;
  ~DirectionKeys() {
    OPENSSL_cleanse(Key.data(), Key.size());
    OPENSSL_cleanse(Salt, sizeof Salt);
  }
};

struct RecordKeys {
  DirectionKeys Write;
  DirectionKeys Read;
};

// The keys of the current epoch from a finished handshake (TLS 1.2 key expansion over the
// session's master secret and both randoms); none for cipher suites other than AES-GCM.
std::optional<RecordKeys> ExportRecordKeys(SSL* ssl, bool client);

// AES-GCM over one key; one thread at a time. The cipher is asked of libgcrypt's secure memory
// and made in ordinary memory once that small pool is full (it holds about sixteen ciphers, so
// a handful of connections); the pool is locked into RAM only where the process may lock that
// much (docs/webrtc.md, "Where the record keys live").
class RecordAead {
 public:
  explicit RecordAead(const DirectionKeys& keys);
  ~RecordAead();
  RecordAead(const RecordAead&) = delete;
  RecordAead& operator=(const RecordAead&) = delete;
  bool Ok() const { return h_ != nullptr; }
  // Seals the record that starts at `record` in place: header, explicit nonce and data
  // written, room for the tag behind the data.
  bool Seal(uint8_t* record, size_t dataLength);
  // Opens the record at `record` (its header says its length) into `out`; false when it does
  // not verify.
  bool Open(const uint8_t* record, size_t dataLength, uint8_t* out);

 private:
  void Nonce(const uint8_t* record, uint8_t nonce[12]) const;
  static void Aad(const uint8_t* record, size_t dataLength, uint8_t aad[13]);
  gcry_cipher_handle* h_ = nullptr;
  uint8_t salt_[4] = {};
};

// The sending side: sequence numbers are handed out in the order records are queued (under
// the connection's DTLS lock), the sealing runs on whichever thread sends the batch.
class RecordSealer : public BatchSealer {
 public:
  RecordSealer(const DirectionKeys& keys, uint16_t epoch, uint64_t nextSequence = 0);
  bool Ok() const { return aead_[0].Ok() && aead_[1].Ok(); }
  // Where the numbers go on from, when the sealer was made before they were known; before the
  // first Append.
  void StartAt(uint64_t nextSequence) { next_ = nextSequence; }
  // Appends an unsealed record for `length` bytes of `data` to the batch: the header with
  // the next sequence number and the data, room for the tag (the batch's caller serialises).
  // Each record is a datagram of its own, except that SCTP packets without user data
  // (acknowledgements, mostly) share one datagram up to DatagramLimit: a burst's
  // acknowledgements leave as one datagram, each still a packet of its own for SCTP.
  void Append(SealedBatch& batch, const uint8_t* data, size_t length, uint8_t type = ApplicationData);
  // Puts SCTP's checksum into each packet (an application-data record) held from
  // batch.SealFrom on and seals every record there, each datagram's records one after the
  // other. A record that fails to seal leaves with its data wiped, which the peer drops as a
  // damaged record.
  void Seal(SealedBatch& batch) override;

 private:
  // Two ciphers over the key, so that the sending thread and a filler sealing a batch itself
  // do not wait for each other; each is taken with its lock.
  std::mutex m_[2];
  RecordAead aead_[2];
  uint16_t epoch_;
  uint64_t next_;
};

// The receiving side: opens every application-data record of a datagram and checks it
// against the replay window. The reading thread and the network thread may both hand it
// datagrams (one at a time: it locks).
class RecordOpener {
 public:
  RecordOpener(const DirectionKeys& keys, uint16_t epoch);
  bool Ok() const { return aead_.Ok(); }
  // Takes a datagram apart. Each application-data record of this epoch that verifies, is not
  // a replay and holds an SCTP packet whose checksum matches is opened into `plain` (its end
  // in `ends`; `plain` is grown as needed, never shrunk, and holds more bytes than the ends
  // say); the handshake, alert and change-cipher records go whole, in order, into
  // `forOpenSsl`. Everything else is dropped: application data of another epoch, records of
  // another kind or version or longer than OpenSSL reads (it would read on inside their
  // bodies), and bytes that are no whole record (it would drop them too).
  void OpenDatagram(const uint8_t* d, size_t size, std::vector<uint8_t>& plain, std::vector<size_t>& ends,
                    std::vector<uint8_t>& forOpenSsl);

 private:
  bool Fresh(uint64_t seq) const;
  void Mark(uint64_t seq);
  std::mutex m_;
  RecordAead aead_;
  uint16_t epoch_;
  bool any_ = false;
  uint64_t top_ = 0;     // the highest sequence number opened
  uint64_t window_ = 0;  // bit i: top_ - i was opened
};

// While the handshake runs: the whole DTLS 1.2 application-data records of `epoch` in a
// datagram go into `held`, the datagram without them (as it was, in order) into `rest`.
// False, with nothing copied, when it holds none. The peer's first application data may come
// packed behind its Finished: held back, it is opened by the opener made at the hand-over
// and so lands in its window.
bool HoldApplicationData(const uint8_t* d, size_t size, uint16_t epoch, std::vector<uint8_t>& held, std::vector<uint8_t>& rest);

}  // namespace Pylonar::Link::Rtc
