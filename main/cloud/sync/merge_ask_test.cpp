// The merge question before a PC's first upload to an account.
#include <gtest/gtest.h>

#include "main/cloud/sync/sync_test_support.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

TEST_F(SyncTest, TheMergeQuestionComesOnceAndKeepingApartMarksLocalOnly) {
  // Without this, a recorded answer would make Check return before it counts h1.
  account->Record().EditRecord([](Json& r) { r.erase(MergeAsk::AnsweredEntry); });
  vault->Put(NewHost("h1", "alpha"));
  int asked = 0;
  sync->Merge().Asked.connect([&](const DocSync::MergeQuestion& q) {
    ++asked;
    EXPECT_EQ(q.hosts, 1);
    EXPECT_EQ(q.account, "a@example.org");
  });
  // The second pass finds the question already pending, so it stops too but does not raise Asked
  // again.
  sync->Sync();
  sync->Sync();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(service.Open("docs", "h:h1", key)) << "nothing goes up before the answer";
  ASSERT_TRUE(sync->Merge().Pending());

  sync->Merge().Answer(false);
  EXPECT_FALSE(sync->Merge().Pending());
  EXPECT_TRUE(vault->Find("h1")->LocalOnly);
  // Now h1 is local-only and the question answered, so this pass is no longer stopped by it, yet
  // h1 must still stay here.
  sync->Sync();
  EXPECT_FALSE(service.Open("docs", "h:h1", key));
}

}  // namespace
}  // namespace Pylonar::Cloud
