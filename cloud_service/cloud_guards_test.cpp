// Checks of the service's input that each sit on one line, each beside its near miss: the
// longest address a sign-up takes, the longest rate-limit key kept as it is, the approval the
// browser-session routes ask of both their caller and the PC, the hash a sign-up makes
// whether its address is taken or not, and the restore that keeps a database with a single
// account.
#include <sstream>
#include <string>
#include <vector>

#include "cloud_service/cli.h"
#include "cloud_service/identity.h"
#include "cloud_service/test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class CloudGuards : public CloudFixture {};

// An address of 254 characters signs up; one of 255 is no address.
TEST_P(CloudGuards, ASignUpTakesAnAddressOfAtMost254Characters) {
  settings_ = {{"signup", "open"}};
  StopService();
  StartService();
  const std::string domain = "@example.test";
  struct Case {
    size_t length;
    int status;
  } cases[] = {{253, 200}, {254, 200}, {255, 400}, {256, 400}};
  for (const Case& c : cases) {
    const std::string email = std::string(c.length - domain.size(), 'a' + static_cast<char>(c.length % 26)) + domain;
    auto r = Api("POST", "/identity/signup", json{{"email", email}, {"password", "a long enough password"}}.dump());
    EXPECT_EQ(c.status, r.status) << c.length << ": " << r.body;
    if (c.status != 200) {
      EXPECT_NE(std::string::npos, r.body.find("INVALID_EMAIL")) << c.length << ": " << r.body;
    }
    EXPECT_EQ(c.status == 200, !service_->store().Query("SELECT 1 FROM accounts WHERE email = ?", {email}).empty()) << c.length;
  }
}

// A key of 128 characters is counted under itself; a longer one under its hash, which no
// caller's text makes longer.
TEST_P(CloudGuards, ARateKeyLongerThan128CharactersIsKeptAsItsHash) {
  CloudService::RateLimits limits;
  limits.Share(&service_->store());
  const int64_t now = service_->Now();
  const std::string longest(128, 'k'), over(129, 'k');
  EXPECT_EQ(0, limits.Take(longest, 5, now));
  EXPECT_EQ(0, limits.Take(over, 5, now));
  std::vector<std::string> keys;
  for (const auto& r : service_->store().Query("SELECT key FROM rate_windows ORDER BY key")) keys.push_back(r.Text(0));
  EXPECT_EQ((std::vector<std::string>{"#" + CloudService::Sha256Hex(over), longest}), keys);
}

// A browser session is opened by the account's browser or an approved device, to an approved
// PC of the account; the PC's check of it is asked by an approved device.
TEST_P(CloudGuards, BrowserSessionsNeedApprovedDevicesOnBothSides) {
  TestDevice pc = Register("wg@example.test", "pc-a");
  TestDevice pending = Register("wg@example.test", "pc-b");
  const std::map<std::string, std::string> browser = {{"Authorization", "Bearer " + SignIn("wg@example.test", "browser").idToken}};
  auto open = [&](const std::string& to, const std::map<std::string, std::string>& as) {
    return Api("POST", "/web/sessions", json{{"device", to}, {"mode", "pc"}}.dump(), as);
  };
  // The PC awaits approval: no session to it; the approved one takes one.
  EXPECT_EQ(404, open("pc-b", browser).status);
  auto opened = open("pc-a", browser);
  ASSERT_EQ(200, opened.status) << opened.body;
  const std::string path = "/web/sessions/" + opened.Json().value("origin", "") + "/" + opened.Json().value("session", "");
  // A device that awaits approval opens none and checks none; the approved PC checks its own.
  auto asked = open("pc-a", pending.Headers());
  EXPECT_EQ(403, asked.status) << asked.body;
  EXPECT_TRUE(asked.Json().value("approvalPending", false)) << asked.body;
  auto checked = As(pending, "GET", path);
  EXPECT_EQ(403, checked.status) << checked.body;
  EXPECT_TRUE(checked.Json().value("approvalPending", false)) << checked.body;
  EXPECT_EQ(200, As(pc, "GET", path).status);
  // Nor does it end one: the session stays live for its PC.
  auto ended = As(pending, "POST", "/web/ended", {{"session", opened.Json().value("session", "")}, {"peer", "ended"}});
  EXPECT_EQ(403, ended.status) << ended.body;
  EXPECT_TRUE(ended.Json().value("approvalPending", false)) << ended.body;
  EXPECT_TRUE(As(pc, "GET", path).Json().value("live", false));
  // Approved, the same device opens one, and the PC it was refused as is one now.
  ASSERT_EQ(200, Approve(pc, "pc-b").status);
  EXPECT_EQ(200, open("pc-a", pending.Headers()).status);
  EXPECT_EQ(200, open("pc-b", browser).status);
}

