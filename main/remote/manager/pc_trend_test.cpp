// The statistics trend: samples of replies, the 120 s window, seeding from history rows, and
// the sparkline geometry (mapping, breaks, dots).
#include "main/remote/manager/pc_trend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/clock.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;

TEST(PcTrendTest, ASampleReadsTheMembersOfAReply) {
  Tests::ScopedFakeClock clock;
  struct Case {
    Json live;
    std::optional<double> cpu, mem, gpu;
    int64_t in, out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {Json{{"cpu", 12.5}, {"gpu", 3}, {"memory_used", 4}, {"memory_total", 16}, {"received", 1000}, {"sent", 20}},
       12.5, 25.0, 3.0, 1000, 20},
      {Json{{"cpu", "12"}, {"memory_used", 4}}, std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {Json{{"memory_total", 8}}, std::nullopt, 0.0, std::nullopt, 0, 0},
      {Json{{"memory_used", 1}, {"memory_total", 0}}, std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {Json{{"received", 1e20}, {"sent", nan}}, std::nullopt, std::nullopt, std::nullopt,
       std::numeric_limits<int64_t>::max(), 0},
      {Json{{"received", 18446744073709551615u}, {"sent", -5}}, std::nullopt, std::nullopt, std::nullopt,
       std::numeric_limits<int64_t>::max(), -5},
  };
  for (const auto& c : cases) {
    PcTrend trend;
    trend.Add(c.live);
    auto p = trend.Points();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], (TrendPoint{Sys::TickMs(), c.cpu, c.mem, c.gpu, c.in, c.out})) << c.live.dump() << " gave " << p[0].ToString();
  }
}

TEST(PcTrendTest, TheTrendKeepsTwoMinutesFromTheNewestSample) {
  Tests::ScopedFakeClock clock;
  PcTrend trend;
  trend.Add(Json{{"cpu", 1}});
  clock->Advance(120000);
  trend.Add(Json{{"cpu", 2}});
  EXPECT_EQ(trend.Points().size(), 2u);  // exactly 120 s old stays
  clock->Advance(1);
  trend.Add(Json{{"cpu", 3}});
  auto series = trend.Series([](const TrendPoint& p) { return p.Cpu; });
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].second, 2);
  EXPECT_EQ(series[1].second, 3);
}

TEST(PcTrendTest, SeedingTakesTheGoodRowsInTimeOrderAndReplacesTheTrend) {
  Tests::ScopedFakeClock clock;
  PcTrend trend;
  trend.Add(Json{{"cpu", 99}});
  EXPECT_FALSE(trend.Seed(Json::object()));
  EXPECT_EQ(trend.Points().size(), 1u);
  const int64_t now = Sys::TickMs();
  Json rows = Json::array({Json::array({3000, 30, nullptr, 1, 2, 3}), Json::array({120001, 1, 1, 1, 1, 1}),
                           Json::array({120000, 5, 5, 5, 5, 5}), Json::array({nullptr, 1, 1, 1, 1, 1}),
                           Json::array({2000, 1, 1, 1, 1}), 7, Json::array({9000, "a", 2, 3, "b", 4})});
  ASSERT_TRUE(trend.Seed(rows));
  auto p = trend.Points();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].At, now - 120000);
  EXPECT_EQ(p[1].At, now - 9000);
  EXPECT_FALSE(p[1].Cpu);
  EXPECT_EQ(p[1].NetIn, 0);
  EXPECT_EQ(p[2].At, now - 3000);
  EXPECT_FALSE(p[2].Mem);
}

TEST(PcTrendTest, PointsCompareMemberWiseWithNaNEqual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ((TrendPoint{1, nan, std::nullopt, 2.0, 3, 4}), (TrendPoint{1, nan, std::nullopt, 2.0, 3, 4}));
  EXPECT_NE((TrendPoint{1, 1.0, std::nullopt, 2.0, 3, 4}), (TrendPoint{1, 1.0, 0.0, 2.0, 3, 4}));
  EXPECT_NE((TrendPoint{1, 1.0}), (TrendPoint{2, 1.0}));
  EXPECT_NE(TrendPoint{}.ToString().find("NetOut"), std::string::npos);
}

TEST(SparkGeometryTest, MappingOfTimesAndValues) {
  EXPECT_DOUBLE_EQ(SparkGeometry::X(240, 200000, 80000), 0);
  EXPECT_DOUBLE_EQ(SparkGeometry::X(240, 200000, 200000), 240);
  struct Case {
    double v, full, y;
  };
  const double h = 42;
  for (Case c : {Case{0, 100, h - 1}, Case{100, 100, 1}, Case{250, 100, 1}, Case{-5, 100, h - 1}, Case{50, 100, 21},
                 Case{1, 0, 1}, Case{1, -3, 1}})
    EXPECT_DOUBLE_EQ(SparkGeometry::Y(h, c.v, c.full), c.y) << c.v << " of " << c.full;
}

TEST(SparkGeometryTest, GapsAndMissingValuesBreakTheLine) {
  const int64_t now = 1'000'000;
  auto sizes = [&](const TrendSeriesList& s) {
    std::vector<size_t> out;
    for (const auto& seg : SparkGeometry::Segments(s, 100, 40, now, 100)) out.push_back(seg.size());
    return out;
  };
  EXPECT_TRUE(sizes({}).empty());
  EXPECT_EQ(sizes({{now, 5}}), std::vector<size_t>{1});
  EXPECT_EQ(sizes({{now - 12000, 5}, {now, 6}}), std::vector<size_t>{2});
  EXPECT_EQ(sizes({{now - 12001, 5}, {now, 6}}), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(sizes({{now - 4000, 5}, {now - 2000, std::nullopt}, {now, 6}}), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(sizes({{now - 6000, 1}, {now - 4000, 2}, {now - 2000, 3}, {now - 1000, std::nullopt}}),
            std::vector<size_t>{3});
  // A pair without a value still counts as the previous time.
  EXPECT_EQ(sizes({{now - 30000, 1}, {now - 20000, std::nullopt}, {now - 9000, 2}, {now, 3}}),
            (std::vector<size_t>{1, 2}));
}

TEST(SparkGeometryTest, TheTrafficScaleIsAtLeastOneHundredThousandBits) {
  EXPECT_DOUBLE_EQ(PcTrend::NetFullScale({}, {}), 110000);
  EXPECT_DOUBLE_EQ(PcTrend::NetFullScale({{1, 50000}}, {{1, std::nullopt}}), 110000);
  EXPECT_DOUBLE_EQ(PcTrend::NetFullScale({{1, 50000}}, {{2, 1e6}}), 1.1e6);
}

}  // namespace
}  // namespace Pylonar::Companion
