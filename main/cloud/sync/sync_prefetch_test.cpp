// The batched prefetch into the account's answer cache, and its pauses.
#include <gtest/gtest.h>

#include "main/cloud/sync/sync_test_support.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

TEST_F(SyncTest, PrefetchFillsTheCacheAndBacksOffAfter404) {
  int asked = 0;
  int status = 200;
  cloud.OnPrefix("GET", "/prefetch", [&](const Request&) {
    ++asked;
    // The docs part carries its body as JSON text, while the otp part is a 404 without a body.
    Json body{{"docs", {{"status", 200}, {"body", R"({"items":[],"more":false})"}}},
              {"otp", {{"status", 404}}}};
    return Answer{status, body.dump()};
  });
  sync->Prefetcher().Prefetch(false, false, true);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(account->Cache().CachedGet(DocFeed::FeedPath("docs", 0)).found);
  // The clock has not moved since the first call, so the cached answers are within the 10 seconds
  // that count as fresh.
  sync->Prefetcher().Prefetch(false, false, true);
  EXPECT_EQ(asked, 1) << "everything fresh in the cache";

  (*clock).Advance(30'000);
  // 30 seconds make the cache stale, so this call does reach the service, and its 404 starts the
  // pause.
  status = 404;
  sync->Prefetcher().Prefetch(false, false, true);
  EXPECT_EQ(asked, 2);
  (*clock).Advance(3'000'000);
  // 3,000,000 of the pause's 3,600,000 ms have gone by; the 700,000 added further down end it.
  sync->Prefetcher().Prefetch(false, false, true);
  EXPECT_EQ(asked, 2) << "paused for an hour";
  sync->Sync();
  EXPECT_EQ(account->CurrentState().kind, AccountState::Kind::Running) << "passes still fetch the feeds";
  (*clock).Advance(700'000);
  // The clock has moved 3,730,000 ms in all, over an hour, so the account gets an ID token valid
  // from the present time.
  account->Tokens().SetIdToken("token-1", Sys::UnixMs() + 3'600'000);
  sync->Prefetcher().Prefetch(false, false, true);
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace Pylonar::Cloud
