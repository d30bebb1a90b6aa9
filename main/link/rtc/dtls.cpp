#include "main/link/rtc/dtls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "main/link/rtc/channels.h"
#include "main/link/rtc/ice.h"
#include "main/link/rtc/sctp.h"
#include "platform/text.h"

namespace Pylonar::Link::Rtc {
namespace {

// Room for the plaintext of the largest datagram.
constexpr size_t PlainBuffer = 65536;
// The most data one record carries.
constexpr size_t MaxRecordData = 16384;

bool FingerprintMatches(Peer& p) {
  X509* peerCert = SSL_get1_peer_certificate(p.Ssl);
  if (!peerCert) return false;
  std::string alg = p.Remote.FingerprintAlgorithm;
  const EVP_MD* md = alg == "sha-256" ? EVP_sha256() : alg == "sha-384" ? EVP_sha384() : alg == "sha-512" ? EVP_sha512() : nullptr;
  bool ok = false;
  if (md) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(peerCert, md, buf, &n);
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
      if (i) text += ':';
      text += Sys::Hex(&buf[i], 1, true);
    }
    ok = CRYPTO_memcmp(text.data(), p.Remote.Fingerprint.data(), std::min(text.size(), p.Remote.Fingerprint.size())) == 0 &&
         text.size() == p.Remote.Fingerprint.size();
  }
  X509_free(peerCert);
  return ok;
}

}  // namespace

namespace {

// The peer whose sealed datagrams this thread holds back (a SendBatch is alive), if any.
thread_local Peer* tBatching = nullptr;
constexpr size_t BatchDatagrams = 64;

// The write side of the connection's DTLS: records go straight into the sender's current
// batch (a buffer reused from batch to batch), as a memory BIO would hold them.
int OutWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  auto* p = static_cast<Peer*>(BIO_get_data(bio));
  auto& out = p->Sender.Current().Data;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
  *written = size;
  return 1;
}

long OutCtrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;  // no pending bytes, no datagram facilities: what a memory BIO answers
  }
}

// The read side: OpenSSL reads the datagram being handled where it lies (InData), once.
int InRead(BIO* bio, char* data, size_t size, size_t* read) {
  auto* p = static_cast<Peer*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (p->InSize == 0) {
    BIO_set_retry_read(bio);  // nothing more until the next datagram
    *read = 0;
    return 0;
  }
  const size_t n = std::min(size, p->InSize);
  std::memcpy(data, p->InData, n);
  p->InData += n;
  p->InSize -= n;
  *read = n;
  return 1;
}

long InCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_PENDING:
      return static_cast<long>(static_cast<Peer*>(BIO_get_data(bio))->InSize);
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

int OutCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Notes the highest sequence number of the newest epoch in the records OpenSSL wrote.
void NoteSequence(Peer& p, const uint8_t* all, size_t from, size_t total) {
  for (size_t pos = from; pos + 13 <= total;) {
    const uint8_t* r = all + pos;
    const auto epoch = static_cast<uint16_t>(r[3] << 8 | r[4]);
    uint64_t seq = 0;
    for (int i = 5; i < 11; ++i) seq = seq << 8 | r[i];
    if (epoch > p.WriteEpoch || (epoch == p.WriteEpoch && seq + 1 > p.WriteNext)) {
      p.WriteEpoch = epoch;
      p.WriteNext = seq + 1;
    }
    pos += 13 + (static_cast<size_t>(r[11]) << 8 | r[12]);
  }
}

// Splits what OpenSSL wrote since the last mark into datagrams. Once records are sealed
// outside OpenSSL it has no sequence numbers of its own any more: what it writes then (no more
// than an answer to a renegotiation, which is refused) is dropped, never sent.
void MarkSealed(Peer& p) {
  SealedBatch& b = p.Sender.Current();
  if (b.Data.size() <= p.SealedMarked) return;
  if (p.Sealer) {
    b.Data.resize(p.SealedMarked);
    if (!p.ToldDropped) Log("a record DTLS wrote after the handshake was dropped");
    p.ToldDropped = true;
    return;
  }
  NoteSequence(p, b.Data.data(), p.SealedMarked, b.Data.size());
  SplitRecords(b.Data.data(), p.SealedMarked, b.Data.size(), b.Ends);
  p.SealedMarked = b.Data.size();
}

