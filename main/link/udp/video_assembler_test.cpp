// The viewer's reassembly: in-order delivery, recovery from loss within the parity, giving up
// beyond it, key-frame requests, and the datagrams it must drop.
#include <gtest/gtest.h>

#include <random>

#include "main/link/udp/video_assembler.h"
#include "main/link/udp/watch_queue.h"

namespace Pylonar::Tests {
namespace {

using Link::VideoAssembler;
using Link::WatchQueue;

using Datagrams = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> FrameBytes(size_t n, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r());
  return v;
}

Datagrams Cut(const std::vector<uint8_t>& frame, uint32_t id, bool key, int percent, uint8_t flags = 0) {
  Datagrams out;
  std::vector<uint8_t> buf(1048);
  WatchQueue::SendFrame(frame.data(), frame.size(), key, 9, id, id * 1000ULL, percent, buf.data(), buf.size(),
                        [&](const uint8_t* d, size_t n) { out.emplace_back(d, d + n); }, flags);
  return out;
}

class Assembler : public ::testing::Test {
 protected:
  int64_t now = 10'000;
  std::vector<VideoAssembler::Frame> frames;
  int keyRequests = 0, losses = 0;
  VideoAssembler a{[this](const VideoAssembler::Frame& f) { frames.push_back(f); }, [this] { ++keyRequests; },
                   [this] { return now; }, [this] { ++losses; }};

