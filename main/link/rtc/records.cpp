#include "main/link/rtc/records.h"

#include <gcrypt.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <openssl/ssl3.h>

#include <cstring>

#include "main/base/aes_gcm.h"
#include "main/link/rtc/sctp.h"

namespace Pylonar::Link::Rtc {
namespace {

constexpr uint64_t SequenceLimit = uint64_t{1} << 48;

uint64_t Sequence(const uint8_t* record) {
  uint64_t seq = 0;
  for (int i = 5; i < 11; ++i) seq = seq << 8 | record[i];
  return seq;
}

uint16_t Epoch(const uint8_t* record) { return static_cast<uint16_t>(record[3] << 8 | record[4]); }
size_t Length(const uint8_t* record) { return static_cast<size_t>(record[11]) << 8 | record[12]; }
bool Dtls12(const uint8_t* record) { return record[1] == 0xFE && record[2] == 0xFD; }

}  // namespace

std::optional<RecordKeys> ExportRecordKeys(SSL* ssl, bool client) {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  SSL_SESSION* session = SSL_get_session(ssl);
  if (!cipher || !session || SSL_version(ssl) != DTLS1_2_VERSION) return std::nullopt;
  const int nid = SSL_CIPHER_get_cipher_nid(cipher);
  const size_t keyLength = nid == NID_aes_128_gcm ? 16 : nid == NID_aes_256_gcm ? 32 : 0;
  const EVP_MD* md = SSL_CIPHER_get_handshake_digest(cipher);
  if (keyLength == 0 || !md) return std::nullopt;
  uint8_t master[48];
  if (SSL_SESSION_get_master_key(session, master, sizeof master) != sizeof master) return std::nullopt;
  // TLS 1.2's key block: "key expansion", the server's random, then the client's.
  uint8_t seed[13 + 64];
  std::memcpy(seed, "key expansion", 13);
  if (SSL_get_server_random(ssl, seed + 13, 32) != 32 || SSL_get_client_random(ssl, seed + 45, 32) != 32) {
    OPENSSL_cleanse(master, sizeof master);
    return std::nullopt;
  }
  uint8_t block[2 * 32 + 2 * 4];
  const size_t blockLength = 2 * keyLength + 2 * 4;
  bool ok = false;
  if (EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr)) {
    if (EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf)) {
      OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
          OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, master, sizeof master),
          OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed, sizeof seed),
          OSSL_PARAM_construct_end(),
      };
      ok = EVP_KDF_derive(ctx, block, blockLength, params) == 1;
      EVP_KDF_CTX_free(ctx);
    }
    EVP_KDF_free(kdf);
  }
  OPENSSL_cleanse(master, sizeof master);
  if (!ok) return std::nullopt;
  // AEAD suites have no MAC keys: the client's key, the server's, the client's salt, the server's.
  RecordKeys keys;
  DirectionKeys clientKeys, serverKeys;
  clientKeys.Key.assign(block, block + keyLength);
  serverKeys.Key.assign(block + keyLength, block + 2 * keyLength);
  std::memcpy(clientKeys.Salt, block + 2 * keyLength, 4);
  std::memcpy(serverKeys.Salt, block + 2 * keyLength + 4, 4);
  OPENSSL_cleanse(block, sizeof block);
  keys.Write = client ? std::move(clientKeys) : std::move(serverKeys);
  keys.Read = client ? std::move(serverKeys) : std::move(clientKeys);
  return keys;
}

RecordAead::RecordAead(const DirectionKeys& keys) {
  Base::AesGcm::SetUpLibrary();
  const int algorithm = keys.Key.size() == 16 ? GCRY_CIPHER_AES128 : keys.Key.size() == 32 ? GCRY_CIPHER_AES256 : 0;
  gcry_cipher_hd_t h = nullptr;
  if (algorithm == 0) return;
  // The key schedule goes into the library's secure memory while its small pool has room, into
  // ordinary memory after that; the pool is out of swap only when the library could lock it.
  if (gcry_cipher_open(&h, algorithm, GCRY_CIPHER_MODE_GCM, GCRY_CIPHER_SECURE) != 0 &&
      gcry_cipher_open(&h, algorithm, GCRY_CIPHER_MODE_GCM, 0) != 0)
    return;
  if (gcry_cipher_setkey(h, keys.Key.data(), keys.Key.size()) != 0) {
    gcry_cipher_close(h);
    return;
  }
  h_ = h;
  std::memcpy(salt_, keys.Salt, 4);
}

RecordAead::~RecordAead() {
  if (h_) gcry_cipher_close(h_);  // wipes the key schedule
}

void RecordAead::Nonce(const uint8_t* record, uint8_t nonce[12]) const {
  std::memcpy(nonce, salt_, 4);
  std::memcpy(nonce + 4, record + RecordHeader, ExplicitNonce);
}