// From the end of the handshake, the peer's application data is opened outside OpenSSL.
// What of it was held back from the handshake's datagram is opened first, into Plain, so
// that it is in the window before the reading thread gets the opener (dtlsM held).
void StartOpening(Peer& p, const std::vector<uint8_t>* held) {
  std::optional<RecordKeys> keys = ExportRecordKeys(p.Ssl, p.DtlsClient);
  if (!keys) return;  // another suite: OpenSSL keeps every record
  // The first handshake's keys are epoch 1's (no renegotiation). The sealer's numbers go on
  // from OpenSSL's once sealing starts.
  auto opener = std::make_unique<RecordOpener>(keys->Read, 1);
  auto sealer = std::make_unique<RecordSealer>(keys->Write, 1);
  keys.reset();  // our copy wiped: the keys live on in these ciphers and in OpenSSL's own
  if (!opener->Ok()) return;
  if (sealer->Ok()) p.WaitingSealer = std::move(sealer);
  if (held && !held->empty()) {
    std::vector<uint8_t> none;
    opener->OpenDatagram(held->data(), held->size(), p.Plain, p.PlainEnds, none);
  }
  p.OpenerOwned = std::move(opener);
  p.PlainInput.store(true, std::memory_order_release);
  p.Opener.store(p.OpenerOwned.get(), std::memory_order_release);
}

// Once the peer's first application data came, records are sealed outside OpenSSL, going on
// from its sequence numbers (dtlsM held).
void StartSealing(Peer& p) {
  if (p.Sealer || !p.WaitingSealer || !p.DtlsDone || p.DtlsFailed) return;
  MarkSealed(p);  // what OpenSSL wrote so far leaves as it is, and its numbers are known
  if (p.WriteEpoch != 1) return;
  p.WaitingSealer->StartAt(p.WriteNext);
  p.Sealer = std::move(p.WaitingSealer);
  p.Sender.SetSealer(p.Sealer.get());
  p.SealingOwned.store(true, std::memory_order_release);
}

// Lets OpenSSL read what InData holds, the SCTP packets of its application data appended to
// Plain. Once records are opened outside it, OpenSSL is given no application data of the
// epoch: what it would still hand out (records it held back during the handshake) is dropped
// unread by SCTP, as the window never saw it.
void ReadOpenSsl(Peer& p, bool& peerClosed) {
  const bool keep = p.OpenerOwned == nullptr;
  if (!keep && p.InSize == 0 && !SSL_has_pending(p.Ssl)) return;
  uint8_t dropped[4096];
  size_t used = p.PlainEnds.empty() ? 0 : p.PlainEnds.back();
  for (;;) {
    uint8_t* into = keep ? p.Plain.data() + used : dropped;
    const size_t room = keep ? p.Plain.size() - used : sizeof dropped;
    int n = SSL_read(p.Ssl, into, static_cast<int>(room));
    if (n > 0) {
      if (keep) {
        used += static_cast<size_t>(n);
        p.PlainEnds.push_back(used);
      }
      // The datagram's last record: no read that can only fail (and fill the error queue).
      if (p.InSize == 0 && !SSL_has_pending(p.Ssl)) break;
      continue;
    }
    if (SSL_get_error(p.Ssl, n) == SSL_ERROR_ZERO_RETURN) peerClosed = true;
    ERR_clear_error();
    break;
  }
}

void FlushSealed(Peer& p) {
  SealedBatch& b = p.Sender.Current();
  p.SealedMarked = 0;
  if (b.Ends.empty()) {
    b.Data.clear();
    return;
  }
  if (TakeDirect(p, b)) {
    p.Sender.Send();
    return;
  }
  p.Sender.SealNow(b);
  SendDatagrams(p, b.Data.data(), b.Ends.data(), b.Ends.size());
  b.Clear();
}

}  // namespace