  void PushAll(const Datagrams& ds) {
    for (const auto& d : ds) a.Push(d);
  }
  std::vector<int64_t> Ids() const {
    std::vector<int64_t> ids;
    for (const auto& f : frames) ids.push_back(f.Id);
    return ids;
  }
};

TEST_F(Assembler, DeliversCompleteFramesInOrderStartingWithAKeyFrame) {
  const auto f1 = FrameBytes(5000, 1), f2 = FrameBytes(300, 2), f3 = FrameBytes(2048, 3);
  PushAll(Cut(f2, 2, false, 20));  // before any key frame: discarded
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(a.Held(), 0u);
  PushAll(Cut(f1, 1, true, 20));
  PushAll(Cut(f3, 3, false, 20));
  ASSERT_EQ(Ids(), (std::vector<int64_t>{1})) << "frame 3 waits for the gap";
  EXPECT_EQ(frames[0], (VideoAssembler::Frame{1, true, 9, 1000, f1, 1}));
  PushAll(Cut(f2, 2, false, 20));
  ASSERT_EQ(Ids(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(frames[1].Data, f2);
  EXPECT_EQ(frames[2].Data, f3);
}

// Every block loses as many chunks as it has parity (chosen at random): all frames arrive.
// One chunk more in one block: that frame is given up 150 ms after its first datagram, and
// the viewer asks for a key frame through the loss notice.
TEST_F(Assembler, LossUpToTheParityIsRepairedAndBeyondItTheFrameIsGivenUp) {
  std::mt19937 r(7);
  for (uint32_t id = 1; id <= 20; ++id) {
    const auto frame = FrameBytes(1000 + id * 4700, id);  // 1 to 93 chunks
    auto ds = Cut(frame, id, id == 1, 25);
    std::shuffle(ds.begin(), ds.end(), r);
    const int m = ds.front()[22];
    int dropped = 0;
    Datagrams kept;
    for (auto& d : ds)
      if (dropped < m) ++dropped;
      else kept.push_back(d);
    PushAll(kept);
    ASSERT_EQ(frames.size(), id) << "frame " << id << " lost " << m << " of its chunks";
    EXPECT_EQ(frames.back().Data, frame);
  }
  EXPECT_GT(a.RebuiltBlocks(), 0);

  // Frame 21 loses m + 1 chunks of its one block.
  auto ds = Cut(FrameBytes(9000, 21), 21, false, 25);
  const int m = ds.front()[22];
  ds.erase(ds.begin(), ds.begin() + m + 1);
  PushAll(ds);
  EXPECT_EQ(frames.size(), 20u);
  now += 149;
  a.Tick();
  EXPECT_EQ(losses, 0);
  now += 1;
  a.Tick();
  EXPECT_EQ(losses, 1);
  EXPECT_EQ(a.LostFrom(), 21);
  EXPECT_EQ(a.LostTo(), 22);
  EXPECT_EQ(a.Next(), 22);
  // Until a key frame comes, the plain key request repeats every 300 ms.
  now += 299;
  a.Tick();
  EXPECT_EQ(keyRequests, 0);
  now += 1;
  a.Tick();
  EXPECT_EQ(keyRequests, 1);
  PushAll(Cut(FrameBytes(100, 22), 22, false, 25));
  EXPECT_EQ(frames.size(), 20u) << "a non-key frame does not end the wait";
  PushAll(Cut(FrameBytes(100, 23), 23, true, 25));
  EXPECT_EQ(frames.back().Id, 23);
  now += 600;
  a.Tick();
  EXPECT_EQ(keyRequests, 1);
}

TEST_F(Assembler, DuplicatesChangeOnlyTheDatagramCountAndOldFramesAreLate) {
  const auto ds = Cut(FrameBytes(3000, 1), 1, true, 20);
  a.Push(ds[0]);
  a.Push(ds[0]);
  EXPECT_EQ(a.Datagrams(), 2);
  PushAll(ds);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(a.MalformedDatagrams(), 0);
  // Parity that comes after its frame was delivered whole, and repeats of it, are spare.
  EXPECT_EQ(a.LateDatagrams(), 0);
  const int64_t spare = a.SpareDatagrams();
  EXPECT_GE(spare, 2);
  a.Push(ds[1]);
  EXPECT_EQ(a.SpareDatagrams(), spare + 1);
  EXPECT_EQ(a.LateDatagrams(), 0);
  EXPECT_EQ(frames.size(), 1u);

  // A frame given up on once 150 ms pass on the clock: what comes of it afterwards is late.
  const auto f2 = Cut(FrameBytes(3000, 2), 2, false, 20);
  a.Push(f2[0]);
  now += VideoAssembler::GiveUpMs;
  a.Tick();
  ASSERT_EQ(a.Next(), 3);
  for (size_t i = 1; i < f2.size(); ++i) a.Push(f2[i]);
  EXPECT_EQ(a.LateDatagrams(), static_cast<int64_t>(f2.size() - 1));
  EXPECT_EQ(a.SpareDatagrams(), spare + 1);
  const auto line = a.Describe();
  EXPECT_NE(line.find("late " + std::to_string(f2.size() - 1)), std::string::npos) << line;
}

// A clean path at 60 frames a second, each datagram on time: a frame of one chunk goes with
// two parity chunks that arrive after it is whole, and none of them counts as late.
TEST_F(Assembler, ParityOfFramesThatWereWholeIsNeverLateOnACleanPath) {
  for (uint32_t id = 1; id <= 300; ++id) {
    PushAll(Cut(FrameBytes(id % 3 ? 600 : 4000, id), id, id == 1, 20));
    now += 16;
    a.Tick();
  }
  ASSERT_EQ(frames.size(), 300u);
  EXPECT_EQ(a.LateDatagrams(), 0);
  EXPECT_EQ(a.LostFrames(), 0);
  EXPECT_GE(a.SpareDatagrams(), 600);
  EXPECT_EQ(a.Describe().find("late"), std::string::npos);
}

TEST_F(Assembler, SkipToANonKeyFrameWaitsForAKeyFrameAndNotesTheLoss) {
  PushAll(Cut(FrameBytes(500, 4), 4, true, 20));
  ASSERT_EQ(a.Next(), 5);
  auto f5 = Cut(FrameBytes(3000, 5), 5, false, 20);
  a.Push(f5[0]);  // frame 5 incomplete
  PushAll(Cut(FrameBytes(500, 6), 6, false, 20));
  PushAll(Cut(FrameBytes(500, 7), 7, false, 20));
  EXPECT_EQ(losses, 1);
  EXPECT_EQ(a.LostFrom(), 5);
  EXPECT_EQ(a.LostTo(), 6);
  EXPECT_EQ(Ids(), (std::vector<int64_t>{4})) << "frames 6 and 7 are not key frames";
}

TEST_F(Assembler, ARecoveryFrameEndsTheWaitAfterALoss) {
  PushAll(Cut(FrameBytes(500, 1), 1, true, 20));
  a.Push(Cut(FrameBytes(3000, 2), 2, false, 20)[0]);
  PushAll(Cut(FrameBytes(500, 3), 3, false, 20, /*recovery*/ 4));
  PushAll(Cut(FrameBytes(500, 4), 4, false, 20));
  EXPECT_EQ(Ids(), (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(losses, 0) << "the frame skipped to could resume decoding";
}

TEST_F(Assembler, ASingleCompleteFrameAfterAGapWaits15Ms) {
  PushAll(Cut(FrameBytes(500, 1), 1, true, 20));
  PushAll(Cut(FrameBytes(500, 3), 3, false, 20));
  now += 14;
  a.Tick();
  EXPECT_EQ(losses, 0);
  now += 1;
  a.Tick();
  EXPECT_EQ(losses, 1);
  EXPECT_EQ(a.Next(), 3);
}

TEST_F(Assembler, NoteSentGivesUpMissingFramesAfter200Ms) {
  PushAll(Cut(FrameBytes(500, 1), 1, true, 20));
  a.NoteSent(2);
  now += 199;
  a.Tick();
  EXPECT_EQ(a.Next(), 2);
  now += 1;
  a.Tick();
  EXPECT_EQ(a.Next(), 3);
  EXPECT_EQ(losses, 1);
}

TEST_F(Assembler, MalformedDatagramsAreCounted) {
  const auto good = Cut(FrameBytes(2000, 1), 1, true, 20)[0];
  auto with = [&](size_t at, uint8_t v) {
    auto d = good;
    d[at] = v;
    return d;
  };
  std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(good.begin(), good.begin() + 24),  // header only
      with(0, 0xD6),                                          // magic
      with(16, 0x7F),                                         // length above 4 MiB
      with(21, 0),                                            // no data chunks
      with(22, 254),                                          // k + m above 255
      with(23, 200),                                          // chunk index beyond k + m
      with(3, 5),                                             // block index beyond B
      with(20, 3),                                            // block count that does not fit L
      std::vector<uint8_t>(good.begin(), good.end() - 1),     // wrong chunk length
  };
  for (const auto& d : bad) a.Push(d);
  EXPECT_EQ(a.MalformedDatagrams(), static_cast<int64_t>(bad.size()));
  EXPECT_TRUE(frames.empty());
}

TEST_F(Assembler, TheBacklogIsBounded) {
  for (uint32_t id = 1; id <= 70; ++id) a.Push(Cut(FrameBytes(3000, id), id, false, 20)[0]);
  EXPECT_LE(a.Held(), 64u);
}

}  // namespace
}  // namespace Pylonar::Tests
