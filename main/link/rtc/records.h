// DTLS 1.2 application-data records sealed and opened outside OpenSSL once the handshake is
// done, so that the cipher work runs on the sending and reading threads beside the network
// thread instead of on it. The records are the ones OpenSSL makes for the same keys
// (AES-GCM, RFC 5288 with the record's sequence number as the explicit nonce, RFC 6347's
// header and replay window); handshake, alert and change-cipher records still go through
// OpenSSL. Cipher suites other than AES-GCM stay with OpenSSL altogether.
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
constexpr uint8_t ApplicationData = 23;

// One direction's key and the 4-byte salt of its nonces, wiped when they go.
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

// AES-GCM over one key; one thread at a time.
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
  RecordSealer(const DirectionKeys& keys, uint16_t epoch, uint64_t nextSequence);
  bool Ok() const { return aead_[0].Ok() && aead_[1].Ok(); }
  // Appends an unsealed record for `length` bytes of `data` to the batch: the header with
  // the next sequence number and the data, room for the tag (the batch's caller serialises).
  void Append(SealedBatch& batch, const uint8_t* data, size_t length, uint8_t type = ApplicationData);
  // Puts SCTP's checksum into each packet (an application-data record) held from
  // batch.SealFrom on and seals every record there. A record that fails to seal leaves
  // with its data wiped, which the peer drops as a damaged record.
  void Seal(SealedBatch& batch) override;

 private:
  // Two ciphers over the key, so that the sending thread and a filler sealing a batch itself
  // do not wait for each other; each is taken with its lock.
  std::mutex m_[2];
  RecordAead aead_[2];
  uint16_t epoch_;
  uint64_t next_;
};

// The receiving side, on the reading thread only: opens every application-data record of a
// datagram and checks it against the replay window.
class RecordOpener {
 public:
  RecordOpener(const DirectionKeys& keys, uint16_t epoch);
  bool Ok() const { return aead_.Ok(); }
  // True when the datagram holds only application-data records of this epoch: each one that
  // verifies, is not a replay and holds an SCTP packet whose checksum matches is opened into
  // `plain` (its end in `ends`; `plain` is grown as needed, never shrunk, and holds more
  // bytes than the ends say), the others are dropped. False when some record is of another kind or epoch: OpenSSL takes the datagram
  // whole then, and nothing is opened here.
  bool OpenDatagram(const uint8_t* d, size_t size, std::vector<uint8_t>& plain, std::vector<size_t>& ends);

 private:
  bool Fresh(uint64_t seq) const;
  void Mark(uint64_t seq);
  RecordAead aead_;
  uint16_t epoch_;
  bool any_ = false;
  uint64_t top_ = 0;     // the highest sequence number opened
  uint64_t window_ = 0;  // bit i: top_ - i was opened
};

}  // namespace Pylonar::Link::Rtc