void SplitRecords(const uint8_t* all, size_t from, size_t total, std::vector<size_t>& ends) {
  if (from >= total) return;
  size_t start = from;  // of the datagram being filled
  for (size_t pos = from; pos < total;) {
    size_t len = total - pos;
    if (len >= 13) len = std::min(len, 13 + (static_cast<size_t>(all[pos + 11]) << 8 | all[pos + 12]));
    if (pos > start && pos + len - start > DatagramLimit) {
      ends.push_back(pos);
      start = pos;
    }
    pos += len;
  }
  ends.push_back(total);
}

void SendSealed(Peer& p) {
  if (!p.Wbio) return;
  MarkSealed(p);
  if (tBatching != &p || p.Sender.Current().Ends.size() >= BatchDatagrams) FlushSealed(p);
}

SendBatch::SendBatch(Peer& p) : p_(p), outer_(tBatching) {
  if (!outer_) tBatching = &p;
}

SendBatch::~SendBatch() {
  if (outer_) return;
  std::lock_guard lock(p_.dtlsM);
  tBatching = nullptr;
  if (p_.Wbio) FlushSealed(p_);
}

bool MakeCertificate(Peer& p) {
  // EVP_EC_gen casts its argument to char*; the call it stands for takes the name as is.
  p.Key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!p.Key) return false;
  p.Cert = X509_new();
  if (!p.Cert) return false;
  X509_set_version(p.Cert, 2);
  uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
  X509_set_serialNumber(p.Cert, sn);
  ASN1_INTEGER_free(sn);
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(p.Cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(p.Cert), 30L * 86400);
  X509_set_pubkey(p.Cert, p.Key);
  X509_NAME* name = X509_get_subject_name(p.Cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pylonar"), -1, -1, 0);
  X509_set_issuer_name(p.Cert, name);
  if (X509_sign(p.Cert, p.Key, EVP_sha256()) <= 0) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  X509_digest(p.Cert, EVP_sha256(), md, &mdLen);
  for (unsigned int i = 0; i < mdLen; ++i) {
    if (i) p.Fingerprint += ':';
    p.Fingerprint += Sys::Hex(&md[i], 1, true);
  }
  return true;
}

