#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "main/serve/input/owner_keys.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

TEST(OwnerKeys, TheOwnersReleaseOfARemoteHeldKeyIsAnswered) {
  std::vector<int> repressed;
  auto repress = [&](int code) { repressed.push_back(code); };
  auto& t = OwnerKeys::Tracker();
  t.MarkFriend(0xA0);  // the remote user holds left Shift
  EXPECT_FALSE(OwnerKeys::OnLocalKey(0xA0, false, true, repress));
  EXPECT_TRUE(OwnerKeys::OnLocalKey(0xA0, false, false, repress));
  EXPECT_EQ(repressed, std::vector<int>{0xA0});
  // A key the remote user does not hold goes up as it is.
  EXPECT_FALSE(OwnerKeys::OnLocalKey('A', false, false, repress));
  // The remote user's release is only sent when the owner does not hold the key.
  OwnerKeys::OnLocalKey(0xA0, false, true, repress);
  EXPECT_FALSE(t.UnmarkFriend(0xA0));
  EXPECT_EQ(repressed, std::vector<int>{0xA0});
}

TEST(OwnerKeys, OneWatchForSeveralUsers) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("320x200x24", &why)) GTEST_SKIP() << why;
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
  OwnerKeys::Stop();  // nobody registered: nothing
  EXPECT_EQ(OwnerKeys::Users(), 0);
  OwnerKeys::Start();
  OwnerKeys::Start();
  EXPECT_TRUE(OwnerKeys::Watching());
  OwnerKeys::Tracker().MarkFriend('B');
  std::vector<int> repressed;
  EXPECT_TRUE(OwnerKeys::OnLocalKey('B', false, false, [&](int code) { repressed.push_back(code); }));
  EXPECT_EQ(repressed, std::vector<int>{'B'});
  OwnerKeys::Stop();
  EXPECT_TRUE(OwnerKeys::Watching());
  OwnerKeys::Stop();
  EXPECT_FALSE(OwnerKeys::Watching());
  EXPECT_EQ(OwnerKeys::Users(), 0);
  // The tracker starts clean for the next users.
  EXPECT_TRUE(OwnerKeys::Tracker().UnmarkFriend('B'));
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace Pylonar::Companion
