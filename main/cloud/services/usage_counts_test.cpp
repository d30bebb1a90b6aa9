#include <fstream>

#include "main/cloud/cloud_sync.h"
#include "main/cloud/services/services_test_support.h"
#include "main/cloud/services/usage_counts.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {
namespace {

class UsageTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (IsSkipped()) return;
    cloud.On("POST", "/usage", [this](const Request&) {
      std::lock_guard lock(mu);
      Answer a{failNext > 0 ? 500 : 200, "{}"};
      a.hang = hangNext;
      hangNext = false;
      if (failNext > 0) --failNext;
      return a;
    });
  }
  // Waits until `n` flushes have ended (they run on the counter's own thread).
  void FlushesEnded(UsageCounts& usage, uint64_t n) {
    ASSERT_TRUE(Tests::WaitUntil([&] { return usage.FlushesDone() >= n; }));
  }
  std::vector<Json> Reports() { return Bodies("POST", "/usage"); }
  Json SavedUsage() {
    std::ifstream in(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
    Json record = Json::parse(in, nullptr, false);
    return record.is_object() ? record.value(UsageCounts::UsageEntry, Json()) : Json();
  }

  std::mutex mu;
  int failNext = 0;
  bool hangNext = false;
};

TEST_F(UsageTest, TenUsesWithinAMinuteMakeOneFlushAMinuteAfterTheLast) {
  UsageCounts usage(account.get());
  const std::string today = UsageCounts::DayKey(Sys::UnixMs());
  for (int i = 0; i < 10; ++i) {
    if (i > 0) clock->Advance(5'000);
    usage.CountUse("RDP", i % 2 == 0, 100, "direct", i % 2 ? "refused" : "");
  }
  // The counts are in the account record at once, for the account they were counted for.
  EXPECT_EQ(SavedUsage()[UsageCounts::DaysMember][today][UsageCounts::TotalCounter], 10);
  EXPECT_EQ(SavedUsage()[AccountRecord::OwnerMember], "acct-1");

  clock->Advance(59'999);
  EXPECT_EQ(usage.FlushesDone(), 0u);
  clock->Advance(1);
  FlushesEnded(usage, 1);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["day"], today);
  EXPECT_EQ(reports[0]["counts"], (Json{{"uses", 10},
                                        {"ok", 5},
                                        {"failed", 5},
                                        {"ms", 500},
                                        {"way:direct", 10},
                                        {"kind:RDP", 10},
                                        {"why:refused", 5},
                                        {"kind-why:RDP/refused", 5}}));
  EXPECT_FALSE(reports[0].contains("tester"));
  EXPECT_TRUE(usage.Table().empty());
  EXPECT_TRUE(SavedUsage().is_null());
  // Nothing left: no further flush is armed.
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST_F(UsageTest, AFailedDayComesBackAndGoesOutWithLaterCounts) {
  UsageCounts usage(account.get());
  {
    std::lock_guard lock(mu);
    failNext = 1;
    hangNext = true;
  }
  usage.CountUse("SSH", true, 10, "direct", "");
  usage.CountUse("SSH", true, 10, "direct", "");
  clock->Advance(60'000);
  // While the report is under way, another use of the same day is counted.
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("POST", "/usage") == 1; }));
  usage.CountUse("SSH", false, 0, "relay", "timeout");
  EXPECT_EQ(usage.Table().begin()->second.at("uses"), 1);
  cloud.ReleaseHangs();
  FlushesEnded(usage, 1);
  const std::string today = UsageCounts::DayKey(Sys::UnixMs());
  EXPECT_EQ(usage.Table()[today]["uses"], 3);
  EXPECT_EQ(SavedUsage()[UsageCounts::DaysMember][today]["uses"], 3);

  // The retry comes 300 000 ms after the failure, not a minute after the last use.
  clock->Advance(299'999);
  EXPECT_EQ(usage.FlushesDone(), 1u);
  EXPECT_EQ(clock->PendingTimers(), 1u);
  clock->Advance(1);
  FlushesEnded(usage, 2);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["counts"]["uses"], 3);
  EXPECT_EQ(reports[1]["counts"]["ms"], 20);
  EXPECT_EQ(reports[1]["counts"]["way:relay"], 1);
  EXPECT_TRUE(usage.Table().empty());
}

