// The data channel's own reader of DTLS 1.2 records, fed datagrams as the network brings them:
// the input's bytes as they are, then datagrams the input builds of records sealed under the
// connection's keys (some damaged, of another epoch, repeated or cut short) among handshake,
// alert and change-cipher records and records of other versions.
//
// From bytes as they are nothing opens (a tag is out of a fuzzer's reach). What goes on to
// OpenSSL is exactly the datagram's whole DTLS 1.2 handshake, alert and change-cipher records
// that OpenSSL reads, in order. A record sealed here for this epoch opens to its packet, byte for
// byte, when it is whole and newer than every record opened before; no record opens twice, nor
// damaged, nor of another epoch. The reader of the handshake's datagrams holds back only this
// epoch's whole application-data records and keeps every other byte.
#include <openssl/ssl3.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/link/rtc/records.h"
#include "main/link/rtc/sctp.h"

using namespace Pylonar;
using namespace Pylonar::Link::Rtc;

namespace {

constexpr uint16_t Epoch = 1;

const DirectionKeys& Keys() {
  static const DirectionKeys* keys = [] {
    auto* k = new DirectionKeys;
    k->Key.assign(16, 0x5A);
    for (int i = 0; i < 4; ++i) k->Salt[i] = static_cast<uint8_t>(i + 1);
    return k;
  }();
  return *keys;
}

size_t LengthOf(const uint8_t* r) { return static_cast<size_t>(r[11]) << 8 | r[12]; }

// The records OpenSSL is to be handed, read the way OpenSSL reads a datagram: whole records
// one after the other, up to the first that is not whole.
std::vector<uint8_t> ForOpenSsl(const std::vector<uint8_t>& d) {
  std::vector<uint8_t> out;
  for (size_t pos = 0; d.size() - pos >= RecordHeader;) {
    const uint8_t* r = d.data() + pos;
    const size_t length = LengthOf(r);
    if (length > d.size() - pos - RecordHeader) break;
    if (r[1] == 0xFE && r[2] == 0xFD && r[0] >= ChangeCipherSpec && r[0] <= Handshake && length <= SSL3_RT_MAX_ENCRYPTED_LENGTH)
      out.insert(out.end(), r, r + RecordHeader + length);
    pos += RecordHeader + length;
  }
  return out;
}

// The packets a datagram opened to.
std::vector<std::vector<uint8_t>> Opened(RecordOpener& opener, const std::vector<uint8_t>& d) {
  std::vector<uint8_t> plain, rest;
  std::vector<size_t> ends;
  opener.OpenDatagram(d.data(), d.size(), plain, ends, rest);
  FUZZ_CHECK(rest == ForOpenSsl(d));
  std::vector<std::vector<uint8_t>> out;
  size_t begin = 0;
  for (const size_t end : ends) {
    FUZZ_CHECK(end >= begin && end <= plain.size());
    out.emplace_back(plain.begin() + static_cast<std::ptrdiff_t>(begin), plain.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return out;
}

void CheckHeld(const std::vector<uint8_t>& d) {
  std::vector<uint8_t> held, rest;
  const bool any = HoldApplicationData(d.data(), d.size(), Epoch, held, rest);
  if (!any) {
    FUZZ_CHECK(held.empty() && rest.empty());
    return;
  }
  FUZZ_CHECK(!held.empty());
  FUZZ_CHECK(held.size() + rest.size() == d.size());
  for (size_t pos = 0; pos < held.size();) {
    FUZZ_CHECK(held.size() - pos >= RecordHeader);
    const uint8_t* r = held.data() + pos;
    FUZZ_CHECK(r[0] == ApplicationData && r[1] == 0xFE && r[2] == 0xFD && (r[3] << 8 | r[4]) == Epoch);
    FUZZ_CHECK(LengthOf(r) <= held.size() - pos - RecordHeader);
    pos += RecordHeader + LengthOf(r);
  }
}

// One record sealed here: its packet (which names its sequence number), and what it is to do.
struct Sent {
  uint64_t seq;
  size_t end;  // where the record ends in its datagram
  bool mustOpen;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader in{data, size};
  RecordOpener opener(Keys(), Epoch);
  FUZZ_CHECK(opener.Ok());

  const std::vector<uint8_t> raw = in.Bytes(in.U16() % 4096);
  FUZZ_CHECK(Opened(opener, raw).empty());
  CheckHeld(raw);

  std::map<uint64_t, std::vector<uint8_t>> sealed;  // every intact record of this epoch, by number
  std::vector<std::vector<uint8_t>> intact;         // their whole bytes, for repeats
  std::set<uint64_t> opened;
  uint64_t next = in.U16();
  std::vector<uint8_t> datagram;
  std::vector<Sent> sent;
  auto seal = [&](uint16_t epoch, uint64_t seq, size_t length, uint8_t type = ApplicationData) {
    // The packet names its number in the 8 bytes after SCTP's common header.
    std::vector<uint8_t> packet(20 + length);
    for (size_t i = 0; i < 8; ++i) packet[12 + i] = static_cast<uint8_t>(seq >> (8 * i));
    const std::vector<uint8_t> fill = in.Bytes(length);
    std::copy(fill.begin(), fill.end(), packet.begin() + 20);
    RecordSealer sealer(Keys(), epoch, seq);
    SealedBatch batch;
    sealer.Append(batch, packet.data(), packet.size(), type);
    sealer.Seal(batch);
    WriteChecksum(packet.data(), packet.size());  // as the peer reads it
    return std::pair{batch.Data, packet};
  };
  auto send = [&] {
    const auto got = Opened(opener, datagram);
    CheckHeld(datagram);
    for (const auto& packet : got) {
      FUZZ_CHECK(packet.size() >= 20);
      uint64_t seq = 0;
      for (size_t i = 0; i < 8; ++i) seq |= static_cast<uint64_t>(packet[12 + i]) << (8 * i);
      const auto it = sealed.find(seq);
      FUZZ_CHECK(it != sealed.end() && it->second == packet);  // only what was sealed for this epoch
      FUZZ_CHECK(opened.insert(seq).second);                    // and only once
    }
    for (const Sent& s : sent)
      if (s.mustOpen) FUZZ_CHECK(opened.count(s.seq));
    datagram.clear();
    sent.clear();
  };

  for (int steps = 0; !in.Empty() && steps < 256; ++steps) {
    const uint8_t op = in.Byte() % 7;
    const size_t length = in.Byte() % 97;
    if (op == 0 || op == 1 || op == 2) {
      // A record of this epoch, newer than every one before; whole, or damaged in what its tag
      // covers (its epoch and number, its nonce, data and tag: never its type, version or
      // length, which would change where the next record starts).
      const uint64_t seq = next++ & 0xFFFFFFFFFFFFull;
      auto [record, packet] = seal(Epoch, seq, length);
      const bool damaged = op == 2;
      if (damaged) {
        const size_t at = 3 + in.U16() % (record.size() - 3);
        record[at == 11 || at == 12 ? 13 : at] ^= static_cast<uint8_t>(1 + in.Byte() % 255);
      } else {
        sealed[seq] = packet;
        intact.push_back(record);
      }
      datagram.insert(datagram.end(), record.begin(), record.end());
      sent.push_back({seq, datagram.size(), !damaged && (opened.empty() || seq > *opened.rbegin())});
    } else if (op == 3) {
      // The same keys for another epoch: verifies, and is never this epoch's.
      const uint16_t other = in.Byte() & 1 ? Epoch + 1 : Epoch - 1;
      auto [record, packet] = seal(other, next++ & 0xFFFFFFFFFFFFull, length);
      datagram.insert(datagram.end(), record.begin(), record.end());
    } else if (op == 4) {
      // A repeat of a record sent before.
      if (!intact.empty()) {
        const auto& record = intact[in.U16() % intact.size()];
        datagram.insert(datagram.end(), record.begin(), record.end());
      }
    } else if (op == 5) {
      // A record of another kind or version, its body from the input.
      const uint8_t type = static_cast<uint8_t>(ChangeCipherSpec + in.Byte() % 5);
      const uint8_t minor = in.Byte() & 1 ? 0xFD : 0xFF;
      const std::vector<uint8_t> body = in.Bytes(length);
      const uint8_t header[RecordHeader] = {type, 0xFE, minor, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(body.size() >> 8),
                                            static_cast<uint8_t>(body.size())};
      datagram.insert(datagram.end(), header, header + RecordHeader);
      datagram.insert(datagram.end(), body.begin(), body.end());
    } else {
      // The datagram goes, cut short at its end when the input says so: the record cut is
      // dropped and uses nothing up; it may come whole later (a repeat).
      const size_t cut = length % 4 == 0 ? std::min<size_t>(datagram.size(), 1 + in.Byte() % 64) : 0;
      if (cut > 0) {
        datagram.resize(datagram.size() - cut);
        // The records cut no longer must open; the ones before them still do.
        for (Sent& s : sent)
          if (s.end > datagram.size()) s.mustOpen = false;
      }
      send();
    }
  }
  if (!datagram.empty()) send();
  return 0;
}
