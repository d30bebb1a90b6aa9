// The sync history's calls and the texts of their failures.
#include <gtest/gtest.h>

#include "main/cloud/sync/sync_test_support.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

// The cases run in order on one signed-in account, and the sign-in is taken away only at the end,
// since the calls before it need one.
TEST_F(SyncTest, HistoryCallsGiveTextsAndARestoreWakesTheLoop) {
  cloud.On("GET", SyncHistory::DaysPath, [](const Request&) {
    // The service's "otp" count comes back as the day's Codes, and its "docs" count as Docs.
    return Answer{200, R"({"days":[{"day":20450,"label":"1 Jan","docs":3,"otp":1}]})"};
  });
  cloud.On("POST", SyncHistory::RestorePath, [](const Request&) { return Answer{200, R"({"count":4})"}; });
  cloud.On("GET", SyncHistory::TrashPath, [&](const Request&) {
    // Only the first item is sealed under the account's key and bound to its own id, so it alone
    // opens; its title is the address in the opened text.
    Json items = Json::array({
        Json{{"collection", "docs"}, {"id", "h:1"}, {"payload", DocCrypt::Seal(key, R"({"address":"a.org"})", "h:1")},
             {"deletedAt", 5}},
        Json{{"collection", "docs"}, {"id", "h:2"}, {"payload", DocCrypt::Seal(std::string(32, 'x'), "{}", "h:2")}},
        Json{{"collection", "otp"}, {"id", "o"}, {"payload", "c2hvcnQ="}},
    });
    return Answer{200, Json{{"items", items}}.dump()};
  });
  // The refusal carries an errorCode, and SetKeep hands back that code instead of a text made from
  // the status 403.
  cloud.On("POST", SyncHistory::KeepPath, [](const Request&) { return Answer{403, R"({"errorCode":"plan"})"}; });

  auto [days, error, keep] = sync->History().Days();
  ASSERT_TRUE(days);
  EXPECT_EQ(days->at(0).Docs, 3);
  EXPECT_EQ(days->at(0).Codes, 1);
  EXPECT_TRUE(keep) << "no keep member means on";
  EXPECT_EQ(std::get<0>(sync->History().SetKeep(false)), "plan");
  auto [trash, terror] = sync->History().Trash();
  ASSERT_TRUE(trash);
  ASSERT_EQ(trash->size(), 1u) << "other keys and short payloads are left out";
  EXPECT_EQ(trash->at(0).Title, "a.org");
  EXPECT_EQ(trash->at(0).Kind, SyncHistory::HostKind);

  Tests::EventCount passes;
  // The loop's first pass is over when this returns, so the second pass counted below is the one
  // Restore woke.
  CountPasses(passes);
  EXPECT_EQ(sync->History().Restore(20450).second, 4);
  passes.WaitFor(2);
  EXPECT_EQ(passes.Value(), 2);

  account->Record().EditRecord([](Json& r) { r.erase(AccountRecord::RefreshTokenEntry); });
  EXPECT_EQ(std::get<1>(sync->History().Days()), SyncHistory::NotSignedInText);
}

}  // namespace
}  // namespace Pylonar::Cloud