// A sign-up to a taken address makes its password's hash as one to a new address does: the
// same work, whatever the address.
TEST_P(CloudGuards, ASignUpToATakenAddressHashesAsOneToANewAddress) {
  settings_ = {{"signup", "open"}};
  StopService();
  StartService();
  service_->AddAccount("taken@example.test", "correct horse battery");
  auto signUp = [&](const std::string& email) {
    const int64_t before = service_->passwords().Begun();
    auto r = Api("POST", "/identity/signup", json{{"email", email}, {"password", "a long enough password"}}.dump());
    EXPECT_EQ(200, r.status) << email << ": " << r.body;
    return service_->passwords().Begun() - before;
  };
  EXPECT_EQ(1, signUp("new@example.test"));
  EXPECT_EQ(1, signUp("taken@example.test"));
  EXPECT_EQ(1, signUp("TAKEN@example.test")) << "the same address in capitals";
  // A weak password is refused before any work, taken or not.
  const int64_t before = service_->passwords().Begun();
  EXPECT_EQ(400, Api("POST", "/identity/signup", json{{"email", "taken@example.test"}, {"password", "short"}}.dump()).status);
  EXPECT_EQ(before, service_->passwords().Begun());
}

// The sign-in page may not be framed nor taken for another type, as the other pages, whether
// its address is a sign-in request of the program or not.
TEST_P(CloudGuards, TheSignInPageIsNeitherFramedNorSniffed) {
  for (const std::string& query : {"port=4711&state=" + std::string(32, 'a'), std::string("port=x")}) {
    SCOPED_TRACE(query);
    auto page = Api("GET", "/signin?" + query);
    EXPECT_EQ(query == "port=x" ? 400 : 200, page.status);
    EXPECT_EQ("DENY", page.headers["x-frame-options"]);
    EXPECT_EQ("nosniff", page.headers["x-content-type-options"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudGuards, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

// A database that holds one account is replaced only with --replace; an empty one without.
TEST(CloudGuardsRestore, ADatabaseWithOneAccountIsReplacedOnlyWhenTold) {
  const auto dir = MakeTempDir("restore-one");
  const auto config = SqliteCommandConfig(dir);
  auto run = [&](std::vector<std::string> words, std::string* out) {
    return RunCloudCommand(config, std::move(words), out, "a long password\n");
  };
  std::string out;
  ASSERT_EQ(0, run({"migrate"}, &out)) << out;
  const std::string empty = (dir / "empty.backup").string(), one = (dir / "one.backup").string();
  ASSERT_EQ(0, run({"backup", empty}, &out)) << out;
  EXPECT_EQ(0, run({"restore", empty}, &out)) << "an empty database has nothing to lose: " << out;
  ASSERT_EQ(0, run({"account", "add", "one@example.org"}, &out)) << out;
  ASSERT_EQ(0, run({"backup", one}, &out)) << out;
  EXPECT_EQ(1, run({"restore", empty}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("--replace")) << out;
  ASSERT_EQ(0, run({"account", "list"}, &out));
  EXPECT_NE(std::string::npos, out.find("one@example.org")) << "the account was kept: " << out;
  EXPECT_EQ(0, run({"restore", "--replace", empty}, &out)) << out;
  ASSERT_EQ(0, run({"account", "list"}, &out));
  EXPECT_EQ(std::string::npos, out.find("one@example.org")) << out;
}

}  // namespace
}  // namespace Pylonar::Tests
