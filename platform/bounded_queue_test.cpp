/*
 * Checks the queue on one thread for capacity, order and completion, then with a second thread for
 * the blocking take, whose result comes back through a future.
 */
#include "platform/bounded_queue.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

namespace {

using Pylonar::Sys::BoundedQueue;

TEST(BoundedQueue, PutsStopAtTheCapacityAndAtTheEndWhileTakesDrainInOrder) {
  BoundedQueue<std::string> q(2);
  EXPECT_TRUE(q.TryAdd("a"));
  EXPECT_TRUE(q.TryAdd("b"));
  EXPECT_FALSE(q.TryAdd("c"));
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(q.TryTake(), "a");
  EXPECT_TRUE(q.TryAdd("c"));
  q.Complete();
  EXPECT_TRUE(q.Completed());
  EXPECT_FALSE(q.TryAdd("d"));
  EXPECT_EQ(q.Take(), "b");
  EXPECT_EQ(q.Take(), "c");
  EXPECT_EQ(q.Take(), std::nullopt);
  EXPECT_EQ(q.TryTake(), std::nullopt);
}

TEST(BoundedQueue, ATakeWaitsForAnItemOrTheEnd) {
  BoundedQueue<int> q(1);
  // The new thread may reach Take before or after the put; both orders must give 7, so no sleep is
  // needed.
  auto first = std::async(std::launch::async, [&] { return q.Take(); });
  EXPECT_TRUE(q.TryAdd(7));
  EXPECT_EQ(first.get(), 7);
  auto second = std::async(std::launch::async, [&] { return q.Take(); });
  q.Complete();
  EXPECT_EQ(second.get(), std::nullopt);
}

}  // namespace
