// The sealed UDP flow on loopback: sealing, coming alive, replay rejection, liveness, sizes,
// marking, closing, and the link port shared with the raw UDP tunnel.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "main/link/udp/raw_video.h"
#include "main/link/udp/stream_lane.h"
#include "main/link/udp/tunnel_raw_udp.h"
#include "main/link/udp/udp_test_util.h"
#include "main/link/udp/watch_queue.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Udp {
namespace {

class UdpFlow : public ::testing::Test {
 protected:
  void SetUp() override { LocalStunOnly(); }
  LogLines log;
};

// n bytes that count by `step` from `start`.
std::vector<uint8_t> Counting(size_t n, size_t step, size_t start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * step + start);
  return v;
}

// The sequence number of a sealed datagram.
uint64_t SequenceOf(const uint8_t* d) {
  uint64_t seq = 0;
  for (int k = 0; k < 8; ++k) seq = (seq << 8) | d[2 + k];
  return seq;
}

TEST(SealedDatagram, SealAndOpen) {
  std::array<uint8_t, 32> key{};
  key[0] = 9;
  FlowCipher c(key);
  std::vector<uint8_t> out(26 + 5);
  const std::vector<uint8_t> payload{1, 2, 3, 4, 5};
  EXPECT_EQ(RawVideo::Seal(c, 0x02000000, 4, 77, payload.data(), 5, out.data(), out.size()), 31u);
  EXPECT_EQ(out[0], 0xD6);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[9], 77);
  std::vector<uint8_t> plain(5);
  EXPECT_EQ(RawVideo::Open(c, 0x02000000, out.data(), out.size(), plain.data()), 5);
  EXPECT_EQ(plain, payload);
  EXPECT_EQ(RawVideo::Open(c, 0x01000000, out.data(), out.size(), plain.data()), -1) << "other direction";
  for (size_t byte = 0; byte < 10; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      auto bad = out;
      bad[byte] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_EQ(RawVideo::Open(c, 0x02000000, bad.data(), bad.size(), plain.data()), -1) << byte << "/" << bit;
    }
  }
  auto tampered = out;
  tampered[12] ^= 1;
  EXPECT_EQ(RawVideo::Open(c, 0x02000000, tampered.data(), tampered.size(), plain.data()), -1);
  EXPECT_THROW(RawVideo::Seal(c, 1, 4, 1, payload.data(), 5, out.data(), 30), std::invalid_argument);

  std::vector<uint8_t> empty(26);
  RawVideo::Seal(c, 0x01000000, 3, 1, nullptr, 0, empty.data(), empty.size());
  EXPECT_EQ(RawVideo::Open(c, 0x01000000, empty.data(), 26, plain.data()), 0);
  EXPECT_EQ(RawVideo::Open(c, 0x01000000, empty.data(), 25, plain.data()), -1);
}

// A payload sealed in two pieces is the datagram of the pieces sealed whole, for every split
// around the cipher's 16-byte blocks.
TEST(SealedDatagram, TwoPiecesSealAsOne) {
  std::array<uint8_t, 32> key{};
  key[3] = 5;
  FlowCipher c(key);
  const auto payload = Counting(1048, 7, 1);
  std::vector<uint8_t> whole(2048), pieces(2048);
  for (size_t n : {size_t{0}, size_t{1}, size_t{40}, size_t{1048}})
    for (size_t head : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{24}}) {
      if (head > n) continue;
      const size_t a = RawVideo::Seal(c, 0x02000000, 4, 9, payload.data(), n, whole.data(), whole.size());
      const size_t b = RawVideo::Seal(c, 0x02000000, 4, 9, payload.data(), head, payload.data() + head, n - head,
                                      pieces.data(), pieces.size());
      ASSERT_EQ(a, b);
      ASSERT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(a), pieces.begin()))
          << n << " split at " << head;
    }
  EXPECT_THROW(RawVideo::Seal(c, 1, 4, 1, payload.data(), 3, payload.data(), 2, whole.data(), 30),
               std::invalid_argument);
}