TEST_F(UsageTest, OnlyTheLastThirtyDaysOfThisAccountAreLoaded) {
  const int64_t day = 86'400'000;
  const int64_t now = Sys::UnixMs();
  auto saved = [&](const std::string& owner) {
    account->Record().EditRecord([&](Json& r) {
      r[UsageCounts::UsageEntry] = Json{{"owner", owner},
                                        {"days",
                                         {{UsageCounts::DayKey(now - 31 * day), {{"uses", 1}}},
                                          {UsageCounts::DayKey(now - 30 * day), {{"uses", 2}}},
                                          {UsageCounts::DayKey(now - 2 * day), Json::object()},
                                          {UsageCounts::DayKey(now), {{"uses", 4}, {"bad", "x"}}}}}};
    });
  };
  saved("acct-1");
  {
    UsageCounts usage(account.get());
    auto table = usage.Table();
    EXPECT_EQ(table, (UsageCounts::DayTable{{UsageCounts::DayKey(now - 30 * day), {{"uses", 2}}},
                                            {UsageCounts::DayKey(now), {{"uses", 4}}}}));
  }
  // Counts kept for another account are not this account's.
  saved("acct-2");
  UsageCounts usage(account.get());
  EXPECT_TRUE(usage.Table().empty());
  usage.FlushCounts();
  EXPECT_EQ(cloud.Count("POST", "/usage"), 0u);
}

TEST_F(UsageTest, DayKeysAndNameLimits) {
  // The day turns at 15:00 UTC (midnight in UTC+9), and keys sort as dates.
  EXPECT_EQ(UsageCounts::DayKey(1'767'225'600'000 - 9 * 3'600'000 - 1), "2025-12-31");  // 14:59:59.999 UTC
  EXPECT_EQ(UsageCounts::DayKey(1'767'225'600'000 - 9 * 3'600'000), "2026-01-01");
  EXPECT_LT(UsageCounts::DayKey(1'767'225'600'000 - int64_t{86'400'000} * 100), UsageCounts::DayKey(1'767'225'600'000));

  UsageCounts usage(account.get());
  const std::string kind = "연결";  // two characters of three bytes each
  usage.CountUse(kind, false, 0, "direct", std::string(60, 'x'));
  auto table = usage.Table();
  ASSERT_EQ(table.size(), 1u);
  for (const auto& [name, count] : table.begin()->second) {
    if (name.rfind(UsageCounts::KindWhyPrefix, 0) != 0) continue;
    EXPECT_EQ(name, UsageCounts::KindWhyPrefix + kind + "/" + std::string(37, 'x'));
  }
  // Without an account id nothing is counted.
  SignOut();
  UsageCounts later(account.get());
  later.CountUse("VNC", true, 1, "direct", "");
  EXPECT_TRUE(later.Table().empty());
}

TEST_F(UsageTest, TheHandedOutCounterCountsAndRunningArmsTheFlush) {
  auto usage = std::make_unique<UsageCounts>(account.get());
  usage->Install();
  auto count = usage->Counts();
  count("VNC", true, 40, "direct", "");
  // A sync pass that ends Running sends waiting counts 20 s later.
  account->SetState(AccountState::Of(AccountState::Kind::Running));
  clock->Advance(19'999);
  EXPECT_EQ(usage->FlushesDone(), 0u);
  clock->Advance(1);
  FlushesEnded(*usage, 1);
  EXPECT_EQ(Reports().size(), 1u);
  // Running with nothing waiting arms nothing; a counter that is gone takes no more counts.
  account->SetState(AccountState::Of(AccountState::Kind::Running));
  EXPECT_EQ(clock->PendingTimers(), 0u);
  usage.reset();
  count("VNC", true, 40, "direct", "");
}

}  // namespace
}  // namespace Pylonar::Cloud
