// Phones allowed to unlock: requests, approvals, revocations, the PIN lock's veto and the
// ten-minute pre-approval on the fake clock.
#include "main/security/unlock_phones.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/security/pin_lock.h"
#include "main/base/platform_hooks.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Security {
namespace {

using Map = std::map<std::string, std::string>;

class UnlockPhonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    changed_ = UnlockPhones::Changed.connect([this] { ++changes; });
    requested_ = UnlockPhones::Requested.connect([this](const std::string& id) { asked.push_back(id); });
    Base::Platform::SetLog([this](std::string_view line) { log.emplace_back(line); });
  }
  void TearDown() override { Base::Platform::SetLog(nullptr); }

  int changes = 0;
  std::vector<std::string> asked;
  std::vector<std::string> log;
  boost::signals2::scoped_connection changed_, requested_;
};

TEST_F(UnlockPhonesTest, RequestApproveRevokeCycle) {
  UnlockPhones::Request("p1", "Pixel");
  EXPECT_EQ(UnlockPhones::Pending(), std::vector<std::string>{"p1"});
  EXPECT_EQ(UnlockPhones::NameOf("p1"), "Pixel");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(asked, std::vector<std::string>{"p1"});
  EXPECT_EQ(log.size(), 1u);

  EXPECT_TRUE(UnlockPhones::Approve("p1"));
  EXPECT_EQ(UnlockPhones::List(), (Map{{"p1", "Pixel"}}));
  EXPECT_TRUE(UnlockPhones::Pending().empty());
  EXPECT_FALSE(UnlockPhones::Approve("p1")) << "no request left";

  // The same phone under its stored name changes nothing and raises nothing.
  changes = 0;
  asked.clear();
  UnlockPhones::Request("p1", "Pixel");
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(asked.empty());
  // Under a new name it becomes a pending request; approving stores the new name.
  UnlockPhones::Request("p1", "Pixel 8");
  EXPECT_EQ(asked, std::vector<std::string>{"p1"});
  EXPECT_TRUE(UnlockPhones::Approve("p1"));
  EXPECT_EQ(UnlockPhones::List(), (Map{{"p1", "Pixel 8"}}));

  // Revoked: remembered as refused; asking again under the same name is ignored.
  UnlockPhones::Revoke("p1");
  EXPECT_TRUE(UnlockPhones::List().empty());
  EXPECT_EQ(UnlockPhones::RefusedName("p1"), "Pixel 8");
  EXPECT_EQ(UnlockPhones::NameOf("p1"), std::nullopt);
  EXPECT_EQ(UnlockPhones::Requests(), (Map{{"p1", "Pixel 8"}}));
  changes = 0;
  asked.clear();
  UnlockPhones::Request("p1", "Pixel 8");
  EXPECT_EQ(changes, 0);
  UnlockPhones::Request("p1", "Pixel 9");
  EXPECT_EQ(UnlockPhones::NameOf("p1"), "Pixel 9");
  EXPECT_EQ(asked, std::vector<std::string>{"p1"});
  // A revoked phone can be approved again from its marked request.
  UnlockPhones::Revoke("nobody");
  UnlockPhones::Request("p2", "Tab");
  EXPECT_TRUE(UnlockPhones::Approve("p2"));
  UnlockPhones::Revoke("p2");
  EXPECT_TRUE(UnlockPhones::Approve("p2"));
  EXPECT_EQ(UnlockPhones::List(), (Map{{"p2", "Tab"}}));
}

TEST_F(UnlockPhonesTest, RevokeKeepsAPendingRequestsText) {
  UnlockPhones::Request("p1", "Old");
  UnlockPhones::Approve("p1");
  UnlockPhones::Request("p1", "New");
  UnlockPhones::Revoke("p1");
  EXPECT_EQ(UnlockPhones::NameOf("p1"), "New");
  EXPECT_EQ(UnlockPhones::RefusedName("p1"), std::nullopt);
}