// The sequence number with its epoch, the type, the version and the length of the data.
void RecordAead::Aad(const uint8_t* record, size_t dataLength, uint8_t aad[13]) {
  std::memcpy(aad, record + 3, 8);
  std::memcpy(aad + 8, record, 3);
  aad[11] = static_cast<uint8_t>(dataLength >> 8);
  aad[12] = static_cast<uint8_t>(dataLength);
}

bool RecordAead::Seal(uint8_t* record, size_t dataLength) {
  if (!h_) return false;
  uint8_t nonce[12], aad[13];
  Nonce(record, nonce);
  Aad(record, dataLength, aad);
  uint8_t* data = record + RecordHeader + ExplicitNonce;
  return gcry_cipher_setiv(h_, nonce, sizeof nonce) == 0 && gcry_cipher_authenticate(h_, aad, sizeof aad) == 0 &&
         (dataLength == 0 || gcry_cipher_encrypt(h_, data, dataLength, nullptr, 0) == 0) &&
         gcry_cipher_gettag(h_, data + dataLength, RecordTag) == 0;
}

bool RecordAead::Open(const uint8_t* record, size_t dataLength, uint8_t* out) {
  if (!h_) return false;
  uint8_t nonce[12], aad[13];
  Nonce(record, nonce);
  Aad(record, dataLength, aad);
  const uint8_t* data = record + RecordHeader + ExplicitNonce;
  return gcry_cipher_setiv(h_, nonce, sizeof nonce) == 0 && gcry_cipher_authenticate(h_, aad, sizeof aad) == 0 &&
         (dataLength == 0 || gcry_cipher_decrypt(h_, out, dataLength, data, dataLength) == 0) &&
         gcry_cipher_checktag(h_, data + dataLength, RecordTag) == 0;
}

RecordSealer::RecordSealer(const DirectionKeys& keys, uint16_t epoch, uint64_t nextSequence)
    : aead_{RecordAead(keys), RecordAead(keys)}, epoch_(epoch), next_(nextSequence) {}

namespace {

// Whether an SCTP packet carries no chunk of user data (DATA or I-DATA): acknowledgements,
// forward-TSNs, heartbeats and the like. A datagram of such packets that is lost costs no
// message: the next acknowledgement says all that the lost ones said.
bool CarriesNoUserData(const uint8_t* packet, size_t length) {
  constexpr size_t CommonHeader = 12;
  if (length < CommonHeader + 4) return false;
  for (size_t at = CommonHeader; at + 4 <= length;) {
    const uint8_t type = packet[at];
    if (type == 0 || type == 64) return false;
    const size_t chunk = static_cast<size_t>(packet[at + 2]) << 8 | packet[at + 3];
    if (chunk < 4 || at + chunk > length) return false;  // not a packet SCTP wrote
    at += (chunk + 3) & ~size_t{3};
  }
  return true;
}

}  // namespace

void RecordSealer::Append(SealedBatch& batch, const uint8_t* data, size_t length, uint8_t type) {
  if (next_ >= SequenceLimit) return;  // the epoch's numbers are used up: nothing more leaves
  const uint64_t seq = next_++;
  const size_t at = batch.Data.size();
  const size_t body = ExplicitNonce + length + RecordTag;
  const bool control = type == ApplicationData && CarriesNoUserData(data, length);
  // The last datagram takes the record when both are control records and it stays within a
  // datagram's limit; the record must still be unsealed (it is, while control may join it).
  const size_t lastBegin = batch.Ends.size() > 1 ? batch.Ends[batch.Ends.size() - 2] : 0;
  const bool join = control && batch.LastTakesControl && !batch.Ends.empty() && batch.Ends.back() == at &&
                    batch.SealFrom < batch.Ends.size() && at + RecordHeader + body - lastBegin <= DatagramLimit;
  batch.Data.resize(at + RecordHeader + body);
  uint8_t* r = batch.Data.data() + at;
  r[0] = type;
  r[1] = 0xFE;  // DTLS 1.2
  r[2] = 0xFD;
  r[3] = static_cast<uint8_t>(epoch_ >> 8);
  r[4] = static_cast<uint8_t>(epoch_);
  for (int i = 0; i < 6; ++i) r[5 + i] = static_cast<uint8_t>(seq >> (8 * (5 - i)));
  r[11] = static_cast<uint8_t>(body >> 8);
  r[12] = static_cast<uint8_t>(body);
  // The explicit nonce is the record's epoch and sequence number, unique under the key.
  std::memcpy(r + RecordHeader, r + 3, ExplicitNonce);
  if (length) std::memcpy(r + RecordHeader + ExplicitNonce, data, length);
  if (join) {
    batch.Ends.back() = batch.Data.size();
    return;
  }
  if (batch.SealFrom > batch.Ends.size()) batch.SealFrom = batch.Ends.size();
  batch.Ends.push_back(batch.Data.size());
  batch.LastTakesControl = control;
}