// A batch arrives as its datagrams, in order and each whole, whatever lengths it mixes: runs
// of one length with a shorter last one, single datagrams, a run after a longer one.
TEST(DatagramBatch, ArrivesAsTheDatagramsItHolds) {
  UdpSocket receiver, sender;
  ASSERT_TRUE(receiver.Bind(0, 0x7F000001));
  receiver.SetReceiveBuffer(1 << 20);
  const std::vector<size_t> lengths = {1074, 1074, 1074, 600, 1074, 1074, 300, 20, 20, 20, 5, 100, 1088, 1};
  DatagramBatch batch;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const auto d = Counting(lengths[i], 3, i);
    std::copy(d.begin(), d.end(), batch.Next());
    batch.Commit(d.size());
  }
  EXPECT_THROW(batch.Commit(DatagramBatch::SlotBytes + 1), std::length_error);
  EXPECT_TRUE(sender.SendBatch(Loopback(receiver.LocalPort()), batch));
  EXPECT_TRUE(batch.Empty());
  std::vector<uint8_t> buf(4096);
  for (size_t i = 0; i < lengths.size(); ++i) {
    const int n = receiver.Receive(buf.data(), buf.size(), nullptr, 2000);
    ASSERT_EQ(n, static_cast<int>(lengths[i])) << "datagram " << i;
    ASSERT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), Counting(lengths[i], 3, i)) << "datagram " << i;
  }
  sender.Close();
  batch.Commit(10);
  EXPECT_FALSE(sender.SendBatch(Loopback(receiver.LocalPort()), batch)) << "a closed socket";
}

// The datagrams of a frame sealed in batches, each as (sequence, datagram).
std::vector<std::pair<uint64_t, std::vector<uint8_t>>> SealedFrame(FlowCipher& cipher, const std::vector<uint8_t>& frame,
                                                                   uint64_t firstRun) {
  DatagramBatch batch;
  uint64_t run = firstRun;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> out;
  RawVideo::SealFrame(
      cipher, Sealed::HostPrefix, [&] { return std::exchange(run, run + DatagramBatch::Capacity); }, batch,
      frame.data(), frame.size(), true, 1, 9, 0, 20, 0, [&](DatagramBatch& b) {
        for (size_t i = 0; i < b.Count(); ++i) {
          const uint8_t* d = b.Datagram(i);
          out.emplace_back(SequenceOf(d), std::vector<uint8_t>(d, d + b.Length(i)));
        }
      });
  return out;
}

// Datagrams sealed batch by batch still refuse any change: a flipped bit anywhere (header,
// sequence, the frame header and chunk inside, tag), a cut, a datagram moved under another's
// sequence number (across a batch boundary too), and the other direction's prefix.
TEST(SealedDatagram, BatchSealedFrameDatagramsRefuseTamperingAndRenumbering) {
  std::array<uint8_t, 32> key{};
  key[1] = 0x42;
  FlowCipher c(key);
  const auto sealed = SealedFrame(c, Counting(40000, 29, 3), 1000);
  ASSERT_GT(sealed.size(), DatagramBatch::Capacity) << "more than one batch";
  std::vector<uint8_t> plain(2048);
  for (const auto& [seq, d] : sealed) {
    ASSERT_EQ(RawVideo::Open(c, Sealed::HostPrefix, d.data(), d.size(), plain.data()),
              static_cast<int>(d.size() - Sealed::Overhead));
    EXPECT_EQ(plain[0], FrameWire::Magic);
  }
  const auto& d = sealed[3].second;
  struct Change {
    const char* what;
    size_t at;
  };
  const Change flips[] = {{"magic", 0},
                          {"kind", 1},
                          {"sequence", 9},
                          {"frame header", 10 + 4},
                          {"chunk", 10 + FrameWire::HeaderSize + 100},
                          {"last chunk byte", d.size() - 17},
                          {"tag", d.size() - 1}};
  for (const auto& f : flips) {
    auto bad = d;
    bad[f.at] ^= 0x10;
    EXPECT_EQ(RawVideo::Open(c, Sealed::HostPrefix, bad.data(), bad.size(), plain.data()), -1) << f.what;
  }
  auto cut = d;
  cut.pop_back();
  EXPECT_EQ(RawVideo::Open(c, Sealed::HostPrefix, cut.data(), cut.size(), plain.data()), -1) << "cut";
  EXPECT_EQ(RawVideo::Open(c, Sealed::ViewerPrefix, d.data(), d.size(), plain.data()), -1) << "other direction";
  const std::pair<size_t, size_t> moves[] = {{3, 4}, {4, 3}, {DatagramBatch::Capacity - 1, DatagramBatch::Capacity},
                                             {0, sealed.size() - 1}};
  for (const auto& [from, under] : moves) {
    auto moved = sealed[from].second;
    std::copy_n(sealed[under].second.begin() + 2, 8, moved.begin() + 2);
    EXPECT_EQ(RawVideo::Open(c, Sealed::HostPrefix, moved.data(), moved.size(), plain.data()), -1)
        << from << " under the number of " << under;
  }
}

