// The metrics page as a scraper reads it: every family's help and type before its samples,
// each family once, each sample a name, its labels and a number.
#include <regex>
#include <set>
#include <sstream>

#include "cloud_service/metrics.h"
#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

TEST(CloudMetricsText, SamplesAreWrittenWithTheirLabelsInOrder) {
  CloudService::MetricsText out;
  out.Family("a_total", "counter", "What a counts.");
  out.Sample("a_total", int64_t{3});
  out.Sample("a_total", size_t{4}, {{"route", "/x/{}"}});
  out.Sample("a_total", 0.25, {{"route", "/y"}, {"status", "200"}});
  EXPECT_EQ(
      "# HELP a_total What a counts.\n# TYPE a_total counter\na_total 3\na_total{route=\"/x/{}\"} 4\n"
      "a_total{route=\"/y\",status=\"200\"} 0.25\n",
      out.Text());
}

using CloudMetrics = CloudFixture;

TEST_P(CloudMetrics, ThePageHoldsEachFamilyOnceWithItsHelpAndTypeBeforeItsSamples) {
  // Answers of two routes and two statuses, so that the requests' family has several samples.
  EXPECT_EQ(401, Api("GET", "/devices").status);
  EXPECT_EQ(404, Api("GET", "/no/such/path").status);
  const HttpResult page = Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics");
  ASSERT_EQ(200, page.status);
  const std::regex help(R"(# HELP ([a-z_]+) \S.*)"), type(R"(# TYPE ([a-z_]+) (counter|gauge))");
  const std::regex sample(
      R"(([a-z_]+)(\{[a-z]+="[^"\n]*"(,[a-z]+="[^"\n]*")*\})? (-?[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?))");
  std::set<std::string> families;
  std::string family, typed;  // the family whose samples may follow, and the one whose TYPE is next
  int samples = 0;
  std::istringstream lines(page.body);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      EXPECT_TRUE(families.insert(m[1]).second) << "family twice: " << line;
      typed = m[1];
      family.clear();
    } else if (std::regex_match(line, m, type)) {
      EXPECT_EQ(typed, m[1].str()) << "a type without its help just before: " << line;
      family = typed;
      typed.clear();
    } else if (std::regex_match(line, m, sample)) {
      EXPECT_EQ(family, m[1].str()) << "a sample outside its family: " << line;
      ++samples;
    } else {
      ADD_FAILURE() << "not a line of the format: " << line;
    }
  }
  for (const char* name : {"pylonar_cloud_requests_total", "pylonar_cloud_hub_connections",
                           "pylonar_cloud_db_statements_total", "pylonar_cloud_connections_refused_total",
                           "pylonar_cloud_password_queue_full_total", "pylonar_cloud_connections_rested_total"})
    EXPECT_TRUE(families.count(name)) << name << " missing:\n" << page.body;
  EXPECT_GE(samples, static_cast<int>(families.size()) + 4) << page.body;
  EXPECT_NE(std::string::npos, page.body.find("pylonar_cloud_requests_total{route=\"unknown\",status=\"404\"} 1\n"))
      << page.body;
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudMetrics, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