bool MakeSsl(Peer& p) {
  p.Ctx = SSL_CTX_new(DTLS_method());
  if (!p.Ctx) return false;
  SSL_CTX_set_min_proto_version(p.Ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(p.Ctx, DTLS1_2_VERSION);
  SSL_CTX_use_certificate(p.Ctx, p.Cert);
  SSL_CTX_use_PrivateKey(p.Ctx, p.Key);
  // The peer's certificate is self-signed: it is accepted here and checked against the
  // fingerprint of its description once the handshake is done.
  SSL_CTX_set_verify(p.Ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
  SSL_CTX_set_cipher_list(p.Ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256");
  p.Ssl = SSL_new(p.Ctx);
  if (!p.Ssl) return false;
  p.OutMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc datagrams");
  if (!p.OutMethod || !BIO_meth_set_write_ex(p.OutMethod, OutWrite) || !BIO_meth_set_ctrl(p.OutMethod, OutCtrl) ||
      !BIO_meth_set_create(p.OutMethod, OutCreate))
    return false;
  p.InMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc datagram in");
  if (!p.InMethod || !BIO_meth_set_read_ex(p.InMethod, InRead) || !BIO_meth_set_ctrl(p.InMethod, InCtrl) ||
      !BIO_meth_set_create(p.InMethod, OutCreate))
    return false;
  p.Rbio = BIO_new(p.InMethod);
  p.Wbio = BIO_new(p.OutMethod);
  if (!p.Rbio || !p.Wbio) {
    BIO_free(p.Rbio);
    BIO_free(p.Wbio);
    p.Rbio = p.Wbio = nullptr;
    return false;
  }
  BIO_set_data(p.Wbio, &p);
  BIO_set_data(p.Rbio, &p);
  SSL_set_bio(p.Ssl, p.Rbio, p.Wbio);
  // No renegotiation: records past the handshake are sealed with its keys outside OpenSSL.
  SSL_set_options(p.Ssl, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION);
  SSL_set_mtu(p.Ssl, 1100);
  return true;
}

void SetDtlsRole(Peer& p) {
  std::lock_guard dl(p.dtlsM);
  if (p.DtlsClient) SSL_set_connect_state(p.Ssl);
  else SSL_set_accept_state(p.Ssl);
}

void HandleDatagram(Peer& p, const uint8_t* d, size_t size) {
  if (size == 0 || d[0] < 20 || d[0] > 63) return;
  bool justDone = false;
  bool failed = false;
  bool peerClosed = false;
  if (!p.RemoteReady.load(std::memory_order_acquire)) {
    std::lock_guard lock(p.m);
    if (!p.RemoteSet) {
      // The other side may start its handshake as soon as its checks succeed, before its
      // description reached us: keep the first datagrams until we know our role.
      std::lock_guard dl(p.dtlsM);
      if (p.Early.size() < 16) p.Early.emplace_back(d, d + size);
      return;
    }
  }
  {
    std::lock_guard lock(p.dtlsM);
    if (!p.Ssl || p.DtlsFailed) return;
    p.PlainEnds.clear();
    // The records of one datagram decrypt to no more than its size: one buffer, grown once,
    // holds them all.
    if (p.Plain.size() < std::max<size_t>(size, PlainBuffer)) p.Plain.resize(std::max<size_t>(size, PlainBuffer));
    // OpenSSL never reads an application-data record of the epoch that the opener may also
    // see: once it exists, the datagram is taken apart by it; during the handshake, such
    // records are held back until it is made.
    const uint8_t* in = d;
    size_t inSize = size;
    bool holding = false;
    if (p.OpenerOwned) {
      p.OpenerOwned->OpenDatagram(d, size, p.Plain, p.PlainEnds, p.ForOpenSsl);
      in = p.ForOpenSsl.data();
      inSize = p.ForOpenSsl.size();
    } else if (!p.DtlsDone && HoldApplicationData(d, size, 1, p.Held, p.ForOpenSsl)) {
      in = p.ForOpenSsl.data();
      inSize = p.ForOpenSsl.size();
      holding = true;
    }
    p.InData = in;
    p.InSize = inSize;
    if (!p.DtlsDone) {
      p.DtlsStarted = true;
      int r = SSL_do_handshake(p.Ssl);
      if (r == 1) {
        if (FingerprintMatches(p)) {
          p.DtlsDone = justDone = true;
        } else {
          p.DtlsFailed = failed = true;
        }
      } else {
        int e = SSL_get_error(p.Ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          p.DtlsFailed = failed = true;
          ERR_clear_error();
        }
      }
    }
    if (p.DtlsDone) {
      if (justDone) StartOpening(p, holding ? &p.Held : nullptr);
      ReadOpenSsl(p, peerClosed);
      // Held back for an opener that another suite never made: OpenSSL's after all.
      if (holding && !p.OpenerOwned) {
        p.InData = p.Held.data();
        p.InSize = p.Held.size();
        ReadOpenSsl(p, peerClosed);
      }
    }
    // (Application data held back from a handshake that is not done yet is dropped, as
    // OpenSSL drops it before it has the keys; SCTP sends it again.)
    // OpenSSL takes a datagram whole; nothing of it is left for a later read.
    p.InData = nullptr;
    p.InSize = 0;
    SendSealed(p);
    if (!p.PlainEnds.empty()) StartSealing(p);
  }
  if (failed) {
    FailConnection(p, "the DTLS handshake failed or the certificate does not match the description");
    return;
  }
  if (justDone) StartSctp(p);
  auto seen = p.PacketSeen.load(std::memory_order_relaxed);
  size_t begin = 0;
  for (size_t end : p.PlainEnds) {
    if (seen) seen(p.Id, p.Plain.data() + begin, end - begin);
    SctpInput(p, p.Plain.data() + begin, end - begin);
    begin = end;
  }
  if (peerClosed) CloseAllChannels(p);
}

void HandlePacket(Peer& p, const uint8_t* packet, size_t size) {
  if (!p.PlainInput.load(std::memory_order_acquire)) return;
  if (!p.SealingOwned.load(std::memory_order_acquire)) {
    std::lock_guard lock(p.dtlsM);
    StartSealing(p);
  }
  if (auto seen = p.PacketSeen.load(std::memory_order_relaxed)) seen(p.Id, packet, size);
  SctpInputChecked(p, packet, size);
}

void HandleDatagrams(Peer& p, const DatagramRun& run) {
  SendBatch batch(p);
  size_t begin = 0;
  for (size_t i = 0; i < run.Ends.size(); ++i) {
    const size_t end = run.Ends[i];
    if (run.KindOf(i) == DatagramRun::Packet) HandlePacket(p, run.Data.data() + begin, end - begin);
    else HandleDatagram(p, run.Data.data() + begin, end - begin);
    begin = end;
  }
}

bool OpenReceived(Peer& p, const uint8_t* d, size_t size, bool& turn) {
  RecordOpener* opener = p.Opener.load(std::memory_order_acquire);
  if (!opener) return false;
  opener->OpenDatagram(d, size, p.ReaderPlain, p.ReaderEnds, p.ReaderRest);
  turn = false;
  if (!p.ReaderEnds.empty())
    turn = p.Incoming.Push(p.ReaderPlain.data(), p.ReaderEnds.data(), p.ReaderEnds.size(), DatagramRun::Packet);
  // The handshake, alert and change-cipher records, and only those, go on to OpenSSL.
  if (!p.ReaderRest.empty()) turn = p.Incoming.Push(p.ReaderRest.data(), p.ReaderRest.size()) || turn;
  return true;
}

void StartDtlsClient(Peer& p) {
  {
    std::lock_guard lock(p.dtlsM);
    if (!p.Ssl || !p.DtlsClient || p.DtlsStarted) return;
    p.DtlsStarted = true;
    SSL_do_handshake(p.Ssl);
    SendSealed(p);
  }
}

void DtlsTimeout(Peer& p) {
  {
    std::lock_guard lock(p.dtlsM);
    if (p.Ssl && p.DtlsStarted && !p.DtlsDone && !p.DtlsFailed) {
      DTLSv1_handle_timeout(p.Ssl);
      SendSealed(p);
    }
  }
}

bool SealAndSend(Peer& p, uint8_t* packet, size_t length) {
  {
    std::lock_guard lock(p.dtlsM);
    if (!p.Ssl || !p.DtlsDone || p.DtlsFailed) return false;
    if (p.Sealer) {
      // The checksum and the sealing are done on the way out.
      if (length > MaxRecordData) return false;
      p.Sealer->Append(p.Sender.Current(), packet, length);
      p.SealedMarked = p.Sender.Current().Data.size();
    } else {
      WriteChecksum(packet, length);
      if (SSL_write(p.Ssl, packet, static_cast<int>(length)) <= 0) return false;
    }
    SendSealed(p);
  }
  return true;
}

void ShutDownDtls(Peer& p) {
  {
    std::lock_guard lock(p.dtlsM);
    p.PlainInput.store(false, std::memory_order_release);
    if (p.Ssl && p.DtlsDone && !p.DtlsFailed) {
      if (p.Sealer) {
        // The close alert (warning, close_notify) in the epoch's next record.
        const uint8_t alert[2] = {1, 0};
        p.Sealer->Append(p.Sender.Current(), alert, sizeof alert, 21);
        p.SealedMarked = p.Sender.Current().Data.size();
      } else {
        SSL_shutdown(p.Ssl);
      }
      SendSealed(p);
    }
    p.DtlsFailed = true;
  }
}

}  // namespace Pylonar::Link::Rtc