// A pacer that holds datagrams back gets the bytes before each, and what was sealed before a
// held datagram goes on as one batch before it waits: bursts of the pacing are the batches,
// full batches still go as they fill, and the datagrams are those of the unpaced cut in order
// under growing numbers.
TEST(SealedDatagram, APacedFrameGoesOutOneBatchPerBurst) {
  FlowCipher c(std::array<uint8_t, 32>{});
  const auto frame = Counting(60000, 13, 5);
  std::vector<std::vector<uint8_t>> want;
  std::vector<uint8_t> buffer(2048);
  WatchQueue::SendFrame(frame.data(), frame.size(), true, 1, 9, 0, 20, buffer.data(), buffer.size(),
                        [&](const uint8_t* d, size_t n) { want.emplace_back(d, d + n); });
  ASSERT_GT(want.size(), 45u);
  const std::set<size_t> held = {0, 5, 6, 40};
  std::vector<int64_t> befores;
  std::vector<std::string> events;
  uint64_t run = 1;
  DatagramBatch batch;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint64_t> numbers;
  RawVideo::SealFrame(
      c, Sealed::HostPrefix, [&] { return std::exchange(run, run + DatagramBatch::Capacity); }, batch,
      frame.data(), frame.size(), true, 1, 9, 0, 20, 0,
      [&](DatagramBatch& b) {
        events.push_back("batch " + std::to_string(b.Count()));
        for (size_t i = 0; i < b.Count(); ++i) {
          sent.emplace_back(b.Datagram(i), b.Datagram(i) + b.Length(i));
          numbers.push_back(SequenceOf(b.Datagram(i)));
        }
      },
      [&](int64_t before, const std::function<void()>& handOn) {
        if (held.count(befores.size())) {
          handOn();
          events.push_back("wait at " + std::to_string(befores.size()));
        }
        befores.push_back(before);
      });
  const std::vector<std::string> start = {"wait at 0", "batch 5", "wait at 5", "batch 1", "wait at 6", "batch 32",
                                          "batch 2",   "wait at 40"};
  ASSERT_GE(events.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
  ASSERT_EQ(befores.size(), want.size());
  int64_t total = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(befores[i], total) << "datagram " << i;
    total += static_cast<int64_t>(want[i].size());
  }
  ASSERT_EQ(sent.size(), want.size());
  std::vector<uint8_t> plain(2048);
  for (size_t i = 0; i < sent.size(); ++i) {
    const int n = RawVideo::Open(c, Sealed::HostPrefix, sent[i].data(), sent[i].size(), plain.data());
    ASSERT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + std::max(n, 0)), want[i]) << "datagram " << i;
  }
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a number was used twice";
}

