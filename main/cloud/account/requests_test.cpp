/*
 * Drives account requests against a cloud double and compares what arrived there with what the
 * caller got back. A RequestsTest case registers an answer for a method and path, calls through
 * account->Api(), then inspects the last recorded request or counts the arrivals. Time is a fake
 * clock that moves when a case advances it, so ages, offsets and limits can be tested to the
 * millisecond. RecordTest works without the double, on the vault and the saved state file, and the
 * token case feeds strings straight to the parser.
 */
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/sealing.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/server_clock.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/hosts/vault.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {
namespace {

using Answer = Tests::CloudDouble::Answer;

// The account signed in as "acct-1" on device "dev-1", against the double.
class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a socket whose other end has closed raises SIGPIPE, which by default ends the
    // process; ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // The guard counts calls for the whole process; each case starts with none.
    CallGuard::ResetForTests();
    std::string why;
    // GTEST_SKIP returns from here and the test body does not run, so no case meets a null
    // account.
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Account>(vault.get(), nullptr, [this] { return idleMs; });
    SignIn("acct-1", "token-1", "dev-1", "secret-1");
  }

  void SignIn(const std::string& id, const std::string& token, const std::string& device, const std::string& secret) {
    Tests::SignInAccount(*account, cloud,
                         {.account = id,
                          .device = device,
                          .secret = secret,
                          .email = id + "@example.test",
                          .refreshToken = "refresh-" + id,
                          .token = token});
  }
  // With nothing recorded the check fails but the case runs on with an empty request, since back()
  // on an empty container is undefined.
  Tests::CloudDouble::Request Last() {
    auto all = cloud.Requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? Tests::CloudDouble::Request{} : all.back();
  }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  // Declared before the account, which holds a raw pointer to it: members are destroyed in reverse
  // order, so the vault outlives its user.
  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Account> account;
  // Milliseconds since the last input; the account's callback reads it at each call, so a case can
  // change it after SetUp.
  int64_t idleMs = 0;
};

TEST_F(RequestsTest, EveryCallCarriesTokenDeviceAndClientHeaders) {
  cloud.On("GET", "/devices", [](const auto&) { return Answer{200, "[]"}; });
  // The double answers 400/401 to a call without the client header, bearer or device pair.
  EXPECT_EQ(account->Api().Hub("GET", "/devices"), "[]");
  auto r = Last();
  EXPECT_EQ(r.headers["authorization"], "Bearer token-1");
  EXPECT_EQ(r.headers["x-pylonar-device"], "dev-1:secret-1");
  EXPECT_EQ(r.headers["x-pylonar-client"], Endpoints::ClientValue());
  // Input is recent here (idleMs is 0), but the window is not set active, and one condition
  // without the other sends no header.
  EXPECT_FALSE(r.headers.count("x-pylonar-active"));
  EXPECT_FALSE(r.headers.count("x-pylonar-flag"));

  // Active window and recent input: the activity header; input older than 299 999 ms: none.
  account->Activity().SetActive(true);
  // The limit is inclusive: 299 999 ms still sends the header, 300 000 ms does not.
  idleMs = AccountActivity::ActiveInputMs;
  account->Api().HubRaw("GET", "/devices", nullptr, true);
  r = Last();
  EXPECT_EQ(r.headers["x-pylonar-active"], "1");
  EXPECT_EQ(r.headers["x-pylonar-flag"], "1");
  idleMs = AccountActivity::ActiveInputMs + 1;
  account->Api().Hub("GET", "/devices");
  EXPECT_FALSE(Last().headers.count("x-pylonar-active"));

  // Without a token nothing is sent.
  account->Tokens().SetIdToken("", 0);
  size_t before = cloud.Requests().size();
  EXPECT_THROW(account->Api().Hub("GET", "/devices"), NoToken);
  EXPECT_EQ(cloud.Requests().size(), before);
}

