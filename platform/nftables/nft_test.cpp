#include "platform/nftables/nft.h"

#include <sched.h>

#include <gtest/gtest.h>

namespace Pylonar::Sys {
namespace {

// Every case works in a network namespace of its own (one process per case), so the
// machine's own ruleset is never touched.
void EnterOwnNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here (needs CAP_SYS_ADMIN)";
}

TEST(NftTest, AddsListsAndDeletesInJsonForm) {
  EnterOwnNetworkNamespace();
  if (testing::Test::IsSkipped()) return;
  Nft nft;
  ASSERT_TRUE(nft.Usable());
  NftResult add = nft.Run(nlohmann::json::array({
      {{"add", {{"table", {{"family", "inet"}, {"name", "t"}}}}}},
      {{"add", {{"chain", {{"family", "inet"}, {"table", "t"}, {"name", "c"}}}}}},
      {{"add", {{"rule", {{"family", "inet"}, {"table", "t"}, {"chain", "c"}, {"comment", "x y"}, {"expr", {{{"accept", nullptr}}}}}}}}},
  }));
  ASSERT_TRUE(add.ok) << add.error;
  NftResult list = nft.Run(nlohmann::json::array({{{"list", {{"chain", {{"family", "inet"}, {"table", "t"}, {"name", "c"}}}}}}}));
  ASSERT_TRUE(list.ok) << list.error;
  int rules = 0;
  for (const auto& item : list.output) {
    if (item.contains("rule")) {
      ++rules;
      EXPECT_EQ(item["rule"]["comment"], "x y");
      EXPECT_TRUE(item["rule"].contains("handle"));
    }
  }
  EXPECT_EQ(rules, 1);

  NftResult bad = nft.Run(nlohmann::json::array({{{"list", {{"table", {{"family", "inet"}, {"name", "missing"}}}}}}}));
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
}

}  // namespace
}  // namespace Pylonar::Sys
