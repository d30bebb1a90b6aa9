// The input side of a browser session: the queue's capacity and order, the input thread's end,
// and what is logged of refused and lost messages.
#include "main/webremote/session_inbox.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

size_t LogLinesWith(const std::string& text) {
  std::ifstream in(Base::App::LogFolder() / Base::App::LogFileName());
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

TEST(SessionInbox, TheInputThreadRunsWhatWaitsInOrderUntilTheSessionEnds) {
  SessionInbox in;
  for (size_t i = 0; i < SessionInbox::Capacity; ++i) EXPECT_TRUE(in.Put(Json(i))) << i;
  EXPECT_FALSE(in.Put(Json("dropped")));
  std::mutex mu;
  std::vector<size_t> ran;
  std::atomic<bool> ended{false};
  in.Start(
      [&](const Json& m) {
        std::lock_guard lock(mu);
        ran.push_back(m.get<size_t>());
        if (ran.size() == 10) ended = true;
      },
      [&] { return ended.load(); });
  in.Join(5000);
  // The ended session stops the thread before the eleventh message.
  ASSERT_EQ(ran.size(), 10u);
  for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], i);
}

TEST(SessionInbox, AJoinLeavesAThreadThatDoesNotEndInTime) {
  // The thread keeps its inbox, as a session's input thread keeps its session.
  auto in = std::make_shared<SessionInbox>();
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto inside = std::make_shared<std::atomic<bool>>(false);
  in->Put(Json("stuck"));
  in->Start(
      [in, gate, inside](const Json&) {
        *inside = true;
        gate.wait();
      },
      [] { return false; });
  ASSERT_TRUE(Tests::WaitUntil([&] { return inside->load(); }));
  in->Complete();
  in->Join(50);  // returns although the thread still runs
  EXPECT_FALSE(in->Put(Json("after")));
  release.set_value();
}

TEST(SessionInbox, RefusalsAreLoggedOncePerReasonAndLossesAtMostEvery10Seconds) {
  std::filesystem::create_directories(Base::App::LogFolder());
  Tests::ScopedFakeClock clock;
  SessionInbox in;
  EXPECT_TRUE(in.FirstRefusal("not-json"));
  EXPECT_FALSE(in.FirstRefusal("not-json"));
  EXPECT_TRUE(in.FirstRefusal("empty"));
  const size_t before = LogLinesWith("a message (key) was lost");
  in.Lost("key", "bad");
  clock->Advance(SessionInbox::LostLogEveryMs - 1);
  in.Lost("key", "bad");
  EXPECT_EQ(LogLinesWith("a message (key) was lost"), before + 1);
  clock->Advance(1);
  in.Lost("key", "bad");
  EXPECT_EQ(LogLinesWith("a message (key) was lost"), before + 2);
}

}  // namespace
}  // namespace Pylonar::Web