// A frame goes out as its sealed datagrams in order, with numbers of their own: none repeats
// another datagram's (a repeated number would repeat a nonce under the flow key), and the
// answers around the frame keep growing, so the viewer's replay check still holds; a paced
// frame the same. Nothing goes out while the flow is not alive.
TEST_F(UdpFlow, AFrameGoesOutInBatchesUnderNumbersOfItsOwn) {
  RawVideo host(log.Sink(), false, {});
  BarePeer viewer(host.Key());
  viewer.socket->SetReceiveBuffer(1 << 20);
  const auto frame = Counting(40000, 7, 1);
  EXPECT_EQ(host.SendFrame(frame.data(), frame.size(), true, 2, 1, 0, 20), 0) << "no viewer yet";

  viewer.SendTo(Loopback(host.LocalPort()), viewer.Sealed(Sealed::ViewerPrefix, Sealed::Hello, 1));
  auto first = viewer.NextOfKind(Sealed::Answer);
  ASSERT_TRUE(first);
  std::vector<std::vector<uint8_t>> want;
  std::vector<uint8_t> buffer(2048);
  const int64_t total = WatchQueue::SendFrame(frame.data(), frame.size(), true, 2, 1, 0, 20, buffer.data(),
                                              buffer.size(),
                                              [&](const uint8_t* d, size_t n) { want.emplace_back(d, d + n); });
  ASSERT_GT(want.size(), DatagramBatch::Capacity);
  EXPECT_EQ(host.SendFrame(frame.data(), frame.size(), true, 2, 1, 0, 20), total);
  EXPECT_EQ(host.SendFrame(frame.data(), frame.size(), true, 2, 1, 0, 20), total) << "a second frame right after";
  size_t asked = 0, handedOn = 0;
  EXPECT_EQ(host.SendFrame(frame.data(), frame.size(), true, 2, 1, 0, 20, 0,
                           [&](int64_t, const std::function<void()>& handOn) {
                             if (asked++ % 10 == 9) {
                               handOn();
                               ++handedOn;
                             }
                           }),
            total)
      << "a paced frame";
  EXPECT_EQ(asked, want.size()) << "the pacer is asked before each datagram";
  EXPECT_GT(handedOn, 0u);
  viewer.SendTo(Loopback(host.LocalPort()), viewer.Sealed(Sealed::ViewerPrefix, Sealed::Ping, 2));

  FlowCipher c(host.Key());
  std::vector<uint64_t> seen = {SequenceOf(first->bytes.data())};
  std::vector<uint8_t> plain(2048);
  for (size_t i = 0; i < 3 * want.size(); ++i) {
    auto got = viewer.NextOfKind(Sealed::Data);
    ASSERT_TRUE(got) << "datagram " << i;
    const int n = RawVideo::Open(c, Sealed::HostPrefix, got->bytes.data(), got->bytes.size(), plain.data());
    ASSERT_GE(n, 0) << "datagram " << i;
    ASSERT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + n), want[i % want.size()]) << "datagram " << i;
    seen.push_back(SequenceOf(got->bytes.data()));
  }
  auto last = viewer.NextOfKind(Sealed::Answer);
  ASSERT_TRUE(last);
  seen.push_back(SequenceOf(last->bytes.data()));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a number was used twice";
}

TEST_F(UdpFlow, ComesAliveOnLoopbackAndCarriesData) {
  RawVideo host(log.Sink(), false, {});
  std::mutex m;
  std::vector<std::vector<uint8_t>> got;
  EventCount came;  // raised after each datagram the viewer hands on
  RawVideoClient viewer({"127.0.0.1", "not an address", "::1"}, host.LocalPort(), host.Key(),
                        [&](std::vector<uint8_t> d) {
                          {
                            std::lock_guard l(m);
                            got.push_back(std::move(d));
                          }
                          came.Add();
                        },
                        log.Sink());
  EXPECT_EQ(viewer.CandidateList().size(), 1u) << "only IPv4 texts become candidates";
  ASSERT_TRUE(log.written.WaitUntil([&] { return host.IsAlive() && viewer.IsAlive(); }, 3000));
  // Each side says so once it has marked itself alive, on its own thread.
  EXPECT_TRUE(log.written.WaitUntil([&] { return log.Has("path up"); }, 3000));
  EXPECT_TRUE(log.written.WaitUntil([&] { return log.Has("viewer at 127.0.0.1"); }, 3000));

  std::vector<uint8_t> big(RawVideo::MaxPayload, 0x5A);
  EXPECT_TRUE(host.Send(big.data(), big.size()));
  big.push_back(1);
  EXPECT_FALSE(host.Send(big.data(), big.size())) << "2023 bytes are too many";
  ASSERT_TRUE(came.WaitUntil([&] {
    std::lock_guard l(m);
    return !got.empty();
  }));
  EXPECT_EQ(got[0].size(), RawVideo::MaxPayload);

  // The host's socket is marked for audio and video toward the viewer.
  EXPECT_EQ(host.Socket()->Tos() & 0xFC, QosFlow::AudioVideoTos);
  EXPECT_EQ(host.Qos()->FlowId(), 1u);
  EXPECT_TRUE(log.Has("DSCP"));
  EXPECT_TRUE(WaitUntil([&] { return viewer.RoundTripMs() >= 0; }, 2000));

  // The viewer's bye makes the host forget it.
  viewer.Dispose();
  ASSERT_TRUE(log.written.WaitUntil([&] { return !host.Remote(); }, 2000));
  EXPECT_FALSE(host.IsAlive());
  EXPECT_FALSE(host.Send(big.data(), 10));
}

