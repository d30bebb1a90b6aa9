// The acknowledged lanes: order within a lane, superseding, the timers that resend and give a
// message to the fallback path, fallback while the datagram path is down, and the packet
// bookkeeping.
#include <gtest/gtest.h>

#include <deque>

#include "main/link/udp/stream_lane.h"

namespace Pylonar::Tests {
namespace {

using Link::StreamLane;

// Two ends joined by a datagram path that can lose packets and a fallback that never does.
// Datagrams and fallback texts queue up until Flush, so tests choose when they arrive.
struct Pair {
  int64_t now = 1'000'000;
  bool pathUp = true;
  std::function<bool(uint64_t)> drop = [](uint64_t) { return false; };
  struct Packet {
    bool toB;
    uint64_t number;
    std::vector<uint8_t> bytes;
  };
  std::deque<Packet> wire;
  std::deque<std::pair<bool, std::string>> link;
  std::vector<std::pair<int, std::string>> gotA, gotB;
  int datagramsAB = 0, fallbacksAB = 0;

  std::unique_ptr<StreamLane> a = Make(true), b = Make(false);

  std::unique_ptr<StreamLane> Make(bool isA) {
    return std::make_unique<StreamLane>(
        [this] { return now; },
        [this, isA](uint64_t n, const std::vector<uint8_t>& p) {
          if (isA) ++datagramsAB;
          if (!drop(n)) wire.push_back({isA, n, p});
        },
        [this, isA](const std::string& text) {
          if (isA) ++fallbacksAB;
          link.emplace_back(isA, text);
        },
        [this, isA](int lane, const std::string& text) { (isA ? gotA : gotB).emplace_back(lane, text); },
        [this] { return pathUp; });
  }
  void Flush() {
    while (!wire.empty() || !link.empty()) {
      while (!wire.empty()) {
        auto p = std::move(wire.front());
        wire.pop_front();
        (p.toB ? b : a)->Receive(p.number, p.bytes);
      }
      while (!link.empty()) {
        auto [toB, text] = std::move(link.front());
        link.pop_front();
        ASSERT_TRUE((toB ? b : a)->AcknowledgeFallback(nlohmann::json::parse(text))) << text;
      }
    }
  }
  void Run(int64_t us) {
    const int64_t end = now + us;
    while (now < end) {
      now = std::min(end, now + 1000);
      a->Tick();
      b->Tick();
      Flush();
    }
  }
  std::vector<std::string> TextsB(int lane) const {
    std::vector<std::string> out;
    for (const auto& [l, t] : gotB)
      if (l == lane) out.push_back(t);
    return out;
  }
};

std::string Obj(int i) { return "{\"n\":" + std::to_string(i) + "}"; }

TEST(StreamLane, MessagesArriveOnceAndInOrderDespiteLoss) {
  Pair p;
  int counter = 0;
  p.drop = [&](uint64_t) { return ++counter % 3 == 0; };  // every third datagram of either side is lost
  for (int i = 0; i < 200; ++i) {
    p.a->Put(i % 3, Obj(i));
    p.Flush();
    p.Run(2000);
  }
  p.Run(1'000'000);
  for (int lane = 0; lane < 3; ++lane) {
    std::vector<std::string> want;
    for (int i = lane; i < 200; i += 3) want.push_back(Obj(i));
    EXPECT_EQ(p.TextsB(lane), want) << "lane " << lane;
  }
  EXPECT_EQ(p.a->Outstanding(), 0u);
  EXPECT_GE(p.a->RttMs(), 0);
}

TEST(StreamLane, AMessageAboveTheDatagramSizeGoesByTheLink) {
  Pair p;
  const std::string big = "{\"x\":\"" + std::string(1100 - 7, 'a') + "\"}";  // 1101 bytes
  const std::string fits = "{\"x\":\"" + std::string(1100 - 8, 'a') + "\"}";  // 1100 bytes
  ASSERT_EQ(big.size(), 1101u);
  p.a->Put(0, fits);
  EXPECT_EQ(p.datagramsAB, 1);
  EXPECT_EQ(p.fallbacksAB, 0);
  p.a->Put(0, big);
  EXPECT_EQ(p.datagramsAB, 1);
  EXPECT_EQ(p.fallbacksAB, 1);
  p.Flush();
  EXPECT_EQ(p.TextsB(0), (std::vector<std::string>{fits, big}));
}

TEST(StreamLane, AKeyedMessageSupersedesOnlyBackToTheFirstUnkeyedOne) {
  Pair p;
  p.drop = [](uint64_t) { return true; };
  p.a->Put(1, Obj(1), "k");   // A
  p.a->Put(1, Obj(2));        // B
  p.a->Put(1, Obj(3), "k");   // C
  p.a->Put(1, Obj(4), "k");   // D supersedes C only
  p.drop = [](uint64_t) { return false; };
  p.wire.clear();
  p.Run(300'000);
  EXPECT_EQ(p.TextsB(1), (std::vector<std::string>{Obj(1), Obj(2), Obj(4)}))
      << "the superseded message moves the sequence without a delivery";
}

TEST(StreamLane, ResendAfter50MsAndFallbackAt100MsWithoutASample) {
  Pair p;
  p.drop = [](uint64_t) { return true; };
  p.a->Put(0, Obj(1));
  EXPECT_EQ(p.datagramsAB, 1);
  p.now += 49'999;
  p.a->Tick();
  EXPECT_EQ(p.datagramsAB, 1);
  p.now += 1;
  p.a->Tick();
  EXPECT_EQ(p.datagramsAB, 2) << "resent at 50 ms";
  p.now += 49'999;
  p.a->Tick();
  EXPECT_EQ(p.fallbacksAB, 0);
  p.now += 1;
  p.a->Tick();
  EXPECT_EQ(p.fallbacksAB, 1) << "expired at 100 ms";
  p.Flush();
  EXPECT_EQ(p.TextsB(0), (std::vector<std::string>{Obj(1)}));
}

TEST(StreamLane, WhileThePathIsDownEveryMessageAlsoGoesByTheLink) {
  Pair p;
  p.a->Put(2, Obj(1));
  p.Flush();
  p.pathUp = false;
  p.drop = [](uint64_t) { return true; };  // the path is cut
  for (int i = 2; i <= 5; ++i) p.a->Put(2, Obj(i));
  EXPECT_EQ(p.fallbacksAB, 4);
  EXPECT_TRUE(p.a->UsingFallback());
  p.Flush();
  EXPECT_EQ(p.TextsB(2), (std::vector<std::string>{Obj(1), Obj(2), Obj(3), Obj(4), Obj(5)}));
  // Back on the datagram path afterwards; a duplicate from the other path is dropped.
  p.pathUp = true;
  p.drop = [](uint64_t) { return false; };
  p.a->Put(2, Obj(6));
  p.Flush();
  EXPECT_EQ(p.TextsB(2).back(), Obj(6));
  EXPECT_EQ(p.fallbacksAB, 4);
}

TEST(StreamLane, TwoExpiriesWithinASecondHoldTheFallback) {
  Pair p;
  p.drop = [](uint64_t) { return true; };
  p.a->Put(0, Obj(1));
  p.Run(150'000);
  p.a->Put(0, Obj(2));
  p.Run(150'000);
  EXPECT_TRUE(p.a->UsingFallback());
  const int before = p.fallbacksAB;
  p.a->Put(0, Obj(3));
  EXPECT_EQ(p.fallbacksAB, before + 1) << "sent by the link at once";
}

TEST(StreamLane, SequencesStartAtOnePerLaneAndAgainAfterMarkAll) {
  Pair p;
  p.drop = [](uint64_t) { return true; };
  p.a->Put(0, Obj(1));
  p.a->Put(0, Obj(2));
  p.a->MarkAll();
  p.pathUp = false;
  std::vector<std::string> texts;
  p.link.clear();
  p.a->Put(0, Obj(3));
  p.a->Put(1, Obj(4));
  for (const auto& [_, t] : p.link) texts.push_back(t);
  ASSERT_EQ(texts.size(), 2u);
  for (const auto& t : texts) EXPECT_EQ(nlohmann::json::parse(t)[StreamLane::SequenceKey], 1) << t;
}

// Lane packets built by hand: one message each, lane 0.
std::vector<uint8_t> Packet(uint32_t seq, const std::string& text) {
  std::vector<uint8_t> p(11, 0);
  p[10] = 1;
  p.push_back(0);
  p.push_back(0);
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(seq >> (8 * i)));
  p.push_back(static_cast<uint8_t>(text.size() >> 8));
  p.push_back(static_cast<uint8_t>(text.size()));
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

TEST(StreamLane, ReceivingOutOfOrderDuplicatesAndOldPackets) {
  Pair p;
  EXPECT_TRUE(p.b->Receive(2, Packet(2, "two")));
  EXPECT_TRUE(p.b->Receive(3, Packet(3, "three")));
  EXPECT_TRUE(p.gotB.empty());
  EXPECT_TRUE(p.b->Receive(1, Packet(1, "one")));
  EXPECT_EQ(p.TextsB(0), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(p.b->Receive(1, Packet(1, "one"))) << "the same packet again";
  EXPECT_TRUE(p.b->Receive(4, Packet(1, "one")));
  EXPECT_EQ(p.gotB.size(), 3u) << "a message already delivered is a duplicate";
  EXPECT_TRUE(p.b->Receive(100, Packet(4, "four")));
  EXPECT_FALSE(p.b->Receive(35, Packet(5, "five"))) << "more than 64 packets below the largest";
  EXPECT_EQ(p.gotB.size(), 4u);
  EXPECT_FALSE(p.b->Receive(0, Packet(6, "x")));
  EXPECT_FALSE(p.b->Receive(101, std::vector<uint8_t>(10)));
  auto truncated = Packet(5, "five");
  truncated.pop_back();
  EXPECT_FALSE(p.b->Receive(102, truncated));
}

TEST(StreamLane, ParseHeaderAndStatistics) {
  int lane;
  uint32_t seq;
  bool none;
  EXPECT_FALSE(StreamLane::ParseHeader({{StreamLane::SequenceKey, 3}}, lane, seq, none));
  EXPECT_EQ(lane, -1);
  EXPECT_EQ(seq, 0u);
  EXPECT_FALSE(StreamLane::ParseHeader({{StreamLane::LaneKey, "x"}, {StreamLane::SequenceKey, 3}}, lane, seq, none));
  EXPECT_TRUE(StreamLane::ParseHeader(
      {{StreamLane::LaneKey, 2}, {StreamLane::SequenceKey, 9}, {StreamLane::NoPayloadKey, true}}, lane, seq, none));
  EXPECT_EQ(lane, 2);
  EXPECT_EQ(seq, 9u);
  EXPECT_TRUE(none);

  Pair p;
  EXPECT_FALSE(p.a->Take());
  p.a->Put(0, Obj(1));
  EXPECT_TRUE(p.a->Take());
  EXPECT_FALSE(p.a->Take()) << "a second Take with no traffic in between";
  EXPECT_THROW(p.a->Put(3, Obj(1)), std::out_of_range);
}

}  // namespace
}  // namespace Pylonar::Tests
