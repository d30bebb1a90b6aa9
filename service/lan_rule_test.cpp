#include "service/lan_rule.h"

#include <sched.h>

#include <gtest/gtest.h>

#include "platform/nftables/nft.h"

namespace Pylonar::Service {
namespace {
using nlohmann::json;

struct SeenRule {
  int64_t handle;
  std::string comment;
  std::string protocol;
};

// The rules of the program's LAN chain as the kernel holds them.
std::vector<SeenRule> ChainRules() {
  Sys::Nft nft;
  auto list = nft.Run(json::array({{{"list", {{"chain", {{"family", "inet"}, {"table", "pylonar"}, {"name", "lan"}}}}}}}));
  std::vector<SeenRule> out;
  if (!list.ok) return out;
  for (const auto& item : list.output) {
    if (!item.contains("rule")) continue;
    const auto& r = item["rule"];
    std::string protocol;
    json expr = r.value("expr", json::array());
    json first = expr.empty() ? json::object() : expr[0];
    if (first.contains("match")) protocol = first["match"]["left"]["payload"].value("protocol", "");
    out.push_back({r.value("handle", int64_t{0}), r.value("comment", ""), protocol});
  }
  return out;
}

// One process per case: the namespace made here ends with the case.
class LanRuleTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here (needs CAP_SYS_ADMIN)";
    firewall_ = MakeNftFirewall();
  }
  std::unique_ptr<Firewall> firewall_;
};

TEST_F(LanRuleTest, EnsureAddsOnePairAndKeepsItForTheSameApp) {
  ASSERT_EQ(firewall_->EnsureLanRule("/opt/pylonar/Pylonar"), LanOk);
  auto first = ChainRules();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].comment, "Pylonar (LAN, Pylonar Service) /opt/pylonar/Pylonar");
  EXPECT_EQ(first[0].protocol, "ip");
  EXPECT_EQ(first[1].protocol, "ip6");

  ASSERT_EQ(firewall_->EnsureLanRule("/opt/pylonar/Pylonar"), LanOk);
  auto again = ChainRules();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].handle, first[0].handle) << "an up-to-date rule is left alone";
}

TEST_F(LanRuleTest, NewAppReplacesThePairAndForeignRulesStay) {
  Sys::Nft nft;
  ASSERT_EQ(firewall_->EnsureLanRule("/opt/a/Pylonar"), LanOk);
  auto foreign = nft.Run(json::array({{{"add",
                                        {{"rule",
                                          {{"family", "inet"},
                                           {"table", "pylonar"},
                                           {"chain", "lan"},
                                           {"comment", "someone else's"},
                                           {"expr", json::array({{{"accept", nullptr}}})}}}}}}}));
  ASSERT_TRUE(foreign.ok) << foreign.error;

  ASSERT_EQ(firewall_->EnsureLanRule("/home/u/apps/Pylonar"), LanOk);
  auto rules = ChainRules();
  ASSERT_EQ(rules.size(), 3u);
  int ours = 0;
  for (const auto& r : rules) {
    if (r.comment == "someone else's") continue;
    EXPECT_EQ(r.comment, "Pylonar (LAN, Pylonar Service) /home/u/apps/Pylonar");
    ++ours;
  }
  EXPECT_EQ(ours, 2);

  EXPECT_EQ(firewall_->RemoveLanRule(), LanOk);
  rules = ChainRules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].comment, "someone else's");
}

TEST_F(LanRuleTest, RemoveWithoutTableIsFine) { EXPECT_EQ(firewall_->RemoveLanRule(), LanOk); }

TEST_F(LanRuleTest, LongPathIsNamedByItsDigest) {
  std::string path = "/" + std::string(200, 'p') + "/Pylonar";
  std::string comment = LanRuleComment(path);
  EXPECT_LE(comment.size(), 127u);
  EXPECT_EQ(comment.rfind("Pylonar (LAN, Pylonar Service) sha256:", 0), 0u);
  EXPECT_NE(LanRuleComment(path + "x"), comment);
  ASSERT_EQ(firewall_->EnsureLanRule(path), LanOk);
  auto rules = ChainRules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].comment, comment);
}

}  // namespace
}  // namespace Pylonar::Service