TEST_F(UdpFlow, TheHostAnswersOnceAndRejectsReplays) {
  ScopedFakeClock clock;
  RawVideo host(log.Sink(), false, {});
  BarePeer viewer(host.Key());
  const auto ping = viewer.Sealed(Sealed::ViewerPrefix, Sealed::Ping, 10);
  viewer.SendTo(Loopback(host.LocalPort()), ping);
  auto answer = viewer.NextOfKind(Sealed::Answer);
  ASSERT_TRUE(answer);
  std::vector<uint8_t> plain(64);
  FlowCipher c(host.Key());
  EXPECT_EQ(RawVideo::Open(c, Sealed::HostPrefix, answer->bytes.data(), answer->bytes.size(), plain.data()), 0);
  EXPECT_TRUE(host.IsAlive());

  clock->Advance(2000);
  viewer.SendTo(Loopback(host.LocalPort()), ping);  // replayed: no answer, no fresh last-receive time
  EXPECT_FALSE(viewer.NextOfKind(Sealed::Answer, 300));
  clock->Advance(1000);
  EXPECT_FALSE(host.IsAlive()) << "3000 ms after the last real ping";
  const uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(host.Send(b, 4));
  EXPECT_FALSE(viewer.Next(200)) << "nothing is sent when the flow is not alive";

  // A datagram sealed with another key, or in the host's own direction, is no ping.
  viewer.SendTo(Loopback(host.LocalPort()), viewer.Sealed(Sealed::HostPrefix, Sealed::Ping, 20));
  EXPECT_FALSE(viewer.NextOfKind(Sealed::Answer, 300));
  viewer.SendTo(Loopback(host.LocalPort()), viewer.Sealed(Sealed::ViewerPrefix, Sealed::Ping, 11));
  EXPECT_TRUE(viewer.NextOfKind(Sealed::Answer));
  EXPECT_TRUE(host.IsAlive());
}

// A lane attached again under an id already used starts its packet numbers again: it gets a
// key of its own, so the same number never seals under the same key twice.
TEST_F(UdpFlow, EachAttachedLaneSealsWithAFreshKey) {
  RawVideo host(log.Sink(), false, {});
  BarePeer viewer(host.Key());
  viewer.SendTo(Loopback(host.LocalPort()), viewer.Sealed(Sealed::ViewerPrefix, Sealed::Hello, 1));
  ASSERT_TRUE(viewer.NextOfKind(Sealed::Answer));
  const std::vector<uint8_t> payload(40, 0);
  std::vector<std::array<uint8_t, 32>> keys;
  std::vector<std::vector<uint8_t>> sealed;
  for (int attach = 0; attach < 2; ++attach) {
    auto lane = std::make_shared<StreamLane>([] { return int64_t{0}; }, nullptr, nullptr, nullptr, [] { return true; });
    keys.push_back(host.AttachLane(lane, 0x77));
    host.SendLane(1, payload.data(), payload.size());
    auto got = viewer.NextOfKind(Sealed::Lane);
    ASSERT_TRUE(got);
    sealed.push_back(got->bytes);
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[0], host.Key());
  EXPECT_NE(sealed[0], sealed[1]) << "the same packet number sealed twice under one key";
  std::vector<uint8_t> plain(64);
  for (size_t k = 0; k < 2; ++k) {
    FlowCipher c(keys[k]);
    for (size_t d = 0; d < 2; ++d)
      EXPECT_EQ(RawVideo::Open(c, Sealed::HostLanePrefix | 0x77, sealed[d].data(), sealed[d].size(), plain.data()),
                k == d ? 40 : -1)
          << k << "/" << d;
  }
}

