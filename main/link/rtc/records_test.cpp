// Records sealed and opened outside OpenSSL against OpenSSL's own DTLS 1.2 on the other side:
// after a real handshake over memory, what the sealer makes must be read by OpenSSL, and what
// OpenSSL makes must open here; every check of a received record has a near miss beside it.
#include "main/link/rtc/records.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/ssl3.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/link/rtc/connection.h"
#include "main/link/rtc/dtls.h"
#include "main/link/rtc/sctp.h"

namespace Pylonar::Link::Rtc {
namespace {

// Two OpenSSL DTLS 1.2 ends over memory BIOs, handshaken with one cipher suite.
class DtlsPair {
 public:
  explicit DtlsPair(const char* suite) {
    for (auto* side : {&client_, &server_}) {
      EXPECT_TRUE(MakeCertificate(side->Owner));
      side->Ctx = SSL_CTX_new(DTLS_method());
      SSL_CTX_set_min_proto_version(side->Ctx, DTLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(side->Ctx, DTLS1_2_VERSION);
      SSL_CTX_use_certificate(side->Ctx, side->Owner.Cert);
      SSL_CTX_use_PrivateKey(side->Ctx, side->Owner.Key);
      SSL_CTX_set_verify(side->Ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
      SSL_CTX_set_cipher_list(side->Ctx, suite);
      side->Ssl = SSL_new(side->Ctx);
      side->In = BIO_new(BIO_s_mem());
      side->Out = BIO_new(BIO_s_mem());
      BIO_set_mem_eof_return(side->In, -1);
      SSL_set_bio(side->Ssl, side->In, side->Out);
      SSL_set_options(side->Ssl, SSL_OP_NO_QUERY_MTU);
      SSL_set_mtu(side->Ssl, 1100);
    }
    SSL_set_connect_state(client_.Ssl);
    SSL_set_accept_state(server_.Ssl);
    for (int round = 0; round < 20 && !(done(client_) && done(server_)); ++round) {
      SSL_do_handshake(client_.Ssl);
      Carry(client_, server_);
      SSL_do_handshake(server_.Ssl);
      Carry(server_, client_);
    }
  }
  ~DtlsPair() {
    for (auto* side : {&client_, &server_}) {
      SSL_free(side->Ssl);
      SSL_CTX_free(side->Ctx);
    }
  }
  bool Done() { return done(client_) && done(server_); }
  SSL* Client() { return client_.Ssl; }
  SSL* Server() { return server_.Ssl; }

  // What `from` wrote and has not been carried yet.
  std::vector<uint8_t> Written(bool client) {
    BIO* out = (client ? client_ : server_).Out;
    std::vector<uint8_t> bytes(static_cast<size_t>(BIO_ctrl_pending(out)));
    if (!bytes.empty()) BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  // Hands a datagram to one end and reads what it yields (empty when nothing).
  std::string Read(bool client, const std::vector<uint8_t>& datagram) {
    auto& side = client ? client_ : server_;
    BIO_write(side.In, datagram.data(), static_cast<int>(datagram.size()));
    char buf[4096];
    const int n = SSL_read(side.Ssl, buf, sizeof buf);
    ERR_clear_error();
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  struct Side {
    Peer Owner;  // holds the certificate and key
    SSL_CTX* Ctx = nullptr;
    SSL* Ssl = nullptr;
    BIO* In = nullptr;
    BIO* Out = nullptr;
  };
  static bool done(Side& s) { return SSL_is_init_finished(s.Ssl) == 1; }
  static void Carry(Side& from, Side& to) {
    char buf[16384];
    for (int n; (n = BIO_read(from.Out, buf, sizeof buf)) > 0;) BIO_write(to.In, buf, n);
  }
  Side client_, server_;
};

// The next sequence number of the records in `bytes`.
uint64_t NextSequence(const std::vector<uint8_t>& bytes) {
  uint64_t next = 0;
  for (size_t pos = 0; pos + 13 <= bytes.size();) {
    uint64_t seq = 0;
    for (size_t i = 5; i < 11; ++i) seq = seq << 8 | bytes[pos + i];
    next = std::max(next, seq + 1);
    pos += 13 + (size_t{bytes[pos + 11]} << 8 | bytes[pos + 12]);
  }
  return next;
}

// An SCTP packet of `size` bytes (common header and a pattern) with its checksum.
std::vector<uint8_t> Packet(size_t size, uint8_t fill) {
  std::vector<uint8_t> packet(size, fill);
  for (size_t i = 0; i < 12 && i < size; ++i) packet[i] = static_cast<uint8_t>(i);
  WriteChecksum(packet.data(), packet.size());
  return packet;
}

struct Suite {
  const char* Name;
  size_t KeyBytes;  // 0: left to OpenSSL
};

TEST(RtcRecords, SealedRecordsReadByOpenSslAndOpenSslRecordsOpenedHereForEachSuite) {
  for (const Suite suite : {Suite{"ECDHE-ECDSA-AES128-GCM-SHA256", 16}, Suite{"ECDHE-ECDSA-AES256-GCM-SHA384", 32},
                            Suite{"ECDHE-ECDSA-CHACHA20-POLY1305", 0}}) {
    SCOPED_TRACE(suite.Name);
    DtlsPair pair(suite.Name);
    ASSERT_TRUE(pair.Done());
    auto clientKeys = ExportRecordKeys(pair.Client(), true);
    auto serverKeys = ExportRecordKeys(pair.Server(), false);
    if (suite.KeyBytes == 0) {
      EXPECT_FALSE(clientKeys);
      EXPECT_FALSE(serverKeys);
      continue;
    }
    ASSERT_TRUE(clientKeys && serverKeys);
    EXPECT_EQ(clientKeys->Write.Key.size(), suite.KeyBytes);
    EXPECT_EQ(clientKeys->Write.Key, serverKeys->Read.Key);
    EXPECT_EQ(std::memcmp(clientKeys->Read.Salt, serverKeys->Write.Salt, 4), 0);

    // OpenSSL's own record first; the sealer goes on from its sequence number.
    ASSERT_EQ(SSL_write(pair.Client(), "openssl", 7), 7);
    std::vector<uint8_t> first = pair.Written(true);
    EXPECT_EQ(pair.Read(false, first), "openssl");
    RecordSealer sealer(clientKeys->Write, 1, NextSequence(first));
    ASSERT_TRUE(sealer.Ok());
    SealedBatch batch;
    const auto small = Packet(28, 0x11), full = Packet(1200, 0x22);
    sealer.Append(batch, small.data(), small.size());
    sealer.Append(batch, full.data(), full.size());
    EXPECT_EQ(batch.SealFrom, 0u);
    ASSERT_EQ(batch.Ends.size(), 2u);
    EXPECT_EQ(batch.Ends[1] - batch.Ends[0], 1200 + RecordOverhead);
    sealer.Seal(batch);
    // The checksum was written on the way out: the peer reads the packets as they were made.
    const std::vector<uint8_t> one(batch.Data.begin(), batch.Data.begin() + batch.Ends[0]);
    const std::vector<uint8_t> two(batch.Data.begin() + batch.Ends[0], batch.Data.end());
    EXPECT_EQ(pair.Read(false, one), std::string(small.begin(), small.end()));
    EXPECT_EQ(pair.Read(false, two), std::string(full.begin(), full.end()));
    // The same record again is a replay to OpenSSL too: the numbers went on, never back.
    EXPECT_EQ(pair.Read(false, one), "");

    // The other way: OpenSSL's records of one datagram open here, each packet apart.
    RecordOpener opener(clientKeys->Read, 1);
    const auto a = Packet(100, 0x33), b = Packet(900, 0x44);
    ASSERT_EQ(SSL_write(pair.Server(), a.data(), static_cast<int>(a.size())), static_cast<int>(a.size()));
    ASSERT_EQ(SSL_write(pair.Server(), b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
    const std::vector<uint8_t> datagram = pair.Written(false);
    std::vector<uint8_t> plain, rest;
    std::vector<size_t> ends;
    opener.OpenDatagram(datagram.data(), datagram.size(), plain, ends, rest);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + ends[0]), a);
    EXPECT_EQ(std::vector<uint8_t>(plain.begin() + ends[0], plain.begin() + ends[1]), b);
    // Both again: replays, dropped, and nothing of them is OpenSSL's.
    opener.OpenDatagram(datagram.data(), datagram.size(), plain, ends, rest);
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(rest.empty());
  }
}

// A received datagram's checks, each beside the near miss that passes.
TEST(RtcRecords, OpenerTakesOnlyWholeFreshVerifiedApplicationRecordsOfItsEpoch) {
  DtlsPair pair("ECDHE-ECDSA-AES128-GCM-SHA256");
  ASSERT_TRUE(pair.Done());
  auto keys = ExportRecordKeys(pair.Server(), false);
  ASSERT_TRUE(keys);
  const auto packet = Packet(200, 0x55);
  // Records sealed by the peer's side (as the client would) with chosen sequence numbers.
  auto record = [&](uint64_t seq, uint8_t type = ApplicationData) {
    RecordSealer sealer(keys->Read, 1, seq);
    SealedBatch batch;
    sealer.Append(batch, packet.data(), packet.size(), type);
    sealer.Seal(batch);
    return batch.Data;
  };
  // The packets a datagram opens to; `toOpenSsl` gets the bytes that go on to OpenSSL.
  auto opens = [&](RecordOpener& o, const std::vector<uint8_t>& d, std::vector<uint8_t>* toOpenSsl = nullptr) -> int {
    std::vector<uint8_t> plain, rest;
    std::vector<size_t> ends;
    o.OpenDatagram(d.data(), d.size(), plain, ends, rest);
    if (toOpenSsl) *toOpenSsl = rest;
    else EXPECT_TRUE(rest.empty());
    return static_cast<int>(ends.size());
  };
  {
    RecordOpener o(keys->Read, 1);
    EXPECT_EQ(opens(o, record(5)), 1);
    // Of another epoch, or cut short: dropped.
    auto epoch0 = record(7);
    epoch0[4] = 0;
    EXPECT_EQ(opens(o, epoch0), 0);
    auto cut = record(8);
    cut.pop_back();
    EXPECT_EQ(opens(o, cut), 0);
    EXPECT_EQ(opens(o, record(8)), 1);  // the cut one did not use its number up
    // A body one byte short of an explicit nonce and a tag is not an AES-GCM record; one of
    // exactly that size is (an empty one) and fails its tag here. Neither is OpenSSL's.
    for (size_t body : {ExplicitNonce + RecordTag - 1, ExplicitNonce + RecordTag}) {
      auto shortest = record(9);
      shortest.resize(RecordHeader + body);
      shortest[11] = 0;
      shortest[12] = static_cast<uint8_t>(body);
      EXPECT_EQ(opens(o, shortest), 0) << body;
    }
    // A flipped bit in the data, the tag or the header's sequence number: dropped.
    for (size_t at : {RecordHeader + ExplicitNonce + 10, record(10).size() - 1, size_t{10}}) {
      auto bad = record(10);
      bad[at] ^= 1;
      EXPECT_EQ(opens(o, bad), 0) << at;
    }
    EXPECT_EQ(opens(o, record(10)), 1);  // the bad ones did not use its number up
  }
  {
    // Sealed under the same keys for another epoch, a record verifies (the epoch is in what
    // the tag covers): only the epoch check drops it. Its near miss, the same number sealed
    // for this epoch, opens.
    RecordOpener o(keys->Read, 1);
    auto sealedFor = [&](uint16_t epoch, uint64_t seq) {
      RecordSealer sealer(keys->Read, epoch, seq);
      SealedBatch batch;
      sealer.Append(batch, packet.data(), packet.size());
      sealer.Seal(batch);
      return batch.Data;
    };
    EXPECT_EQ(opens(o, sealedFor(2, 30)), 0);
    EXPECT_EQ(opens(o, sealedFor(0, 31)), 0);
    EXPECT_EQ(opens(o, sealedFor(1, 30)), 1);
    EXPECT_EQ(opens(o, sealedFor(1, 31)), 1);
  }
  {
    // What a datagram holds beside application data: OpenSSL gets the handshake, alert and
    // change-cipher records of DTLS 1.2 alone, whole; the application data is opened here
    // whatever stands around it, so a record OpenSSL never saw cannot come back through it.
    RecordOpener o(keys->Read, 1);
    const auto app = record(20);
    const auto alert = record(21, Alert);
    const auto handshake = record(22, Handshake);
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
      std::vector<uint8_t> all;
      for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
      return all;
    };
    auto header = [](uint8_t type, uint8_t minor, uint16_t epoch, size_t length) {
      return std::vector<uint8_t>{type, 0xFE, minor, static_cast<uint8_t>(epoch >> 8), static_cast<uint8_t>(epoch), 0, 0, 0, 0,
                                  0, 1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    };
    std::vector<uint8_t> toOpenSsl;
    EXPECT_EQ(opens(o, join({alert, app, handshake}), &toOpenSsl), 1);
    EXPECT_EQ(toOpenSsl, join({alert, handshake}));
    // Around the record: what stands before and after it, whether it lies inside another
    // record, and what of it goes on to OpenSSL.
    struct Case {
      const char* Name;
      std::vector<uint8_t> Before, After;
      bool Inside;
      std::vector<uint8_t> ToOpenSsl;
    };
    const std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
    const size_t longest = SSL3_RT_MAX_ENCRYPTED_LENGTH;
    const auto alertHeader = header(Alert, 0xFD, 1, 2);
    const Case cases[] = {
        {"a trailing byte", {}, {0x17}, false, {}},
        {"a header without data in front", header(ApplicationData, 0xFD, 1, 0), {}, false, {}},
        {"an epoch-0 handshake record in front", join({header(Handshake, 0xFD, 0, 5), junk}), {}, false,
         join({header(Handshake, 0xFD, 0, 5), junk})},
        // OpenSSL skips the header of a record of another version and reads on inside it.
        {"a header of another version in front", header(Handshake, 0xFF, 1, 0), {}, false, {}},
        {"a header of another version over it", header(Handshake, 0xFF, 1, app.size()), {}, true, {}},
        {"a record longer than OpenSSL reads over it",
         join({header(Handshake, 0xFD, 1, longest + 1), std::vector<uint8_t>(longest + 1 - app.size())}), {}, true, {}},
        {"a header cut short after it", {}, std::vector<uint8_t>(alertHeader.begin(), alertHeader.end() - 1), false, {}},
        {"a record cut short after it", {}, join({alertHeader, {1}}), false, {}},
    };
    uint64_t seq = 30;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(opens(o, join({c.Before, app, c.After}), &toOpenSsl), 0) << "the record was opened once already";
      EXPECT_EQ(toOpenSsl, c.ToOpenSsl);
      // The near miss: a fresh record in the same place opens, unless it lies inside another.
      EXPECT_EQ(opens(o, join({c.Before, record(seq++), c.After}), &toOpenSsl), c.Inside ? 0 : 1);
    }
    // A record of exactly the length OpenSSL reads goes to it.
    const auto full = join({header(Handshake, 0xFD, 1, longest), std::vector<uint8_t>(longest)});
    EXPECT_EQ(opens(o, full, &toOpenSsl), 0);
    EXPECT_EQ(toOpenSsl, full);
  }
  {
    // The handshake's datagram: application data of the epoch is held back from OpenSSL,
    // everything else stays for it as it came.
    const auto app = record(40);
    const auto finished = record(41, Handshake);
    std::vector<uint8_t> all = finished, held, rest;
    all.insert(all.end(), app.begin(), app.end());
    all.push_back(0x17);
    ASSERT_TRUE(HoldApplicationData(all.data(), all.size(), 1, held, rest));
    EXPECT_EQ(held, app);
    auto expected = finished;
    expected.push_back(0x17);
    EXPECT_EQ(rest, expected);
    // Near misses: the same record of epoch 2, or of another version, is not held.
    for (size_t at : {size_t{4}, size_t{2}}) {
      auto other = all;
      other[finished.size() + at] ^= 3;
      EXPECT_FALSE(HoldApplicationData(other.data(), other.size(), 1, held, rest)) << at;
      EXPECT_TRUE(held.empty() && rest.empty());
    }
  }
  {
    // The replay window: 64 numbers back from the highest are remembered.
    RecordOpener o(keys->Read, 1);
    EXPECT_EQ(opens(o, record(100)), 1);
    EXPECT_EQ(opens(o, record(100)), 0);
    EXPECT_EQ(opens(o, record(37)), 1);   // 63 back: still in the window
    EXPECT_EQ(opens(o, record(37)), 0);
    EXPECT_EQ(opens(o, record(36)), 0);   // 64 back: too old
    EXPECT_EQ(opens(o, record(300)), 1);  // a jump forward
    EXPECT_EQ(opens(o, record(100)), 0);
    EXPECT_EQ(opens(o, record(299)), 1);
  }
  {
    // A packet whose SCTP checksum does not match is dropped here, as usrsctp drops it.
    // (Sealed straight through the cipher, which leaves the checksum as it is.)
    RecordOpener o(keys->Read, 1);
    for (bool damage : {true, false}) {
      RecordSealer sealer(keys->Read, 1, damage ? 1 : 2);
      SealedBatch batch;
      auto body = packet;
      if (damage) body[50] ^= 1;
      sealer.Append(batch, body.data(), body.size());
      RecordAead aead(keys->Read);
      ASSERT_TRUE(aead.Seal(batch.Data.data(), body.size()));
      EXPECT_EQ(opens(o, batch.Data), damage ? 0 : 1);
    }
  }
}

// An SCTP packet of one chunk of `type` with `body` bytes after the chunk header, its
// checksum written; `chunkLength` overrides the length the chunk header gives.
std::vector<uint8_t> ChunkPacket(uint8_t type, size_t body, int chunkLength = -1) {
  std::vector<uint8_t> packet(12 + 4 + body, 0x5A);
  for (size_t i = 0; i < 12; ++i) packet[i] = static_cast<uint8_t>(i);
  const size_t length = chunkLength < 0 ? 4 + body : static_cast<size_t>(chunkLength);
  packet[12] = type;
  packet[13] = 0;
  packet[14] = static_cast<uint8_t>(length >> 8);
  packet[15] = static_cast<uint8_t>(length);
  WriteChecksum(packet.data(), packet.size());
  return packet;
}

// Packets without user data (acknowledgements above all) share datagrams up to the limit, one
// record each, and open at the peer as the packets they were; a packet with user data, or one
// that is no well-formed packet, stays a datagram of its own, and nothing joins a datagram that
// was sealed already.
TEST(RtcRecords, PacketsWithoutUserDataShareADatagramAndOpenAsPacketsOfTheirOwn) {
  DtlsPair pair("ECDHE-ECDSA-AES128-GCM-SHA256");
  ASSERT_TRUE(pair.Done());
  auto keys = ExportRecordKeys(pair.Server(), false);
  ASSERT_TRUE(keys);
  RecordSealer sealer(keys->Read, 1, 3);
  RecordOpener opener(keys->Read, 1);
  const auto sack = ChunkPacket(3, 12);                  // 28 bytes, 65 as a record
  const auto forward = ChunkPacket(192, 4);              // a forward-TSN
  const auto data = ChunkPacket(0, 12 + 100);            // DATA
  const auto idata = ChunkPacket(64, 16 + 100);          // I-DATA
  const auto overlong = ChunkPacket(3, 12, 4 + 12 + 4);  // a chunk past the packet's end
  std::vector<std::vector<uint8_t>> sent;
  SealedBatch batch;
  auto append = [&](const std::vector<uint8_t>& packet, int times = 1) {
    for (int i = 0; i < times; ++i) {
      sealer.Append(batch, packet.data(), packet.size());
      sent.push_back(packet);
    }
  };
  append(sack, 30);  // 18 records fill a datagram (18 x 65 = 1170): 18 + 12
  append(forward);   // joins the 12
  append(data);      // alone
  append(sack, 2);   // a new datagram after the data
  append(idata);     // alone
  append(overlong);  // alone
  append(sack);      // not joined to the malformed one
  sealer.Seal(batch);
  batch.SealFrom = static_cast<size_t>(-1);  // as the sender marks a batch it sealed
  append(sack);                              // after the seal: a datagram of its own
  sealer.Seal(batch);
  // The records each datagram holds.
  const std::vector<size_t> records = {18, 13, 1, 2, 1, 1, 1, 1};
  ASSERT_EQ(batch.Ends.size(), records.size());
  size_t begin = 0, next = 0;
  for (size_t i = 0; i < batch.Ends.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i));
    EXPECT_LE(batch.Ends[i] - begin, DatagramLimit);
    std::vector<uint8_t> plain, rest;
    std::vector<size_t> ends;
    opener.OpenDatagram(batch.Data.data() + begin, batch.Ends[i] - begin, plain, ends, rest);
    EXPECT_TRUE(rest.empty());
    ASSERT_EQ(ends.size(), records[i]);
    size_t from = 0;
    for (size_t end : ends) {
      ASSERT_LT(next, sent.size());
      const std::vector<uint8_t> got(plain.begin() + static_cast<std::ptrdiff_t>(from),
                                     plain.begin() + static_cast<std::ptrdiff_t>(end));
      EXPECT_EQ(got, sent[next]) << "record " << next;
      from = end;
      ++next;
    }
    begin = batch.Ends[i];
  }
  EXPECT_EQ(next, sent.size());
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
