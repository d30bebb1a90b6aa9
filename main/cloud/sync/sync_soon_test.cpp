// The wake-up of the account loop after local changes.
#include <gtest/gtest.h>

#include "main/cloud/sync/sync_test_support.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

TEST_F(SyncTest, ThreeEditsWakeTheLoopOnce) {
  AccountState running = AccountState::Of(AccountState::Kind::Running);
  account->SetState(running);
  sync->Install();
  Tests::EventCount passes;
  CountPasses(passes);
  ASSERT_EQ(passes.Value(), 1);
  for (int i = 0; i < 3; ++i) {
    vault->Put(NewHost("h" + std::to_string(i), "n"));
    (*clock).Advance(500);
  }
  EXPECT_EQ(passes.Value(), 1);
  (*clock).Advance(1000);
  passes.WaitFor(2);
  // A third wake would start its pass at once; none comes.
  EXPECT_FALSE(passes.WaitFor(3, 50));
  EXPECT_EQ(passes.Value(), 2);
}

}  // namespace
}  // namespace Pylonar::Cloud