TEST_F(UdpFlow, TheViewerTakesDataOnlyOnAKnownPathAndInAnyOrder) {
  std::array<uint8_t, 32> key{};
  key[5] = 1;
  BarePeer host(key);
  std::atomic<int> data{0};
  EventCount dataCame;
  RawVideoClient viewer({"127.0.0.1"}, host.Port(), key,
                        [&](std::vector<uint8_t>) {
                          ++data;
                          dataCame.Add();
                        },
                        log.Sink());
  auto hello = host.NextOfKind(Sealed::Hello);
  ASSERT_TRUE(hello);
  const Endpoint4 v = hello->from;
  host.SendTo(v, host.Sealed(Sealed::HostPrefix, Sealed::Data, 50, {1}));
  host.SendTo(v, host.Sealed(Sealed::HostPrefix, Sealed::Answer, 100));
  ASSERT_TRUE(log.written.WaitUntil([&] { return viewer.IsAlive(); }));
  // The viewer reads its datagrams in the order they were sent: the answer was read after the
  // data.
  EXPECT_EQ(data.load(), 0) << "data before any answer is dropped";
  host.SendTo(v, host.Sealed(Sealed::HostPrefix, Sealed::Data, 5, {2}));
  EXPECT_TRUE(dataCame.WaitUntil([&] { return data.load() == 1; })) << "data is not held to the replay check";

  // Lane payloads: 1264 bytes leave the viewer, 1265 bytes do not; none without a lane.
  host.Drain();
  std::vector<uint8_t> lane(1264, 7);
  viewer.SendLane(1, lane.data(), lane.size());
  EXPECT_FALSE(host.NextOfKind(Sealed::Lane, 300)) << "no lane, no lane key";
  std::array<uint8_t, 32> laneKey{};
  laneKey[7] = 9;
  viewer.AttachLane(std::make_shared<StreamLane>([] { return int64_t{0}; }, nullptr, nullptr, nullptr, [] { return true; }),
                    3, laneKey);
  viewer.SendLane(1, lane.data(), lane.size());
  auto got = host.NextOfKind(Sealed::Lane);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 1264u + 26);
  lane.push_back(7);
  viewer.SendLane(2, lane.data(), lane.size());
  EXPECT_FALSE(host.NextOfKind(Sealed::Lane, 300));

  // Closing twice says bye once.
  host.Drain();
  viewer.Dispose();
  viewer.Dispose();
  EXPECT_TRUE(host.NextOfKind(Sealed::Bye));
  EXPECT_FALSE(host.NextOfKind(Sealed::Bye, 300));
}

TEST_F(UdpFlow, HelloStopsAtTheDeadlineAndANewCandidateStartsItAgain) {
  ScopedFakeClock clock;
  std::array<uint8_t, 32> key{};
  BarePeer quiet(key), later(key);
  RawVideoClient viewer({"127.0.0.1"}, quiet.Port(), key, nullptr, log.Sink());
  EXPECT_TRUE(quiet.NextOfKind(Sealed::Hello));
  clock->Advance(6000);
  ASSERT_TRUE(log.written.WaitUntil([&] { return log.Count("no path to the host") == 1; }));
  quiet.Drain();
  EXPECT_FALSE(quiet.Next(400)) << "quiet after the deadline";
  EXPECT_EQ(log.Count("no path to the host"), 1);
  clock->Advance(5000);
  viewer.AddCandidate(Loopback(later.Port()));
  EXPECT_TRUE(later.NextOfKind(Sealed::Hello));
  EXPECT_TRUE(quiet.NextOfKind(Sealed::Hello)) << "every candidate is greeted again";
}

