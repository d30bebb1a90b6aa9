#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "main/serve/input/owner_keys.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

TEST(OwnerKeys, TheOwnersReleaseOfARemoteHeldKeyIsAnswered) {
  std::vector<int> repressed;
  auto repress = [&](int code) { repressed.push_back(code); };
  OwnerKeys keys;
  auto& t = keys.Tracker();
  t.MarkFriend(0xA0);  // the remote user holds left Shift
  EXPECT_FALSE(keys.OnLocalKey(0xA0, false, true, repress));
  EXPECT_TRUE(keys.OnLocalKey(0xA0, false, false, repress));
  EXPECT_EQ(repressed, std::vector<int>{0xA0});
  // A key the remote user does not hold goes up as it is.
  EXPECT_FALSE(keys.OnLocalKey('A', false, false, repress));
  // The remote user's release is only sent when the owner does not hold the key.
  keys.OnLocalKey(0xA0, false, true, repress);
  EXPECT_FALSE(t.UnmarkFriend(0xA0));
  EXPECT_EQ(repressed, std::vector<int>{0xA0});
}

TEST(OwnerKeys, OneWatchForSeveralUsers) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("320x200x24", &why)) GTEST_SKIP() << why;
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
  OwnerKeys keys;
  keys.Stop();  // nobody registered: nothing
  EXPECT_EQ(keys.Users(), 0);
  keys.Start();
  keys.Start();
  EXPECT_TRUE(keys.Watching());
  keys.Tracker().MarkFriend('B');
  std::vector<int> repressed;
  EXPECT_TRUE(keys.OnLocalKey('B', false, false, [&](int code) { repressed.push_back(code); }));
  EXPECT_EQ(repressed, std::vector<int>{'B'});
  keys.Stop();
  EXPECT_TRUE(keys.Watching());
  keys.Stop();
  EXPECT_FALSE(keys.Watching());
  EXPECT_EQ(keys.Users(), 0);
  // The tracker starts clean for the next users.
  EXPECT_TRUE(keys.Tracker().UnmarkFriend('B'));
  // A watch still running when its owner goes ends with it; another watch is its own.
  {
    OwnerKeys other;
    other.Start();
    EXPECT_TRUE(other.Watching());
    EXPECT_FALSE(keys.Watching());
  }
  unsetenv("DISPLAY");
}

// The last user's Stop ends the watch even when a new user comes while it waits for the watch:
// the new user's Start cannot revive the old watch, so that Stop returns while the new one runs.
TEST(OwnerKeys, AStartWhileTheLastStopWaitsLetsTheOldWatchEnd) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("320x200x24", &why)) GTEST_SKIP() << why;
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
  OwnerKeys keys;
  keys.Start();
  ASSERT_TRUE(keys.Watching());
  auto stopped = std::async(std::launch::async, [&] { keys.Stop(); });
  // The user is gone once the Stop has taken it; the next one comes at once.
  ASSERT_TRUE(Tests::SpinUntil([&] { return keys.Users() == 0; })) << "the Stop never took its user";
  keys.Start();
  const bool ended = stopped.wait_for(std::chrono::milliseconds(Tests::Scaled(Tests::WaitLimitMs))) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the old watch runs on beside the new one";
  EXPECT_EQ(keys.Users(), 1);
  EXPECT_TRUE(keys.Watching());
  keys.Stop();
  stopped.get();
  EXPECT_FALSE(keys.Watching());
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace Pylonar::Companion
