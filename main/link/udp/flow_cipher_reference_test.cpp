// Datagram sealing against the sealing it replaced, kept here as the reference: a context set
// up with the key and the nonce for every datagram. The bytes are the same whatever order the
// nonces come in: counting up (the context's own counter), jumping, carrying across bytes,
// wrapping, with another prefix, in one span or two; and for whole frames sealed in batches.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "main/link/udp/flow_cipher.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/watch_queue.h"
#include "testsupport/gcm_reference.h"

namespace Pylonar::Tests::Udp {
namespace {

using Bytes = std::vector<uint8_t>;

std::array<uint8_t, 32> Key() {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 * i + 7);
  return key;
}

struct Nonce {
  uint32_t prefix;
  uint64_t counter;
  void Put(uint8_t out[12]) const {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(prefix >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  }
};

// Ciphertext then tag.
Bytes Reference(const Nonce& nonce, const Bytes& aad, const Bytes& plain) {
  uint8_t iv[12];
  nonce.Put(iv);
  return GcmReference(Key().data(), iv, aad.data(), aad.size(), plain.data(), plain.size());
}

TEST(FlowCipherReference, EveryNonceOrderSealsTheOldBytes) {
  const std::vector<Nonce> nonces = {
      {0x02000000, 1},          {0x02000000, 2},          {0x02000000, 3},          {0x02000000, 0xFF},
      {0x02000000, 0x100},      {0x02000000, 0x101},      {0x02000000, 2},          {0x01000000, 3},
      {0x02000000, 4},          {0x02000000, 0xFFFFFFFF}, {0x02000000, 0x100000000}, {0x02000000, ~uint64_t{0}},
      {0x02000000, 0},          {0x02000000, 1},          {0x02000000, 1},          {0xFFFFFFFF, 9}};
  Link::FlowCipher cipher(Key());
  const Bytes aad = {0xD6, 4, 1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t i = 0; i < nonces.size(); ++i) {
    Bytes plain(i % 3 == 0 ? 0 : 1048 + i);
    for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<uint8_t>(k * 11 + i);
    const Bytes want = Reference(nonces[i], aad, plain);
    uint8_t iv[12];
    nonces[i].Put(iv);
    Bytes got(plain.size() + 16);
    // Whole, and in two pieces (a 24-byte head and the rest) on every other datagram.
    const size_t head = i % 2 == 0 || plain.size() < 24 ? 0 : 24;
    ASSERT_TRUE(cipher.BeginSealing().Seal(iv, aad.data(), aad.size(), plain.data(), head, plain.data() + head,
                                            plain.size() - head, got.data(), got.data() + plain.size()));
    ASSERT_EQ(got, want) << "datagram " << i << ", counter " << nonces[i].counter;
  }
}

// The datagram the old path sent for one plaintext: header, then the reference sealing.
Bytes OldDatagram(uint32_t prefix, uint8_t kind, uint64_t seq, const Bytes& plain) {
  Bytes d = {Link::Sealed::Magic, kind};
  for (int i = 7; i >= 0; --i) d.push_back(static_cast<uint8_t>(seq >> (8 * i)));
  const Bytes sealed = Reference({prefix, seq}, d, plain);
  d.insert(d.end(), sealed.begin(), sealed.end());
  return d;
}

// Frames sealed batch by batch are the datagrams the old path sealed one at a time from the
// buffer form of the frame sender, with the numbers each batch was given; a control datagram
// sealed between two frames (out of the counter's order) changes nothing for either.
TEST(FlowCipherReference, FramesSealedInBatchesAreTheOldDatagrams) {
  using Link::DatagramBatch;
  using Link::RawVideo;
  namespace Sealed = Link::Sealed;
  Link::FlowCipher cipher(Key());
  Link::DatagramBatch batch;
  // The second frame's first run carries into the sequence's fifth byte.
  uint64_t nextRun = (uint64_t{1} << 32) - DatagramBatch::Capacity - 8;
  std::vector<uint64_t> runs;
  auto take = [&] {
    runs.push_back(nextRun);
    const uint64_t first = nextRun;
    nextRun += DatagramBatch::Capacity;
    return first;
  };
  // One datagram, exactly two full batches (53 chunks and 11 parity), and many batches.
  for (size_t length : {size_t{1}, size_t{53 * 1024}, size_t{300000}}) {
    Bytes frame(length);
    for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 131 + length);
    std::vector<Bytes> plain;
    Bytes buffer(2048);
    const int64_t total = Link::WatchQueue::SendFrame(frame.data(), length, true, 5, 77, 123456, 20, buffer.data(),
                                                      buffer.size(),
                                                      [&](const uint8_t* d, size_t n) { plain.emplace_back(d, d + n); });
    std::vector<Bytes> sealed;
    std::vector<size_t> batchSizes;
    runs.clear();
    const int64_t got = RawVideo::SealFrame(cipher, Sealed::HostPrefix, take, batch, frame.data(), length, true, 5, 77,
                                            123456, 20, 0, [&](DatagramBatch& b) {
                                              batchSizes.push_back(b.Count());
                                              for (size_t i = 0; i < b.Count(); ++i)
                                                sealed.emplace_back(b.Datagram(i), b.Datagram(i) + b.Length(i));
                                            });
    EXPECT_EQ(got, total);
    EXPECT_TRUE(batch.Empty());
    ASSERT_EQ(sealed.size(), plain.size()) << length;
    ASSERT_EQ(runs.size(), batchSizes.size());
    for (size_t b = 0; b + 1 < batchSizes.size(); ++b) EXPECT_EQ(batchSizes[b], DatagramBatch::Capacity);
    for (size_t i = 0; i < sealed.size(); ++i) {
      const uint64_t seq = runs[i / DatagramBatch::Capacity] + i % DatagramBatch::Capacity;
      ASSERT_EQ(sealed[i], OldDatagram(Sealed::HostPrefix, Sealed::Data, seq, plain[i]))
          << length << " bytes, datagram " << i;
    }
    // An answer sealed between frames with the next free number.
    Bytes answer(Sealed::Overhead);
    RawVideo::Seal(cipher, Sealed::HostPrefix, Sealed::Answer, nextRun, nullptr, 0, answer.data(), answer.size());
    ASSERT_EQ(answer, OldDatagram(Sealed::HostPrefix, Sealed::Answer, nextRun, {}));
    ++nextRun;
  }
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