TEST_F(UdpFlow, AfterThreeQuietSecondsTheViewerSaysHelloAgain) {
  ScopedFakeClock clock;
  std::array<uint8_t, 32> key{};
  BarePeer host(key);
  RawVideoClient viewer({"127.0.0.1"}, host.Port(), key, nullptr, log.Sink());
  auto hello = host.NextOfKind(Sealed::Hello);
  ASSERT_TRUE(hello);
  host.SendTo(hello->from, host.Sealed(Sealed::HostPrefix, Sealed::Answer, 1));
  ASSERT_TRUE(log.written.WaitUntil([&] { return viewer.IsAlive(); }));
  EXPECT_TRUE(host.NextOfKind(Sealed::Ping));
  clock->Advance(3001);
  EXPECT_TRUE(WaitUntil([&] { return !viewer.Remote(); }));
  EXPECT_TRUE(log.Has("lost"));
  EXPECT_TRUE(host.NextOfKind(Sealed::Hello));
}

TEST_F(UdpFlow, LaterViewersStartWithLargerSequenceNumbers) {
  ScopedFakeClock clock;
  std::array<uint8_t, 32> key{};
  RawVideoClient first({}, 1, key, nullptr, nullptr);
  clock->Advance(1);
  RawVideoClient second({}, 1, key, nullptr, nullptr);
  EXPECT_GT(second.FirstSequence(), first.FirstSequence());
  EXPECT_EQ(first.FirstSequence(), (static_cast<uint64_t>(1'767'225'600'000) << 16) + 1);
}

TEST_F(UdpFlow, TheLinkPortIsSharedWithTheTunnelWhenThePhoneLinkIsOn) {
  UdpNeighbours phoneLink;
  phoneLink.PhoneLinkEnabled = [] { return true; };
  auto tunnel = std::make_shared<TunnelRawUdp>(phoneLink);
  phoneLink.Tunnel = tunnel;
  const uint16_t port = FreeUdpPort();
  Base::Prefs::SetLinkPort(port);
  {
    RawVideo host(log.Sink(), true, phoneLink);
    EXPECT_TRUE(host.SharesLinkPort());
    EXPECT_EQ(host.LocalPort(), port);
    EXPECT_EQ(tunnel->BorrowedSocket(), host.Socket());
    RawVideo second(log.Sink(), true, phoneLink);  // the port is taken now
    EXPECT_FALSE(second.SharesLinkPort());
    EXPECT_NE(second.LocalPort(), port);
    EXPECT_TRUE(log.Has("port " + std::to_string(port) + " is taken"));
  }
  EXPECT_FALSE(tunnel->BorrowedSocket()) << "the loan ends with the video path";
  RawVideo alone(log.Sink(), true, {});
  EXPECT_FALSE(alone.SharesLinkPort()) << "the phone link is off";
}

TEST_F(UdpFlow, PunchingStopsOnceTheFlowIsAlive) {
  RawVideo host(log.Sink(), false, {});
  BarePeer viewer(host.Key());
  host.Punch({Loopback(viewer.Port())});
  EXPECT_TRUE(viewer.NextOfKind(Sealed::Answer));
  EXPECT_TRUE(viewer.NextOfKind(Sealed::Answer)) << "one round every 200 ms";
  viewer.SendTo(Loopback(host.LocalPort()), viewer.Sealed(Sealed::ViewerPrefix, Sealed::Ping, 1));
  ASSERT_TRUE(log.written.WaitUntil([&] { return host.IsAlive(); }));
  viewer.NextOfKind(Sealed::Answer, 250);  // a round that was on its way as the flow came alive
  viewer.Drain();
  EXPECT_FALSE(viewer.NextOfKind(Sealed::Answer, 500)) << "no rounds after the ping";
}

TEST(UdpCandidates, SharedAddressSpaceFromUpInterfaces) {
  std::vector<NetInterfaceView> ifs = {
      {true, {"100.64.0.1", "100.128.0.1", "100.63.255.255", "192.168.1.5"}},
      {false, {"100.100.0.1"}},
      {true, {"100.127.255.254", "10.0.0.1"}},
  };
  EXPECT_EQ(RawVideo::Candidates({"10.0.0.1", "100.64.0.1"}, ifs),
            (std::vector<std::string>{"10.0.0.1", "100.64.0.1", "100.127.255.254"}));
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
