// Batches of reader output: bytes join the batch whose turn has not run yet, and a sealed
// batch takes no more, so output never overtakes what was posted after it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "main/ssh/output_batch.h"

namespace Pylonar::Ssh {
namespace {

TEST(OutputBatch, JoinsUntilTakenOrSealedAndKeepsTheOrder) {
  OutputBatch batches;
  // The UI thread's queue of posted turns, run first in first out.
  std::deque<std::function<void()>> queue;
  std::string shown;
  auto add = [&](const std::string& bytes) {
    if (auto b = batches.Add(bytes)) queue.push_back([&, b] { shown += batches.Take(b); });
  };
  auto runAll = [&] {
    while (!queue.empty()) {
      auto turn = std::move(queue.front());
      queue.pop_front();
      turn();
    }
  };

  add("a");
  add("b");
  EXPECT_EQ(queue.size(), 1u);
  runAll();
  add("c");  // after the turn ran: a turn of its own
  EXPECT_EQ(queue.size(), 1u);
  batches.Seal();
  queue.push_back([&] { shown += "[status]"; });
  add("d");
  add("e");
  EXPECT_EQ(queue.size(), 3u);
  runAll();
  EXPECT_EQ(shown, "abc[status]de");
}

}  // namespace
}  // namespace Pylonar::Ssh
