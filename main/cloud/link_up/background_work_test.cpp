// The account's background calls: Close waits for the work that runs and takes no more, and
// a call that throws ends only its own thread.
#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "main/cloud/link_up/background_work.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {
namespace {

TEST(BackgroundWorkTest, CloseJoinsRunningWorkAndDropsWhatComesAfter) {
  BackgroundWork work;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  Tests::EventCount started;
  work.Run([] { throw std::runtime_error("refused"); });
  work.Run([&] {
    started.Add();
    released.wait();
    ++ran;
  });
  ASSERT_TRUE(started.WaitFor(1));

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    work.Close();
    closed = true;
  });
  // Close holds until the running call ends; what is handed in meanwhile never runs.
  ASSERT_TRUE(Tests::SpinUntil([&] { return work.Closed(); })) << "Close never began";
  work.Run([&] { ran += 10; });
  EXPECT_FALSE(closed.load());
  release.set_value();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace Pylonar::Cloud
