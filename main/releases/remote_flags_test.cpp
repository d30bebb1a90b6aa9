// Remote feature flags against a loopback HTTPS flag service with a private CA: the request,
// the stored values, the open-design list and the rule for the Changed event.
#include "main/releases/remote_flags.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/base/prefs.h"
#include "main/releases/release_check_test_server.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Releases {
namespace {

using Json = nlohmann::ordered_json;
using Tests::HttpAnswer;
using Tests::HttpExchange;

class RemoteFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("openssl");
    std::string why;
    if (!ca_.Make(&why)) GTEST_SKIP() << "openssl could not make the test CA: " << why;
    ASSERT_TRUE(server_.Start(ca_, [this](const HttpExchange&) {
      std::lock_guard lock(mu_);
      return answer_;
    }));
    Network::HttpOptions o;
    o.caFile = ca_.caFile.string();
    RemoteFlags::SetClientOptionsForTests(o);
    source_.configured = [this] { return std::pair<std::string, std::string>{"proj-7", "127.0.0.1:" + std::to_string(server_.Port())}; };
    changed_ = RemoteFlags::Changed.connect([this] { ++changes_; });
  }
  void TearDown() override { server_.Stop(); }
  void Answer(int status, const std::string& body) {
    std::lock_guard lock(mu_);
    answer_ = {status, body, {{"Content-Type", "application/json"}}};
  }
  void Flags(const Json& flags) { Answer(200, Json{{RemoteFlags::FlagsMember, flags}}.dump()); }
  std::string Get(const char* key) { return Base::Prefs::GetString(key, "<unset>"); }

  Tests::TestCa ca_;
  Tests::TestHttpsServer server_;
  RemoteFlags::Source source_;
  std::mutex mu_;
  HttpAnswer answer_{200, "{}", {}};
  int changes_ = 0;
  boost::signals2::scoped_connection changed_;
};

TEST_F(RemoteFlagsTest, RequestAndStoredValues) {
  Flags({{"valueA", " a-value "},
         {"notice", "Maintenance tonight"},
         {"noticeDetail", "From 22:00"},
         {"seasons", "winter:12-02"},
         {"channel", "BeTa"},
         {"design_Night_on", "  YeS "},
         {"design_aqua_on", "yes"},
         {"design__on", "yes"},
         {"design_off_on", "no"},
         {"Design_caps_on", "yes"},
         {"design_late_ON", "yes"},
         {"design_num_on", 1}});
  // Settings live on in the process when its tests run in one: compare with what was there.
  const std::string noticeBefore = Get(RemoteFlags::NoticeKey);
  EXPECT_THROW(RemoteFlags::FetchNow(source_), std::runtime_error) << "a flag that is not a text fails the fetch";
  EXPECT_EQ(Get(RemoteFlags::NoticeKey), noticeBefore) << "nothing stored";
  EXPECT_EQ(changes_, 0);

  Flags({{"valueA", " a-value "},
         {"notice", "Maintenance tonight"},
         {"noticeDetail", "From 22:00"},
         {"seasons", "winter:12-02"},
         {"channel", "BeTa"},
         {"design_Night_on", "  YeS "},
         {"design_aqua_on", "yes"},
         {"design__on", "yes"},
         {"design_off_on", "no"},
         {"Design_caps_on", "yes"},
         {"design_late_ON", "yes"}});
  const std::string installId = Base::Prefs::InstallId();
  RemoteFlags::FetchNow(source_);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/flags/proj-7");
  EXPECT_EQ(requests[1].headers.at("content-type").rfind(RemoteFlags::MediaType, 0), 0u);
  Json body = Json::parse(requests[1].body);
  EXPECT_EQ(body, (Json{{"app", "pylonar"}, {"installId", installId}}));

  EXPECT_EQ(Get(RemoteFlags::ValueAKey), "a-value");
  EXPECT_EQ(Get(RemoteFlags::NoticeKey), "Maintenance tonight");
  EXPECT_EQ(Get(RemoteFlags::NoticeDetailKey), "From 22:00");
  EXPECT_EQ(Get(RemoteFlags::SeasonsKey), "winter:12-02");
  EXPECT_EQ(Get(RemoteFlags::OpenDesignsKey), "aqua,night");
  EXPECT_TRUE(Base::Prefs::IsAltChannel());
  EXPECT_EQ(changes_, 1);

  // The same notice: no event, even though other values change; the same open designs in
  // another order are the same list.
  Flags({{"design_aqua_on", "yes"}, {"notice", "Maintenance tonight"}, {"noticeDetail", "From 22:00"},
         {"design_night_on", "yes"}, {"valueA", "b"}, {"channel", "stable"}});
  RemoteFlags::FetchNow(source_);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(Get(RemoteFlags::ValueAKey), "b");
  EXPECT_EQ(Get(RemoteFlags::OpenDesignsKey), "aqua,night");
  EXPECT_EQ(Get(RemoteFlags::SeasonsKey), "") << "stored with the list when it changed";
  EXPECT_FALSE(Base::Prefs::IsAltChannel());

  // A new second text alone is a new notice.
  Flags({{"notice", "Maintenance tonight"}, {"noticeDetail", "From 23:00"}});
  RemoteFlags::FetchNow(source_);
  EXPECT_EQ(changes_, 2);
}

