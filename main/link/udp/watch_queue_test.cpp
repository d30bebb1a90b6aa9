// The host's per-viewer queue: waiting for a key frame, budgets, message and audio order.
#include <gtest/gtest.h>

#include <future>

#include "main/link/udp/watch_queue.h"
#include "testsupport/fake_clock.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {
namespace {

using Link::WatchQueue;

std::vector<uint8_t> Bytes(size_t n) { return std::vector<uint8_t>(n, 0x11); }

TEST(WatchQueue, DropsNonKeyFramesUntilTheFirstKeyFrame) {
  WatchQueue q(1000, 10);
  EXPECT_TRUE(q.Enqueue(Bytes(10), false, 1)) << "below half the budget: ask for a key frame";
  EXPECT_EQ(q.Dropped(), 1);
  EXPECT_FALSE(q.Enqueue(Bytes(10), true, 2));
  EXPECT_FALSE(q.Enqueue(Bytes(10), false, 3));
  EXPECT_EQ(q.QueuedBytes(), 20);
  auto first = q.TryTake(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (WatchQueue::Item{Bytes(10), true, 2, std::nullopt}));
}

TEST(WatchQueue, AKeyFrameThatOverflowsFlushesFramesButKeepsMessages) {
  WatchQueue q(100, 120);
  q.Enqueue(Bytes(40), true, 1);
  q.Post({{"type", "a"}}, false);
  q.Enqueue(Bytes(40), false, 2);
  EXPECT_FALSE(q.Enqueue(Bytes(60), true, 3));
  EXPECT_EQ(q.Dropped(), 2);
  EXPECT_EQ(q.QueuedBytes(), 60);
  auto m = q.TryTake(0);
  ASSERT_TRUE(m && m->Message);
  EXPECT_EQ((*m->Message)["type"], "a");
  auto k = q.TryTake(0);
  ASSERT_TRUE(k && k->Data);
  EXPECT_EQ(k->Stamp, 3);
}

TEST(WatchQueue, TheItemBudgetRefusesOrFlushes) {
  WatchQueue q(1 << 20, 120);
  q.Enqueue(Bytes(1), true, 0);
  for (int i = 1; i < 120; ++i) ASSERT_FALSE(q.Enqueue(Bytes(1), false, i));
  EXPECT_TRUE(q.Enqueue(Bytes(1), false, 120)) << "the 121st frame is refused";
  EXPECT_EQ(q.Dropped(), 1);
  EXPECT_TRUE(q.Enqueue(Bytes(1), false, 121)) << "and the queue waits for a key frame again";
  EXPECT_FALSE(q.Enqueue(Bytes(1), true, 122)) << "a key frame flushes the queue";
  EXPECT_EQ(q.Dropped(), 2 + 120);
  EXPECT_EQ(q.QueuedBytes(), 1);
}

TEST(WatchQueue, AudioAndSlotsWaitForTheFirstItemThenComeFirst) {
  WatchQueue q(1000, 10);
  q.AddAudio(Bytes(3));
  q.SetSlot({{"slot", "A1"}}, true);
  q.SetSlot({{"slot", "A2"}}, true);
  q.SetSlot({{"slot", "B"}}, false);
  EXPECT_FALSE(q.TryTake(0)) << "nothing before the first list item";
  q.Enqueue(Bytes(5), true, 7);
  q.Enqueue(Bytes(5), false, 8);
  EXPECT_EQ(q.TryTake(0)->Stamp, 7);
  auto audio = q.TryTake(0);
  EXPECT_EQ(audio->Stamp, -1);
  EXPECT_EQ(audio->Data->size(), 3u);
  EXPECT_EQ((*q.TryTake(0)->Message)["slot"], "A2");
  EXPECT_EQ((*q.TryTake(0)->Message)["slot"], "B");
  EXPECT_EQ(q.TryTake(0)->Stamp, 8);
  EXPECT_FALSE(q.TryTake(0));
}

TEST(WatchQueue, The26thAudioArrayDropsTheOldest) {
  WatchQueue q(1000, 10);
  for (int i = 0; i < 26; ++i) q.AddAudio(std::vector<uint8_t>{static_cast<uint8_t>(i)});
  EXPECT_EQ(q.AudioDropped(), 1);
  q.Enqueue(Bytes(1), true, 0);
  q.TryTake(0);
  EXPECT_EQ((*q.TryTake(0)->Data)[0], 1);
}

TEST(WatchQueue, CloseWakesTheTakerAndDrains) {
  WatchQueue q(1000, 10);
  q.Enqueue(Bytes(1), true, 0);
  q.Close();
  EXPECT_FALSE(q.Enqueue(Bytes(1), true, 1));
  EXPECT_FALSE(q.IsDrained());
  EXPECT_TRUE(q.TryTake(1000));
  EXPECT_TRUE(q.IsDrained());
  // With the clock standing still only the close can end a taker's wait, whether it began
  // before the close or after it.
  ScopedFakeClock clock;
  WatchQueue waiting(1000, 10);
  auto taken = std::async(std::launch::async, [&] { return waiting.TryTake(10'000); });
  waiting.Close();
  ASSERT_EQ(taken.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_FALSE(taken.get());
}

TEST(WatchQueue, BudgetsBelowOneAreRaised) {
  WatchQueue q(0, 0);
  EXPECT_FALSE(q.Enqueue({}, true, 0));
  EXPECT_FALSE(q.Enqueue({}, true, 1)) << "a second key frame flushes the first";
  EXPECT_EQ(q.Dropped(), 1);
}

}  // namespace
}  // namespace Pylonar::Tests
