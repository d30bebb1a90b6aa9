/*
 * Drives PlayFeed with a clock that moves on by one at each reading and a subscriber that counts
 * its calls. Every test pushes JSON messages and then looks at parts of what the feed offers: the
 * newest-first list, the last item of single games, the version and the number of notifications.
 * Version and notifications must agree wherever both are read, also after pushes from several
 * threads.
 */
#include "main/play/time/play_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "main/base/app.h"
#include "main/play/time/play_kinds.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Time {
namespace {

using nlohmann::json;

struct PlayFeedTest : ::testing::Test {
  PlayFeedTest() {
    std::filesystem::create_directories(Base::App::LogFolder());
    feed.Subscribe([this] { ++changes; });
  }
  // Declared before feed, as is changes: the callbacks given to feed use both, so they must be
  // built before it and destroyed after it.
  std::atomic<int64_t> now{1000};
  std::atomic<int> changes{0};
  PlayFeed feed{[this] { return now++; }};
};

TEST_F(PlayFeedTest, KeepsTheThreeNewestAndTheLastOfEachGame) {
  // The fourth push drops this item from the list of three, but LastFish keeps it, with the first
  // clock value, 1000.
  feed.Push({{"type", "play"}, {"kind", Kind::Fishing}, {"n", 4}});
  feed.Push({{"type", "play"}, {"kind", Kind::Bug}, {"n", -1}});
  feed.Push({{"type", "play"}, {"kind", Kind::Dig}, {"n", 0}});
  feed.Push({{"type", "play"}, {"kind", Kind::Adventure}, {"text", "boss"}});
  const auto recent = feed.Recent();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].Kind, Kind::Adventure);
  EXPECT_EQ(recent[1].Kind, Kind::Dig);
  EXPECT_EQ(recent[2].Kind, Kind::Bug);
  EXPECT_EQ(feed.Version(), 4);
  EXPECT_EQ(changes.load(), 4);
  ASSERT_TRUE(feed.LastFish());
  EXPECT_EQ(feed.LastFish()->AtMs, 1000);
  EXPECT_FALSE(feed.LastBug());  // number -1 is no bug
  ASSERT_TRUE(feed.LastDig());
  EXPECT_EQ(*feed.LastDig(), recent[1]);
  // Zero is a number of a bug where -1 was none, and a message needs no type member.
  feed.Push({{"kind", Kind::Bug}, {"n", 0}});
  EXPECT_TRUE(feed.LastBug());
}

TEST_F(PlayFeedTest, MessagesWithoutAReadableKindChangeNothing) {
  // In turn: no kind, an empty kind, a kind that is a number, an array, and null.
  for (const json& m : {json{{"type", "play"}}, json{{"kind", ""}}, json{{"kind", 7}}, json::array({1}), json()}) {
    feed.Push(m);
    EXPECT_TRUE(feed.Recent().empty()) << m.dump();
  }
  EXPECT_EQ(feed.Version(), 0);
  EXPECT_EQ(changes.load(), 0);
}

TEST_F(PlayFeedTest, TheItemDropsTheTypeMemberAndLeavesTheCallersMessage) {
  const json message = {{"type", "play"}, {"kind", Kind::Fishing}, {"n", 12}};
  feed.Push(message);
  EXPECT_EQ(*feed.Recent()[0].Data, (json{{"kind", Kind::Fishing}, {"n", 12}}));
  EXPECT_EQ(message.size(), 3u);
}

TEST_F(PlayFeedTest, ANumberThatIsNoIntegerListsTheItemAndStillTellsTheReaders) {
  feed.Push({{"kind", Kind::Bug}, {"n", "seven"}});
  feed.Push({{"kind", Kind::Dig}, {"n", 2.5}});
  EXPECT_EQ(feed.Recent().size(), 2u);
  EXPECT_FALSE(feed.LastBug());
  EXPECT_FALSE(feed.LastDig());
  EXPECT_EQ(feed.Version(), 2);
  EXPECT_EQ(changes.load(), 2);
}

TEST_F(PlayFeedTest, PushesFromSeveralThreadsAreAllCounted) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) feed.Push({{"kind", Kind::Fishing}, {"n", i}});
    });
  for (auto& t : threads) t.join();
  // 4 threads with 200 pushes each; a lost update would leave less than 800.
  EXPECT_EQ(feed.Version(), 800);
  EXPECT_EQ(changes.load(), 800);
  EXPECT_EQ(feed.Recent().size(), 3u);
}

}  // namespace
}  // namespace Pylonar::Play::Time