TEST_F(RemoteFlagsTest, FailuresAndEmptyAnswers) {
  Flags({{"notice", "Hello"}, {"channel", "beta"}, {"design_x_on", "yes"}});
  RemoteFlags::FetchNow(source_);
  ASSERT_EQ(changes_, 1);

  Answer(500, R"({"flags":{"notice":"other"}})");
  RemoteFlags::FetchNow(source_);
  EXPECT_EQ(Get(RemoteFlags::NoticeKey), "Hello") << "an unsuccessful answer stores nothing";
  Answer(200, "{broken");
  EXPECT_THROW(RemoteFlags::FetchNow(source_), std::runtime_error);
  EXPECT_EQ(Get(RemoteFlags::NoticeKey), "Hello");

  // A success without the flags object clears every value and tells about the notice.
  Answer(200, R"({"other":{}})");
  RemoteFlags::FetchNow(source_);
  EXPECT_EQ(Get(RemoteFlags::NoticeKey), "");
  EXPECT_EQ(Get(RemoteFlags::OpenDesignsKey), "");
  EXPECT_FALSE(Base::Prefs::IsAltChannel());
  EXPECT_EQ(changes_, 2);
  Answer(200, "[1]");
  RemoteFlags::FetchNow(source_);
  EXPECT_EQ(changes_, 2) << "still empty: nothing new";

  // No service address configured: no request at all.
  size_t before = server_.Count();
  source_.configured = [] { return std::pair<std::string, std::string>{"proj", ""}; };
  RemoteFlags::FetchNow(source_);
  source_.configured = nullptr;
  RemoteFlags::FetchNow(source_);
  RemoteFlags::FetchNow({});
  EXPECT_EQ(server_.Count(), before);

  // The service is not there: the transport error reaches the caller.
  Tests::ClosedTcpPort closed;
  const uint16_t closedPort = closed.Port();
  source_.configured = [closedPort] { return std::pair<std::string, std::string>{"p", "127.0.0.1:" + std::to_string(closedPort)}; };
  EXPECT_THROW(RemoteFlags::FetchNow(source_), Network::HttpError);
}

// An own service's address wins over the configured parts, and its CA file is the one trusted.
TEST_F(RemoteFlagsTest, AnOwnServiceIsAskedWithItsCaFile) {
  RemoteFlags::SetClientOptionsForTests({});
  const std::string url = "https://127.0.0.1:" + std::to_string(server_.Port()) + "/v1/flags";
  source_.own = [url, ca = ca_.caFile.string()] { return RemoteFlags::OwnAddress{url, ca}; };
  Flags({{"notice", "Own"}});
  RemoteFlags::FetchNow(source_);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/flags");
  EXPECT_EQ(Get(RemoteFlags::NoticeKey), "Own");

  source_.own = [url] { return RemoteFlags::OwnAddress{url, ""}; };
  EXPECT_THROW(RemoteFlags::FetchNow(source_), Network::HttpError) << "without its CA file the certificate fails";
}

}  // namespace
}  // namespace Pylonar::Releases