// A session goes only to the service it was signed in at: once the address is another (the
// person changed the setting), the next call sends nothing and signs this PC out.
TEST_F(RequestsTest, ASessionOfAnotherServiceAddressEndsBeforeAnythingIsSent) {
  cloud.On("GET", "/devices", [](const auto&) { return Answer{200, "[]"}; });
  // With the address in use as the entry the call passes, so the refusal below comes from the
  // changed address alone.
  account->Record().EditRecord([](nlohmann::json& r) { r[AccountRecord::ServiceEntry] = Endpoints::ApiBase(); });
  EXPECT_EQ(account->Api().Hub("GET", "/devices"), "[]");
  account->Record().EditRecord([](nlohmann::json& r) { r[AccountRecord::ServiceEntry] = "https://old.example.org/v1"; });
  size_t before = cloud.Requests().size();
  EXPECT_THROW(account->Api().Hub("GET", "/devices"), NoToken);
  EXPECT_EQ(cloud.Requests().size(), before);
  EXPECT_FALSE(account->Record().IsSignedIn());
  EXPECT_EQ(account->Record().OpenSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember).value_or(""), "");
  EXPECT_FALSE(account->Record().RecordCopy().contains(AccountRecord::ServiceEntry));
}

// Hub turns statuses into results: 404 is no value, a 403 whose body says approvalPending throws
// ApprovalPending, and the other failures here throw InvalidOperation. HubRaw hands back the
// status without throwing.
TEST_F(RequestsTest, StatusesOfHubAndHubRaw) {
  cloud.On("GET", "/missing", [](const auto&) { return Answer{404, "{}"}; });
  cloud.On("GET", "/pending", [](const auto&) { return Answer{403, R"({"approvalPending":true})"}; });
  cloud.On("GET", "/html", [](const auto&) { return Answer{403, "<html>no</html>"}; });
  cloud.On("GET", "/other", [](const auto&) { return Answer{403, R"({"locked":true})"}; });
  cloud.On("GET", "/broken", [](const auto&) { return Answer{500, "oops"}; });
  cloud.On("GET", "/ok", [](const auto&) { return Answer{204, ""}; });

  EXPECT_EQ(account->Api().Hub("GET", "/missing"), std::nullopt);
  EXPECT_THROW(account->Api().Hub("GET", "/pending"), ApprovalPending);
  for (const char* path : {"/html", "/other", "/broken"}) {
    try {
      account->Api().Hub("GET", path);
      ADD_FAILURE() << path;
    } catch (const ApprovalPending&) {
      ADD_FAILURE() << path << " is not approval-pending";
    } catch (const InvalidOperation& e) {
      std::string want = std::string("GET ") + path + " " + (std::string(path) == "/broken" ? "500" : "403");
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
  }
  // A success without a body is an empty string, which callers can tell from the missing value of
  // a 404.
  EXPECT_EQ(account->Api().Hub("GET", "/ok"), "");
  for (auto [path, status] : std::vector<std::pair<std::string, int>>{{"/missing", 404}, {"/pending", 403}, {"/broken", 500}}) {
    EXPECT_EQ(account->Api().HubRaw("GET", path).second, status) << path;
  }
}

// With no body given, Hub sends "{}" for PUT but nothing for GET or POST, while HubRaw sends "{}"
// for both POST and PUT. A given body goes out even with DELETE, with "é" as UTF-8 rather than an
// escape.
TEST_F(RequestsTest, BodiesByMethod) {
  for (const char* m : {"GET", "PUT", "POST", "DELETE"}) {
    cloud.On(m, "/thing", [](const auto&) { return Answer{200, "{}"}; });
  }
  struct Case {
    bool raw;
    const char* method;
    std::optional<nlohmann::json> body;
    std::string sent;
    bool content;
  } cases[] = {
      {false, "PUT", std::nullopt, "{}", true},
      {false, "GET", std::nullopt, "", false},
      {false, "POST", std::nullopt, "", false},
      {true, "POST", std::nullopt, "{}", true},
      {true, "PUT", std::nullopt, "{}", true},
      {false, "DELETE", nlohmann::json{{"a", "é"}}, R"({"a":"é"})", true},
  };
  for (const auto& c : cases) {
    const nlohmann::json* body = c.body ? &*c.body : nullptr;
    if (c.raw) {
      account->Api().HubRaw(c.method, "/thing", body);
    } else {
      account->Api().Hub(c.method, "/thing", body);
    }
    auto r = Last();
    EXPECT_EQ(r.body, c.sent) << c.method << c.raw;
    // (The HTTP library itself labels an empty POST as a form.)
    EXPECT_EQ(r.headers["content-type"] == AccountApi::MediaType, c.content) << c.method << c.raw;
  }
}

// An entry aged exactly CacheMaxAgeMs is still served: at 20 000 ms no call arrives, at 20 001 ms
// the service is asked.
TEST_F(RequestsTest, CachedGetsServeFor20000MsAndOnlyTheirAccount) {
  cloud.On("GET", "/gone", [](const auto&) { return Answer{200, "fresh"}; });
  ASSERT_TRUE(account->Cache().StoreCachedGet("/gone", "", 404, account->Cache().CacheGeneration()));
  clock->Advance(AnswerCache::CacheMaxAgeMs);
  EXPECT_EQ(account->Api().Hub("GET", "/gone"), std::nullopt);
  EXPECT_EQ(account->Api().HubRaw("GET", "/gone"), std::make_pair(std::string(), 404));
  EXPECT_EQ(cloud.Count("GET", "/gone"), 0u);
  clock->Advance(1);
  EXPECT_EQ(account->Api().Hub("GET", "/gone"), "fresh");
  EXPECT_EQ(cloud.Count("GET", "/gone"), 1u);

  // A cached failure other than 404 fails like the service's answer would.
  ASSERT_TRUE(account->Cache().StoreCachedGet("/gone", "x", 503, account->Cache().CacheGeneration()));
  EXPECT_THROW(account->Api().Hub("GET", "/gone"), InvalidOperation);

  // An entry of another account reads as missing.
  ASSERT_TRUE(account->Cache().StoreCachedGet("/gone", "old", 200, account->Cache().CacheGeneration()));
  // The entry is new and its status is 200, so neither age nor status explains why it is passed
  // over; the account is what differs.
  SignIn("acct-2", "token-2", "dev-2", "secret-2");
  EXPECT_EQ(account->Api().Hub("GET", "/gone"), "fresh");
  EXPECT_EQ(Last().account, "acct-2");

  // A prefetch that began before the cache was dropped stores nothing.
  uint64_t generation = account->Cache().CacheGeneration();
  account->Cache().DropCachedGets();
  EXPECT_FALSE(account->Cache().StoreCachedGet("/gone", "stale", 200, generation));
  EXPECT_FALSE(account->Cache().CachedGet("/gone").found);
}

TEST_F(RequestsTest, ServerClockOffsetMovesOnlyPast2000Ms) {
  // The unit rule first: a measurement within 2 000 ms of the kept offset keeps it.
  for (auto [measured, kept] : std::vector<std::pair<int64_t, int64_t>>{
           {2000, 0}, {-2000, 0}, {2001, 2001}, {500, 2001}, {-1, -1}, {4002, 4002}}) {
    // The fake clock stands still, so the offset measured inside equals the row's value. Rows
    // build on each other: 2000 is not past the limit from 0, 2001 is and is kept, 500 is 1501
    // away and changes nothing, -1 is 2002 away and replaces it, then 4002 is 4003 away.
    account->Clock().NoteServerTime(Sys::UnixMs() + measured);
    EXPECT_EQ(account->Clock().ClockOffset(), kept) << measured;
  }

  // Through the service's Date header (second resolution).
  cloud.On("GET", "/time", [](const auto&) { return Answer{200, "{}"}; });
  cloud.On("GET", "/nodate", [](const auto&) { return Answer{200, "{}", {}, true}; });
  cloud.SetSkewMs(60'000);
  account->Api().Hub("GET", "/time");
  EXPECT_EQ(account->Clock().ClockOffset(), 60'000);
  // Known and LastMs belong to the whole process, so an earlier case may have set them; the
  // comparison with this answer's time ties them to this call.
  EXPECT_TRUE(ServerClock::Known());
  EXPECT_EQ(ServerClock::LastMs(), Sys::UnixMs() + 60'000);
  // The skew has changed, but an answer without a Date header measures nothing: the offset stays
  // until the next dated answer, here through HubRaw.
  cloud.SetSkewMs(-90'000);
  account->Api().Hub("GET", "/nodate");
  EXPECT_EQ(account->Clock().ClockOffset(), 60'000);
  account->Api().HubRaw("GET", "/time");
  EXPECT_EQ(account->Clock().ClockOffset(), -90'000);

  EXPECT_EQ(ServerClock::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777000);
  // In turn: nothing at all, no zone, an unknown month, the long form with a full weekday, and
  // text after the zone.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                          "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x"}) {
    EXPECT_EQ(ServerClock::ParseHttpDate(bad), std::nullopt) << bad;
  }
}

// The claim header needs both the PUT method and this device's own path; the dev-9 call and the
// GET each break one of the two.
TEST_F(RequestsTest, PendingClaimGoesOnThisDevicesRegistrationOnly) {
  cloud.On("PUT", "/devices/dev-1", [](const auto&) { return Answer{200, "{}"}; });
  cloud.On("PUT", "/devices/dev-9", [](const auto&) { return Answer{200, "{}"}; });
  cloud.On("GET", "/devices/dev-1", [](const auto&) { return Answer{200, "{}"}; });
  account->Api().SetPendingClaim("claim-7");
  account->Api().HubRaw("PUT", "/devices/dev-1");
  EXPECT_EQ(Last().headers["x-pylonar-claim"], "claim-7");
  account->Api().HubRaw("PUT", "/devices/dev-9");
  EXPECT_FALSE(Last().headers.count("x-pylonar-claim"));
  account->Api().HubRaw("GET", "/devices/dev-1");
  EXPECT_FALSE(Last().headers.count("x-pylonar-claim"));
  account->Api().SetPendingClaim(std::nullopt);
  account->Api().HubRaw("PUT", "/devices/dev-1");
  EXPECT_FALSE(Last().headers.count("x-pylonar-claim"));
}

TEST_F(RequestsTest, HubPollEndsWhenCancelled) {
  // The last member makes the double hold the answer back, so the poll is still waiting when the
  // cancellation comes.
  cloud.On("GET", "/wait", [](const auto&) { return Answer{200, "late", {}, false, true}; });
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Waits until the double has counted the request; a flag set earlier could end the poll before
    // anything was sent.
    cloud.answered.WaitUntil([&] { return cloud.Count("GET", "/wait") == 1; });
    cancel = true;
  });
  try {
    account->Api().HubPoll("/wait", [&] { return cancel.load(); });
    ADD_FAILURE() << "not cancelled";
  } catch (const Network::HttpError& e) {
    EXPECT_EQ(e.kind(), Network::HttpError::Kind::Cancelled);
    EXPECT_TRUE(Account::IsNetworkError(std::current_exception()));
  }
  // Joined while cancel still exists, as the thread writes to it by reference; destroying a
  // std::thread that is still joinable ends the process.
  canceller.join();
  cloud.ReleaseHangs();
  // Not cancelled, it reads the answer and its status.
  cloud.On("GET", "/wait", [](const auto&) { return Answer{202, "now"}; });
  EXPECT_EQ(account->Api().HubPoll("/wait", [] { return false; }), std::make_pair(std::string("now"), 202));
}

TEST_F(RequestsTest, IdentityFormsAndCheckMessages) {
  // The form value has to be percent-encoded: "a+b c&d" becomes "a%2Bb%20c%26d". A raw '+' would
  // read as a space and a raw '&' would begin a new field; any other body gets a 400 here.
  cloud.OnIdentity("POST", "/v1/token", [](const Tests::CloudDouble::Request& r) {
    if (r.body != "grant_type=refresh_token&refresh_token=a%2Bb%20c%26d") return Answer{400, "{}"};
    return Answer{200, R"({"id_token":"t"})"};
  });
  // Valid JSON with status 200, but an array: PostForm wants an object, so this ends in
  // InvalidOperation.
  cloud.OnIdentity("POST", "/v1/list", [](const auto&) { return Answer{200, "[1]"}; });
  cloud.OnIdentity("POST", "/v1/revoked", [](const auto&) {
    return Answer{403, R"({"error":{"code":403,"message":"TOKEN_EXPIRED"}})"};
  });
  auto answer = account->Api().PostForm(Endpoints::SecureTokenUrl("key"),
                                  {{"grant_type", "refresh_token"}, {"refresh_token", "a+b c&d"}});
  EXPECT_EQ(answer["id_token"], "t");
  auto r = Last();
  EXPECT_EQ(r.host, "127.0.0.2");
  EXPECT_EQ(r.target, "/v1/token?key=key");
  EXPECT_EQ(r.headers["content-type"], AccountApi::FormMediaType);
  EXPECT_THROW(account->Api().PostForm(cloud.IdentityBase() + "/v1/list", {}), InvalidOperation);
  try {
    account->Api().PostForm(cloud.IdentityBase() + "/v1/revoked", {});
    ADD_FAILURE();
  } catch (const Refused& e) {
    EXPECT_STREQ(e.what(), "TOKEN_EXPIRED");
  }

  // Type and message are decided separately: 403 gives Refused and the other failures
  // InvalidOperation, while the message is the service's error.message when that is a string. A
  // plain string as error, a numeric message or HTML falls back to the general words with the
  // status.
  struct Case {
    long status;
    std::string body;
    std::string message;
    bool refused;
  } cases[] = {
      {403, R"({"error":{"message":"USER_DISABLED"}})", "USER_DISABLED", true},
      {403, "<html>", "Identity request failed: HTTP 403", true},
      {500, "<html><body>down</body></html>", "Identity request failed: HTTP 500", false},
      {400, R"({"error":"INVALID"})", "Identity request failed: HTTP 400", false},
      {400, R"({"error":{"message":7}})", "Identity request failed: HTTP 400", false},
      {400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", "INVALID_REFRESH_TOKEN", false},
  };
  for (const auto& c : cases) {
    Network::HttpResponse a{c.status, {}, c.body};
    try {
      AccountApi::Check(a);
      ADD_FAILURE() << c.status;
    } catch (const Refused& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(e.what(), c.message);
    } catch (const InvalidOperation& e) {
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Check also notes the Date header, so the last server time changes without a request being
  // made.
  EXPECT_EQ(AccountApi::Check({200, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "body"}), "body");
  EXPECT_EQ(ServerClock::LastMs(), 784111777000);
}

TEST_F(RequestsTest, TheGuardStopsAHeldCallBeforeItIsSent) {
  cloud.On("GET", "/devices/a", [](const auto&) { return Answer{200, "{}"}; });
  // The clock does not move between the calls, so they share one window: CallsPerWindow of them
  // pass and the next one throws.
  for (int i = 0; i < CallGuard::CallsPerWindow; ++i) account->Api().Hub("GET", "/devices/a");
  EXPECT_THROW(account->Api().Hub("GET", "/devices/a"), CallHeldException);
  EXPECT_EQ(cloud.Count("GET", "/devices/a"), size_t(CallGuard::CallsPerWindow));
}

// ---------------------------------------------------------------------------------------------

class RecordTest : public ::testing::Test {
 protected:
  Tests::ScopedFakeClock clock;
  Hosts::Vault vault;
};

TEST_F(RecordTest, EntriesOfAnotherAccountReadAsMissing) {
  auto path = Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName;
  {
    // The scope ends this account before the file is read, so the second one below starts from
    // what was saved.
    Account a(&vault, nullptr);
    a.Record().EditRecord([](nlohmann::json& r) {
      r[AccountRecord::AccountIdEntry] = "acct-1";
      r[AccountRecord::DeviceIdEntry] = "dev-1";
    });
    a.Record().PutSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember, "refresh-secret");
    a.Record().PutSealed(AccountRecord::DeviceEntry, AccountRecord::SecretMember, "device-secret");
    // Written by hand with its owner beside the value; when the account id is no longer that
    // owner, StoredCheck gives nothing.
    a.Record().EditRecord([](nlohmann::json& r) { r[AccountRecord::CheckEntry] = {{"owner", "acct-1"}, {"value", "chk"}}; });
    // The length is given because the bytes start with a NUL: without it the string would be
    // empty.
    a.Record().StoreKey(std::string("\x00\x01\xff", 3));
    EXPECT_TRUE(a.Record().IsSignedIn());
    EXPECT_EQ(a.Record().DeviceHeaderValue(), "dev-1:device-secret");
    EXPECT_EQ(a.Record().LocalKey(), std::string("\x00\x01\xff", 3));
    EXPECT_EQ(a.Record().StoredCheck(), "chk");
  }
  // Saved sealed: no secret in the clear in the file.
  std::string text = Tests::ReadFile(path);
  for (const char* secret : {"refresh-secret", "device-secret"}) EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Read back, the same values; with the account id changed, none of them.
  Account b(&vault, nullptr);
  EXPECT_TRUE(b.Record().IsSignedIn());
  EXPECT_EQ(b.Record().DeviceSecret(), "device-secret");
  // The entries themselves are not touched; the id no longer matching their owner is what hides
  // them.
  b.Record().EditRecord([](nlohmann::json& r) { r[AccountRecord::AccountIdEntry] = "acct-2"; });
  EXPECT_FALSE(b.Record().IsSignedIn());
  EXPECT_EQ(b.Record().DeviceSecret(), std::nullopt);
  EXPECT_EQ(b.Record().DeviceHeaderValue(), std::nullopt);
  EXPECT_EQ(b.Record().LocalKey(), std::nullopt);
  EXPECT_EQ(b.Record().StoredCheck(), std::nullopt);
  Network::HttpRequest request;
  b.Api().Authorize(request);
  EXPECT_TRUE(request.headers.empty());

  // A sealed value that does not open reads as missing too.
  b.Record().EditRecord([](nlohmann::json& r) {
    // The id is put back so that the owner matches again; the missing value then comes from the
    // failed opening alone.
    r[AccountRecord::AccountIdEntry] = "acct-1";
    r[AccountRecord::DeviceEntry]["secret"] = "bm61HXVoBMeeNU==";
  });
  EXPECT_EQ(b.Record().DeviceSecret(), std::nullopt);
}

TEST_F(RecordTest, AnUnreadableRecordIsKeptAsideAndTheAccountIsSignedOut) {
  auto path = Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName;
  Tests::WriteFile(path, "{ not json");
  Account a(&vault, nullptr);
  EXPECT_FALSE(a.Record().IsSignedIn());
  EXPECT_EQ(a.CurrentState().kind, AccountState::Kind::Unavailable);  // the tree's configuration is empty
  bool aside = false;
  for (const auto& e : std::filesystem::directory_iterator(Hosts::Vault::DataFolder())) {
    std::string name = e.path().filename().string();
    // rfind with position 0 tests for a prefix: the kept copy is expected in the same folder under
    // a longer name, with its content unchanged.
    if (name != Hosts::Vault::CloudStateFileName && name.rfind(Hosts::Vault::CloudStateFileName, 0) == 0) {
      aside = Tests::ReadFile(e.path()) == "{ not json";
    }
  }
  EXPECT_TRUE(aside);
}

TEST(TokenClaims, MiddlePartAsJson) {
  // Makes a token part as JWTs carry it: Base64 with '-' and '_' for '+' and '/', and without the
  // '=' padding.
  auto part = [](const std::string& json) {
    std::string b = Base::Sealing::Base64Encode(json);
    for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
  };
  std::string claims = R"({"user_id":"u?>","exp":17})";  // '?' and '>' give '/' and '+' in Base64
  EXPECT_EQ(IdToken::TokenClaims("h." + part(claims) + ".s")["user_id"], "u?>");
  EXPECT_EQ(IdToken::TokenClaims("h." + part(claims))["exp"], 17);
  // No dot, characters outside Base64, an array, and broken JSON: each reads as an empty object
  // rather than throwing, so a caller can look up a claim without a handler.
  for (const std::string& bad : std::vector<std::string>{"nodots", "h.!!.s", "h." + part("[1]") + ".s", "h." + part("{") + ".s"}) {
    EXPECT_EQ(IdToken::TokenClaims(bad), nlohmann::json::object()) << bad;
  }
}

}  // namespace
}  // namespace Pylonar::Cloud