// Removed (unlike revoked) leaves nothing behind: the phone asking again under its old name
// is a pending request that is announced and can be approved again.
TEST_F(UnlockPhonesTest, ARemovedPhoneThatAsksAgainCanBeApprovedAgain) {
  UnlockPhones::Request("p1", "Pixel");
  ASSERT_TRUE(UnlockPhones::Approve("p1"));
  UnlockPhones::Request("p2", "Tab");
  changes = 0;
  asked.clear();
  UnlockPhones::Remove("p1");
  UnlockPhones::Remove("p2");
  EXPECT_TRUE(UnlockPhones::List().empty());
  EXPECT_TRUE(UnlockPhones::Requests().empty()) << "no refusal mark, no request";
  EXPECT_EQ(changes, 2);
  UnlockPhones::Remove("p1");
  EXPECT_EQ(changes, 2) << "nothing left to remove, nothing raised";

  UnlockPhones::Request("p1", "Pixel");
  EXPECT_EQ(asked, std::vector<std::string>{"p1"});
  EXPECT_EQ(UnlockPhones::Pending(), std::vector<std::string>{"p1"});
  EXPECT_TRUE(UnlockPhones::Approve("p1"));
  EXPECT_EQ(UnlockPhones::List(), (Map{{"p1", "Pixel"}}));
}

TEST_F(UnlockPhonesTest, PinLockVetoesApprovals) {
  AppLock::SetPin("1234");
  AppLock::Lock();
  UnlockPhones::Request("p1", "Pixel");
  EXPECT_FALSE(UnlockPhones::Approve("p1"));
  EXPECT_TRUE(UnlockPhones::List().empty());
  // Also a pre-approved phone: its request stays pending and is announced.
  UnlockPhones::Arm("p3");
  UnlockPhones::Request("p3", "Watch");
  EXPECT_EQ(UnlockPhones::NameOf("p3"), "Watch");
  EXPECT_EQ(asked, (std::vector<std::string>{"p1", "p3"}));
  AppLock::UnlockBy("test");
  EXPECT_TRUE(UnlockPhones::Approve("p1"));
}

TEST_F(UnlockPhonesTest, PreApprovalLastsTenMinutes) {
  Tests::ScopedFakeClock clock;
  UnlockPhones::Arm("p1");
  clock->Advance(599000);
  UnlockPhones::Request("p1", "Pixel");
  EXPECT_EQ(UnlockPhones::List(), (Map{{"p1", "Pixel"}}));
  EXPECT_TRUE(asked.empty()) << "only Changed is raised";
  EXPECT_EQ(changes, 1);
  // Used up: the next new request of the same phone asks again.
  UnlockPhones::Request("p1", "Pixel 2");
  EXPECT_EQ(asked, std::vector<std::string>{"p1"});

  UnlockPhones::Arm("p2");
  clock->Advance(600000);
  UnlockPhones::Request("p2", "Tab");
  EXPECT_EQ(UnlockPhones::NameOf("p2"), "Tab") << "at the deadline it is a normal request";
  UnlockPhones::Arm("p4");
  UnlockPhones::Request("p5", "Other");
  EXPECT_EQ(UnlockPhones::NameOf("p5"), "Other") << "armed for another phone";
  UnlockPhones::Disarm();
  UnlockPhones::Request("p4", "Gone");
  EXPECT_EQ(UnlockPhones::NameOf("p4"), "Gone");
}

TEST_F(UnlockPhonesTest, KeepOnlyAndDamagedSettings) {
  UnlockPhones::Request("a", "A");
  UnlockPhones::Request("b", "B");
  UnlockPhones::Request("c", "C");
  UnlockPhones::Approve("c");
  changes = 0;
  UnlockPhones::KeepOnly({"b", "c"});
  EXPECT_EQ(UnlockPhones::Pending(), std::vector<std::string>{"b"});
  EXPECT_EQ(UnlockPhones::List(), (Map{{"c", "C"}})) << "allowed phones are not pruned";
  EXPECT_EQ(changes, 1);
  UnlockPhones::KeepOnly({"b"});
  EXPECT_EQ(changes, 1) << "nothing removed, nothing raised";

  Base::Prefs::SetString(UnlockPhones::RequestsKey, "[1,2]");
  EXPECT_TRUE(UnlockPhones::Requests().empty());
  Base::Prefs::SetString(UnlockPhones::RequestsKey, R"({"x":5,"y":"Y"})");
  EXPECT_EQ(UnlockPhones::Requests(), (Map{{"y", "Y"}}));
  EXPECT_FALSE(UnlockPhones::Approve("x"));
  Base::Prefs::SetString(UnlockPhones::AllowedKey, "not json");
  UnlockPhones::Request("z", "Z");
  EXPECT_TRUE(UnlockPhones::Approve("z"));
  EXPECT_EQ(UnlockPhones::List(), (Map{{"z", "Z"}}));
}

}  // namespace
}  // namespace Pylonar::Security
