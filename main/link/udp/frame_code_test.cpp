// The frame code: parity counts, chunking of frames into datagrams, and the erasure code
// rebuilding any k of the k + m chunks of a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "main/link/udp/watch_queue.h"

namespace Pylonar::Tests {
namespace {

using Link::WatchQueue;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r());
  return v;
}

struct Sent {
  std::vector<std::vector<uint8_t>> datagrams;
};

Sent Send(const std::vector<uint8_t>& frame, int percent, bool key = true, uint32_t id = 7) {
  Sent s;
  std::vector<uint8_t> buf(24 + 1024);
  const int64_t total = WatchQueue::SendFrame(frame.data(), frame.size(), key, 3, id, 0x0102030405060708ULL, percent,
                                              buf.data(), buf.size(),
                                              [&](const uint8_t* d, size_t n) { s.datagrams.emplace_back(d, d + n); });
  int64_t sum = 0;
  for (auto& d : s.datagrams) sum += static_cast<int64_t>(d.size());
  EXPECT_EQ(total, sum);
  return s;
}

TEST(FrameCode, ParityCount) {
  struct Case {
    int k, percent, m;
  };
  for (const auto& c : {Case{1, 10, 2}, Case{10, 25, 3}, Case{96, 50, 48}, Case{250, 10, 5}, Case{254, 100, 1}})
    EXPECT_EQ(WatchQueue::ParityCount(c.k, c.percent), c.m) << c.k << " " << c.percent;
}

TEST(FrameCode, ChunkingOfFrames) {
  struct Case {
    size_t length;
    size_t dataChunks;
    size_t chunkSize;
    size_t lastChunk;
    int blocks;
  };
  for (const auto& c : {Case{1024, 1, 1024, 1024, 1}, Case{1025, 2, 513, 512, 1}, Case{98305, 97, 1014, 961, 2}}) {
    auto frame = RandomBytes(c.length, 1);
    auto s = Send(frame, 0);
    std::vector<size_t> dataLens;
    std::set<int> blocks;
    for (const auto& d : s.datagrams) {
      ASSERT_EQ(d[0], 0xD5);
      const int k = d[21], index = d[23];
      blocks.insert(d[3]);
      EXPECT_EQ(d[20], c.blocks);
      if (index < k) dataLens.push_back(d.size() - 24);
      else EXPECT_EQ(d.size() - 24, c.chunkSize) << "parity chunks are full size";
      EXPECT_LE(d.size(), 1048u);
    }
    ASSERT_EQ(dataLens.size(), c.dataChunks) << c.length;
    EXPECT_EQ(dataLens.front(), c.chunkSize);
    EXPECT_EQ(dataLens.back(), c.lastChunk);
    EXPECT_EQ(static_cast<int>(blocks.size()), c.blocks);
  }
  // Blocks of the 97-chunk frame: 96 and 1 data chunks.
  auto s = Send(RandomBytes(98305, 2), 0);
  EXPECT_EQ(s.datagrams.front()[21], 96);
  EXPECT_EQ(s.datagrams.back()[21], 1);
  EXPECT_EQ(s.datagrams.back()[3], 1);
}

// The header and chunk handed over apart are the datagrams the buffer form puts together.
TEST(FrameCode, BothSendFormsGiveTheSameDatagrams) {
  for (size_t length : {size_t{1}, size_t{1025}, size_t{98305}, size_t{2} << 20}) {
    const auto frame = RandomBytes(length, static_cast<uint32_t>(length));
    const auto whole = Send(frame, 20, false, 11);
    std::vector<std::vector<uint8_t>> parts;
    const int64_t total = WatchQueue::SendFrame(frame.data(), frame.size(), false, 3, 11, 0x0102030405060708ULL, 20,
                                                [&](const uint8_t* h, const uint8_t* d, size_t n) {
                                                  std::vector<uint8_t> g(h, h + Link::FrameWire::HeaderSize);
                                                  g.insert(g.end(), d, d + n);
                                                  parts.push_back(std::move(g));
                                                });
    ASSERT_EQ(parts, whole.datagrams) << length;
    int64_t sum = 0;
    for (auto& d : parts) sum += static_cast<int64_t>(d.size());
    EXPECT_EQ(total, sum);
  }
}

TEST(FrameCode, EmptyFrameSendsNothing) {
  std::vector<uint8_t> buf(1048);
  int calls = 0;
  EXPECT_EQ(WatchQueue::SendFrame(nullptr, 0, true, 0, 1, 0, 20, buf.data(), buf.size(),
                                  [&](const uint8_t*, size_t) { ++calls; }),
            0);
  EXPECT_EQ(calls, 0);
}

TEST(FrameCode, AnyKOfTheChunksRebuildTheBlock) {
  std::mt19937 r(42);
  for (int k : {1, 2, 5, 17, 96}) {
    for (int m : {1, 2, 8, 48}) {
      if (k + m > 255) continue;
      const size_t s = 100;
      std::vector<std::vector<uint8_t>> data;
      for (int i = 0; i < k; ++i) data.push_back(RandomBytes(i == k - 1 ? 37 : s, static_cast<uint32_t>(k * 1000 + i)));
      auto parity = WatchQueue::Encode(data, m, s);
      ASSERT_EQ(parity.size(), static_cast<size_t>(m));
      for (int trial = 0; trial < 6; ++trial) {
        std::vector<int> order(static_cast<size_t>(k + m));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), r);
        std::vector<std::optional<std::vector<uint8_t>>> slots(static_cast<size_t>(k + m));
        for (int i = 0; i < k; ++i) {
          const int c = order[static_cast<size_t>(i)];
          slots[static_cast<size_t>(c)] = c < k ? data[static_cast<size_t>(c)] : parity[static_cast<size_t>(c - k)];
        }
        ASSERT_TRUE(WatchQueue::Decode(slots, k, s)) << k << "+" << m;
        for (int i = 0; i < k; ++i) {
          auto got = *slots[static_cast<size_t>(i)];
          got.resize(data[static_cast<size_t>(i)].size());  // rebuilt chunks are s bytes long
          ASSERT_EQ(got, data[static_cast<size_t>(i)]) << "k=" << k << " m=" << m << " chunk " << i;
        }
      }
      // One chunk fewer than k: not enough.
      if (k > 1) {
        std::vector<std::optional<std::vector<uint8_t>>> slots(static_cast<size_t>(k + m));
        for (int i = 1; i < k; ++i) slots[static_cast<size_t>(i)] = data[static_cast<size_t>(i)];
        EXPECT_FALSE(WatchQueue::Decode(slots, k, s));
      }
    }
  }
}

TEST(FrameCode, NothingMissingDecodesAtOnce) {
  std::vector<std::optional<std::vector<uint8_t>>> slots{std::vector<uint8_t>{1, 2}, std::nullopt, std::nullopt};
  EXPECT_TRUE(WatchQueue::Decode(slots, 1, 2));
  EXPECT_FALSE(slots[1].has_value());
}

}  // namespace
}  // namespace Pylonar::Tests
