// Live figures and their history on the fake clock: a sample every 3 s kept for 120 s, the
// management setting, the idle close of the counters, and the ping loop with a stand-in echo.
#include "main/serve/panels/pc_stats.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace T = Tests;

class PcStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    neighbours->runAtOnce = true;
    neighbours->echo = [this](const std::string& host, int timeoutMs) {
      echoes.push_back(host + " " + std::to_string(timeoutMs));
      return echoMs;
    };
    neighbours->gpuLoad = [] { return std::optional<double>(42.26); };
    neighbours->gpuBytes = [] { return std::optional<int64_t>(0); };
  }
  PcTestNeighbours neighbours;
  T::ScopedFakeClock clock;
  PcStats stats{neighbours};
  std::vector<std::string> echoes;
  int echoMs = 0;
};

TEST_F(PcStatsTest, HistoryIsSampledEveryThreeSecondsOverTwoMinutes) {
  stats.StartHistory();
  stats.StartHistory();  // a second start adds no second sampler
  clock->Advance(2999);
  EXPECT_TRUE(stats.HistoryRows().empty());
  clock->Advance(1);
  ASSERT_EQ(stats.HistoryRows().size(), 1u);
  clock->Advance(120'000 - 3000);
  Json rows = stats.HistoryRows();
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0][0], 117'000);
  EXPECT_EQ(rows[39][0], 0);
  clock->Advance(60'000);
  rows = stats.HistoryRows();
  ASSERT_EQ(rows.size(), 41u);  // a sample exactly 120 s old is kept
  EXPECT_EQ(rows[0][0], 120'000);
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i - 1][0].get<int64_t>() - rows[i][0].get<int64_t>(), 3000);
  const Json& last = rows[40];
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(last[3], 42.3);  // GPU, one decimal
  EXPECT_TRUE(last[2].is_number());  // memory percent
  EXPECT_TRUE(last[4].is_number_integer() && last[5].is_number_integer());

  // Management off empties the history and keeps it empty; on again fills it within 3 s.
  Base::Prefs::SetBool(PcManage::ManagementKey, false);
  EXPECT_FALSE(stats.IsRecording());
  clock->Advance(3000);
  EXPECT_TRUE(stats.HistoryRows().empty());
  clock->Advance(30'000);
  EXPECT_TRUE(stats.HistoryRows().empty());
  Base::Prefs::SetBool(PcManage::ManagementKey, true);
  clock->Advance(3000);
  EXPECT_EQ(stats.HistoryRows().size(), 1u);
}

TEST_F(PcStatsTest, CountersCloseTwentySecondsAfterTheLastUseUnlessTheHistoryRecords) {
  Json live = stats.Live(true);
  EXPECT_TRUE(stats.IsOpen());
  EXPECT_GT(live["memory_total"].get<int64_t>(), 0);
  EXPECT_FALSE(live.contains("gpu_bytes"));  // only above 0
  EXPECT_EQ(live["gpu"], 42.3);
  clock->Advance(19'999);
  EXPECT_TRUE(stats.IsOpen());
  clock->Advance(5001);
  EXPECT_FALSE(stats.IsOpen());

  stats.StartHistory();
  stats.Live(true);
  clock->Advance(60'000);
  EXPECT_TRUE(stats.IsOpen());
}

TEST_F(PcStatsTest, ThePingLoopProbesEveryFiveSecondsWhileInUse) {
  EXPECT_EQ(stats.PingMs(), -1);  // nothing measured yet
  clock->Advance(0);
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0], std::string(PcStats::PingHostDefault) + " 1500");
  EXPECT_EQ(stats.PingMs(), 1);  // a reply under 1 ms reports 1
  echoMs = -1;
  clock->Advance(5000);
  EXPECT_EQ(stats.PingMs(), -1);
  // Twenty seconds without use: no more probes, and the history does not count as use.
  stats.StartHistory();
  const size_t before = echoes.size();
  clock->Advance(21'000);
  const size_t after = echoes.size();
  EXPECT_LE(after - before, 4u);
  clock->Advance(60'000);
  EXPECT_EQ(echoes.size(), after);
}

}  // namespace
}  // namespace Pylonar::Companion