void RecordSealer::Seal(SealedBatch& batch) {
  const int k = m_[0].try_lock() ? 0 : 1;
  if (k == 1) m_[1].lock();
  std::lock_guard lock(m_[k], std::adopt_lock);
  RecordAead& aead = aead_[k];
  const size_t from = batch.SealFrom < batch.Ends.size() && batch.SealFrom ? batch.Ends[batch.SealFrom - 1] : 0;
  const size_t to = batch.Ends.empty() ? 0 : batch.Ends.back();
  // The records lie one after another, each as long as its header says (Append wrote them).
  for (size_t pos = from; batch.SealFrom < batch.Ends.size() && pos + RecordOverhead <= to;) {
    uint8_t* r = batch.Data.data() + pos;
    const size_t record = RecordHeader + (static_cast<size_t>(r[11]) << 8 | r[12]);
    const size_t n = record - RecordOverhead;
    uint8_t* data = r + RecordHeader + ExplicitNonce;
    if (r[0] == ApplicationData) WriteChecksum(data, n);
    if (!aead.Seal(r, n)) std::memset(data, 0, n + RecordTag);
    pos += record;
  }
  batch.LastTakesControl = false;
}

RecordOpener::RecordOpener(const DirectionKeys& keys, uint16_t epoch) : aead_(keys), epoch_(epoch) {}

bool RecordOpener::Fresh(uint64_t seq) const {
  if (!any_ || seq > top_) return true;
  const uint64_t back = top_ - seq;
  return back < 64 && !(window_ >> back & 1);
}

void RecordOpener::Mark(uint64_t seq) {
  if (!any_) {
    any_ = true;
    top_ = seq;
    window_ = 1;
  } else if (seq > top_) {
    const uint64_t shift = seq - top_;
    window_ = shift >= 64 ? 1 : window_ << shift | 1;
    top_ = seq;
  } else {
    window_ |= uint64_t{1} << (top_ - seq);
  }
}

void RecordOpener::OpenDatagram(const uint8_t* d, size_t size, std::vector<uint8_t>& plain, std::vector<size_t>& ends,
                                std::vector<uint8_t>& forOpenSsl) {
  ends.clear();
  forOpenSsl.clear();
  // The data of a datagram's records is shorter than the datagram: the buffer only grows.
  if (plain.size() < size) plain.resize(size);
  std::lock_guard lock(m_);
  size_t used = 0;
  for (size_t pos = 0; size - pos >= RecordHeader;) {
    const uint8_t* r = d + pos;
    const size_t length = Length(r);
    if (length > size - pos - RecordHeader) break;  // no whole record: the rest is dropped
    pos += RecordHeader + length;
    if (!Dtls12(r)) continue;
    if (r[0] != ApplicationData) {
      if (r[0] >= ChangeCipherSpec && r[0] <= Handshake && length <= SSL3_RT_MAX_ENCRYPTED_LENGTH)
        forOpenSsl.insert(forOpenSsl.end(), r, r + RecordHeader + length);
      continue;
    }
    if (Epoch(r) != epoch_ || length < ExplicitNonce + RecordTag) continue;
    const uint64_t seq = Sequence(r);
    if (!Fresh(seq)) continue;  // a replay, or older than the window: dropped
    const size_t n = length - ExplicitNonce - RecordTag;
    uint8_t* out = plain.data() + used;
    if (!aead_.Open(r, n, out)) continue;  // damaged or forged: dropped, as OpenSSL drops it
    Mark(seq);
    if (!ChecksumMatches(out, n)) continue;  // dropped, as usrsctp drops it
    used += n;
    ends.push_back(used);
  }
}

bool HoldApplicationData(const uint8_t* d, size_t size, uint16_t epoch, std::vector<uint8_t>& held, std::vector<uint8_t>& rest) {
  held.clear();
  rest.clear();
  bool any = false;
  size_t pos = 0;
  while (size - pos >= RecordHeader) {
    const uint8_t* r = d + pos;
    const size_t length = Length(r);
    if (length > size - pos - RecordHeader) break;
    auto& to = r[0] == ApplicationData && Dtls12(r) && Epoch(r) == epoch ? held : rest;
    any = any || &to == &held;
    to.insert(to.end(), r, r + RecordHeader + length);
    pos += RecordHeader + length;
  }
  if (!any) {
    held.clear();
    rest.clear();
    return false;
  }
  rest.insert(rest.end(), d + pos, d + size);
  return true;
}

}  // namespace Pylonar::Link::Rtc
