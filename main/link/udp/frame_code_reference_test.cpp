// The parity through ISA-L against the table code it replaced, kept here as the reference:
// the same bytes for every (k, m) the path uses, k + m = 255 included, the frame sender's
// parity the same, and rebuilt chunks equal to the data for any loss the code can repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "main/link/udp/watch_queue.h"

namespace Pylonar::Tests {
namespace {

namespace Gf256 = Link::Gf256;
using Link::WatchQueue;

// The table code the path used before: parity chunk i = sum over d of Inverse((255 - i) ^ d)
// times data chunk d, chunks shorter than s counting as zero-filled.
std::vector<std::vector<uint8_t>> ReferenceEncode(const std::vector<std::vector<uint8_t>>& data, int m, size_t s) {
  std::vector<std::vector<uint8_t>> parity(static_cast<size_t>(m), std::vector<uint8_t>(s));
  for (int i = 0; i < m; ++i)
    for (size_t d = 0; d < data.size(); ++d) {
      const uint8_t c = Gf256::Inverse(static_cast<uint8_t>((255 - i) ^ static_cast<int>(d)));
      for (size_t t = 0; t < std::min(s, data[d].size()); ++t) parity[static_cast<size_t>(i)][t] ^= Gf256::Mul(c, data[d][t]);
    }
  return parity;
}

std::vector<std::vector<uint8_t>> Chunks(int k, size_t s, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<std::vector<uint8_t>> data(static_cast<size_t>(k));
  for (int d = 0; d < k; ++d) {
    // The last chunk of a frame is shorter.
    data[static_cast<size_t>(d)].resize(d + 1 == k && k > 1 ? s - 5 : s);
    for (auto& b : data[static_cast<size_t>(d)]) b = static_cast<uint8_t>(r());
  }
  return data;
}

std::set<int> ParityCountsOfThePath(int k) {
  std::set<int> ms = {1, 2, 3, 255 - k};
  for (int percent : {0, 5, 10, 20, 25, 30, 50, 75, 100, 150, 200})
    ms.insert(WatchQueue::ParityCount(k, percent));
  return ms;
}

TEST(FrameCodeReference, ParityIsTheSameBytesForEveryShapeThePathUses) {
  const size_t s = 37;
  for (int k = 1; k <= static_cast<int>(Link::FrameWire::MaxBlockChunks); ++k) {
    const auto data = Chunks(k, s, static_cast<uint32_t>(k));
    for (int m : ParityCountsOfThePath(k)) {
      if (m < 1 || k + m > 255) continue;
      ASSERT_EQ(WatchQueue::Encode(data, m, s), ReferenceEncode(data, m, s)) << k << "+" << m;
    }
  }
  // The widest blocks the field allows.
  for (int k : {128, 200, 254}) {
    const auto data = Chunks(k, s, static_cast<uint32_t>(k));
    ASSERT_EQ(WatchQueue::Encode(data, 255 - k, s), ReferenceEncode(data, 255 - k, s)) << k;
  }
}

// The frame sender's datagrams: the data chunks are the frame in order, and each block's
// parity is the table code's over those chunks, for one chunk, a short last chunk, a block
// edge, many blocks and a frame of the largest size a key frame reaches.
TEST(FrameCodeReference, TheSendersParityIsTheTableCodesOverItsChunks) {
  namespace Wire = Link::FrameWire;
  for (size_t length : {size_t{1}, size_t{37}, size_t{1025}, Wire::MaxChunk * Wire::MaxBlockChunks,
                        Wire::MaxChunk * Wire::MaxBlockChunks + 1, size_t{300001}, size_t{2} << 20}) {
    std::vector<uint8_t> frame(length);
    std::mt19937 r(static_cast<uint32_t>(length));
    for (auto& b : frame) b = static_cast<uint8_t>(r());
    for (int percent : {0, 20, 200}) {
      std::vector<std::vector<uint8_t>> datagrams;
      WatchQueue::SendFrame(frame.data(), length, true, 0, 1, 0, percent,
                            [&](const uint8_t* header, const uint8_t* chunk, size_t n) {
                              std::vector<uint8_t> d(header, header + Wire::HeaderSize);
                              d.insert(d.end(), chunk, chunk + n);
                              datagrams.push_back(std::move(d));
                            });
      std::vector<uint8_t> joined;
      for (size_t at = 0; at < datagrams.size();) {
        const int k = datagrams[at][21], m = datagrams[at][22];
        ASSERT_LE(at + static_cast<size_t>(k + m), datagrams.size()) << length;
        const size_t s = datagrams[at + static_cast<size_t>(k)].size() - Wire::HeaderSize;
        std::vector<std::vector<uint8_t>> data;
        for (int j = 0; j < k; ++j) {
          const auto& d = datagrams[at + static_cast<size_t>(j)];
          data.emplace_back(d.begin() + Wire::HeaderSize, d.end());
          joined.insert(joined.end(), d.begin() + Wire::HeaderSize, d.end());
        }
        const auto want = ReferenceEncode(data, m, s);
        for (int i = 0; i < m; ++i) {
          const auto& d = datagrams[at + static_cast<size_t>(k + i)];
          ASSERT_EQ(std::vector<uint8_t>(d.begin() + Wire::HeaderSize, d.end()), want[static_cast<size_t>(i)])
              << length << " bytes, " << percent << " %, block " << int{d[3]} << ", parity " << i;
        }
        at += static_cast<size_t>(k + m);
      }
      ASSERT_EQ(joined, frame) << length;
    }
  }
}

TEST(FrameCodeReference, RebuiltChunksAreTheData) {
  const size_t s = 64;
  std::mt19937 r(99);
  for (auto [k, m] : {std::pair{1, 2}, {20, 4}, {20, 20}, {96, 24}, {96, 159}, {50, 205}}) {
    const auto data = Chunks(k, s, static_cast<uint32_t>(k * 1000 + m));
    const auto parity = WatchQueue::Encode(data, m, s);
    for (int round = 0; round < 5; ++round) {
      std::vector<int> order(static_cast<size_t>(k + m));
      for (int i = 0; i < k + m; ++i) order[static_cast<size_t>(i)] = i;
      std::shuffle(order.begin(), order.end(), r);
      // Lose as many chunks as there is parity (data first in some rounds).
      std::vector<std::optional<std::vector<uint8_t>>> slots(static_cast<size_t>(k + m));
      for (int i = 0; i < k; ++i) slots[static_cast<size_t>(i)] = data[static_cast<size_t>(i)];
      for (int i = 0; i < m; ++i) slots[static_cast<size_t>(k + i)] = parity[static_cast<size_t>(i)];
      for (int lost = 0; lost < m; ++lost) slots[static_cast<size_t>(round == 0 ? lost % k : order[static_cast<size_t>(lost)])].reset();
      ASSERT_TRUE(WatchQueue::Decode(slots, k, s)) << k << "+" << m;
      for (int i = 0; i < k; ++i) {
        auto want = data[static_cast<size_t>(i)];
        want.resize(s);
        auto got = *slots[static_cast<size_t>(i)];
        got.resize(s);
        ASSERT_EQ(got, want) << k << "+" << m << " chunk " << i;
      }
    }
  }
}

}  // namespace
}  // namespace Pylonar::Tests
