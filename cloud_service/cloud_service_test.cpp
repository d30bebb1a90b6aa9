// The service's basics: its settings, migrations and health, sign-in, pairing, the bounds on
// bodies, headers and call rates, the callers it refuses, what protection keeps out of the
// database and what a kill keeps (devices in cloud_devices_test.cpp, notes and uploads in
// cloud_notes_test.cpp).
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cloud_service/cloud_service_test.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

// Rows sit in pairs on either side of a bound: 65535 passes and 65536 does not, 1024 passes and
// 1023 does not. The rest pin the form of a value: a number with trailing text ("80x") is refused
// whole rather than read as 80, "Open" shows that words are matched with their case, and a base
// path needs its leading slash and may not end in one. A key that does not exist is an error too,
// not ignored.
TEST(CloudConfig, ValuesAreCheckedAtTheirBounds) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {{"port", "65535", true},      {"port", "65536", false},        {"port", "-1", false},    {"port", "80x", false},
               {"threads", "1", true},       {"threads", "0", false},         {"signup", "open", true}, {"signup", "Open", false},
               {"base_path", "/v1", true},   {"base_path", "/v1/", false},    {"base_path", "v1", false}, {"no_such", "1", false},
               {"max_body", "1024", true},   {"max_body", "1023", false}};
  for (const auto& c : cases) {
    // A new Config for each row, so a value accepted earlier cannot influence a later one.
    CloudService::Config config;
    std::string why;
    EXPECT_EQ(c.ok, config.Set(c.key, c.value, &why)) << c.key << "=" << c.value;
  }
}

// Each of the three settings is decided by a different source: port stands only in the file
// (9000), threads is 2 in the file and 3 in the environment, log_level is warn in the file and
// debug in the flags. A wrong order of precedence therefore changes at least one of the three
// results.
TEST(CloudConfig, FlagsOverTheEnvironmentOverTheFile) {
  auto file = WriteFile(MakeTempDir("conf") / "config", "# comment\nport = 9000\nthreads = 2\nlog_level = warn\n");
  setenv("PYLONAR_CLOUD_THREADS", "3", 1);
  CloudService::Config c;
  std::string why;
  ASSERT_TRUE(CloudService::LoadConfig(c, file.string(), true, {{"log_level", "debug"}}, &why)) << why;
  // The environment belongs to the whole test process: left set, the variable would reach whatever
  // configuration is loaded after this.
  unsetenv("PYLONAR_CLOUD_THREADS");
  EXPECT_EQ(9000, c.port);
  EXPECT_EQ(3, c.threads);
  EXPECT_EQ("debug", c.logLevel);
  // The same file again, now with a line that lacks its "=". Loading must fail, and the message
  // must carry the line number between colons, here ":1:".
  WriteFile(file, "port 9000\n");
  EXPECT_FALSE(CloudService::LoadConfig(c, file.string(), true, {}, &why));
  EXPECT_NE(std::string::npos, why.find(":1:")) << why;
}

// The fixture's service already runs on this database, so a second store opened on it finds
// nothing left to apply: Migrate and Pending both give 0.
TEST_P(CloudService_, MigrationsRunOnceAndTheServiceAnswersHealth) {
  auto store = CloudService::OpenStore(database_);
  EXPECT_EQ(0, store->Migrate());
  EXPECT_EQ(0, store->Pending());
  // Call takes the path as it stands, while the tests' Api paths leave out the /v1 prefix. Health
  // and metrics are asked for at the root, outside that prefix.
  EXPECT_EQ(200, Call(server_->Port(), ca_.caFile.string(), "GET", "/healthz").status);
  auto m = Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics");
  // The exact count of 0 holds because no device connects to the hub in this test.
  EXPECT_NE(std::string::npos, m.body.find("pylonar_cloud_hub_connections 0")) << m.body;
  EXPECT_FALSE(Api("GET", "/identity/jwks").Json()["keys"].empty());
}

TEST_P(CloudService_, SignInRefreshAndSignOut) {
  service_->AddAccount("ann@example.test", "correct horse battery");
  // The password lacks only its last letter, so a comparison that accepted a prefix would show
  // here.
  auto wrong = Api("POST", "/identity/signin", json{{"email", "ann@example.test"}, {"password", "correct horse batter"}}.dump());
  EXPECT_EQ(400, wrong.status);
  TestDevice d = Register("ann@example.test", "pc-1");
  EXPECT_FALSE(d.secret.empty());
  // The refresh call takes a form body and not JSON. The key in the query has no say in the
  // outcome; the call further down does without it.
  auto refresh = Api("POST", "/identity/v1/token?key=x", "grant_type=refresh_token&refresh_token=" + d.refreshToken,
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_EQ(200, refresh.status) << refresh.body;
  // expires_in is a string and not a number, which matters to clients: json's value() with a
  // string default throws on a number, so the type is checked along with the content.
  EXPECT_EQ("3600", refresh.Json().value("expires_in", ""));
  EXPECT_EQ(d.account, refresh.Json().value("user_id", ""));
  // From here on the device uses the refreshed ID token, so the next two calls show that it is
  // accepted for reading and for signing out.
  d.idToken = refresh.Json().value("id_token", "");
  EXPECT_EQ(200, As(d, "GET", "/devices").status);
  EXPECT_EQ(200, As(d, "POST", "/identity/signout").status);
  // The session is gone: its ID token and its refresh token are refused at once.
  EXPECT_EQ(401, As(d, "GET", "/devices").status);
  auto again = Api("POST", "/identity/v1/token", "grant_type=refresh_token&refresh_token=" + d.refreshToken);
  EXPECT_EQ("INVALID_REFRESH_TOKEN", again.Json()["error"].value("message", ""));
}

// The whole pairing in its order: the PC, not yet signed in, opens a session and gets a code and a
// secret; it waits on the code while a signed-in phone allows it; the wait returns a custom token
// and an approval; the token is exchanged for an ID token and a refresh token; and with those and
// the approval the PC registers itself.
TEST_P(CloudService_, PairingHandsAOneTimeCustomTokenAndLetsThePcIn) {
  TestDevice phone = Register("bo@example.test", "phone-1");
  auto open = Api("POST", "/pair", json{{"kind", "pc-sign-in"}, {"name", "Desk"}}.dump());
  ASSERT_EQ(200, open.status);
  // The code names the session in the path and is what the phone decides on. The secret is sent in
  // a header by the side that opened the session, and only with it does the wait answer.
  const std::string code = open.Json().value("code", ""), secret = open.Json().value("secret", "");
  EXPECT_EQ(120, open.Json().value("lifetime", 0));
  // A wrong pair secret learns nothing of the session.
  EXPECT_EQ(404, Api("GET", "/pair/" + code + "/wait", {}, {{"X-Pylonar-Pair-Secret", secret + "x"}}).status);
  HttpResult waited;
  // The wait runs on a thread of its own because it may not return until the phone has decided.
  // Nothing orders the two calls, so the wait must end in "done" whether the decision comes before
  // or after it. The result is read only after the join, so it needs no lock.
  std::thread waiter([&] { waited = Api("GET", "/pair/" + code + "/wait", {}, {{"X-Pylonar-Pair-Secret", secret}}); });
  EXPECT_EQ(200, As(phone, "POST", "/pair/" + code + "/decide", {{"allow", true}}).status);
  waiter.join();
  ASSERT_EQ("done", waited.Json().value("status", "")) << waited.body;
  const std::string token = waited.Json().value("customToken", "");
  auto exchange = Api("POST", "/identity/v1/accounts:signInWithCustomToken", json{{"token", token}, {"returnSecureToken", true}}.dump());
  ASSERT_EQ(200, exchange.status) << exchange.body;
  // The same token a second time: the exchange above used it up.
  EXPECT_EQ(400, Api("POST", "/identity/v1/accounts:signInWithCustomToken", json{{"token", token}}.dump()).status);
  // The PC belongs to the phone's account, and its device secret is empty because pc-2 is not
  // registered until the next call.
  TestDevice pc{phone.account, "pc-2", exchange.Json().value("idToken", ""), exchange.Json().value("refreshToken", ""), ""};
  // The approval from the wait goes along as the claim. That is why the device comes back approved
  // and paired at once, without the separate Approve call that a second device gets in the other
  // tests.
  auto reg = Api("PUT", "/devices/pc-2", json{{"name", "Desk"}}.dump(),
                 {{"Authorization", "Bearer " + pc.idToken}, {"X-Pylonar-Claim", waited.Json().value("approval", "")}});
  EXPECT_EQ(true, reg.Json().value("approved", false)) << reg.body;
  EXPECT_EQ(true, reg.Json().value("paired", false));
}

// Bodies, headers and rates are each refused with their own status: 413, 431 and 429. The nested
// body at the end is only 80 bytes long, far below max_body, so its 400 comes from its depth and
// not from its size.
TEST_P(CloudService_, LimitsOnBodiesHeadersAndCallRates) {
  // The settings take effect when the service starts, hence the stop and start before anything is
  // sent.
  settings_ = {{"max_body", "4096"}, {"max_header", "2048"}, {"rate_limit_per_minute", "3"}};
  StopService();
  StartService();
  TestDevice d = Register("fa@example.test", "pc-a");
  // The JSON around the text adds 38 bytes: 3900 + 38 = 3938 stays below 4096, while the 4100 of
  // the next call are over it by themselves.
  EXPECT_EQ(200, Api("POST", "/usage", json{{"day", "2026-01-01"}, {"counts", {{"x", std::string(3900, 'a')}}}}.dump(), d.Headers()).status);
  EXPECT_EQ(413, Api("POST", "/usage", json{{"day", "2026-01-01"}, {"counts", {{"x", std::string(4100, 'a')}}}}.dump(), d.Headers()).status);
  auto h = d.Headers();
  // This one header is longer than the 2048 allowed for all of them. It goes into a copy, so the
  // device's own headers stay as they were.
  h["X-Padding"] = std::string(2500, 'p');
  EXPECT_EQ(431, Api("GET", "/devices", {}, h).status);
  // Three pairing sessions a minute from one address; the fourth waits.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(200, Api("POST", "/pair", json{{"kind", "pc-sign-in"}}.dump()).status) << i;
  auto limited = Api("POST", "/pair", json{{"kind", "pc-sign-in"}}.dump());
  EXPECT_EQ(429, limited.status);
  // A refused caller must be told how long to wait. A missing header reads as an empty string and
  // fails here.
  EXPECT_FALSE(limited.headers["retry-after"].empty());
  EXPECT_NE(std::string::npos, limited.body.find("limit"));
  // Nested JSON beyond the limit is refused before it is read.
  EXPECT_EQ(400, Api("POST", "/usage", std::string(40, '[') + std::string(40, ']'), d.Headers()).status);
}

// Every kind of wrong caller, on every kind of route: refused with its status, nothing
// changed.
TEST_P(CloudService_, WrongCallersAreRefusedAndChangeNothing) {
  // The account has three devices: pc-a, the caller whose credentials are varied below; pc-a2, the
  // one most of the device routes aim at; and pc-gone, approved and then removed, so that its
  // token and secret were once good. pc-z belongs to a different account.
  TestDevice a = Register("ga@example.test", "pc-a");
  TestDevice a2 = Register("ga@example.test", "pc-a2");
  ASSERT_EQ(200, Approve(a, "pc-a2").status);
  TestDevice other = Register("gb@example.test", "pc-z");
  TestDevice gone = Register("ga@example.test", "pc-gone");
  ASSERT_EQ(200, Approve(a, "pc-gone").status);
  ASSERT_EQ(200, As(a, "DELETE", "/devices/pc-gone/by/pc-a").status);
  ASSERT_EQ(200, As(a, "PUT", "/notes/n", {{"json", "{}"}}).status);

  // Keys in a directory of their own differ from the service's, so a token signed with them has
  // the right claims and only the wrong signer.
  CloudService::SigningKeys foreign(MakeTempDir("foreign").string());
  // Now() counts in milliseconds, the token's iat and exp in seconds.
  const int64_t now = service_->Now() / 1000;
  json claims = {{"iss", service_->config().Issuer()}, {"aud", "pylonar"}, {"sub", a.account}, {"sid", ""}, {"iat", now}, {"exp", now + 3600}};
  // The token must name a session that exists for this account and device. Without a real sid the
  // right token would be refused as well, and the refusals in the table would prove nothing.
  CloudService::Rows sid = service_->store().Query("SELECT id FROM sessions WHERE account_id = ? AND device_id = ?", {a.account, "pc-a"});
  ASSERT_FALSE(sid.empty());
  claims["sid"] = sid[0].Text(0);
  // Copied after sid is filled in, so the two sets of claims differ only in their times: issued
  // two hours ago, ended a minute ago.
  json expired = claims;
  expired["iat"] = now - 7200;
  expired["exp"] = now - 60;
  const std::string header = "pc-a:" + a.secret;
  // The right token, which passes once before the table is tried (and is known from then
  // on), beside two of its near misses: one character of its signature changed, and its
  // signature on the expired token's claims.
  const std::string right = service_->keys().Sign(claims), stale = service_->keys().Sign(expired);
  // A token is header.claims.signature, so the signature starts after the last dot. Its first
  // character is the one changed: in base64url the last character can hold bits that do not count,
  // and a change there might decode to the same signature.
  const size_t signature = right.rfind('.') + 1;
  std::string changed = right;
  // Always a different character: an A becomes a B, anything else becomes an A.
  changed[signature] = changed[signature] == 'A' ? 'B' : 'A';
  // With the tokens h.c1.s1 (right) and h.c2.s2 (expired) this gives h.c2.s1.
  const std::string swapped = stale.substr(0, stale.rfind('.') + 1) + right.substr(signature);
  // Each row spoils the credentials in one way and keeps the rest valid. In the first two, token
  // and device secret are both genuine but belong to different accounts, so checking each by
  // itself would not be enough.
  struct Caller {
    const char* what;
    std::map<std::string, std::string> headers;
    int status;
  } callers[] = {
      {"another account's bearer", {{"Authorization", "Bearer " + other.idToken}, {"X-Pylonar-Device", header}}, 401},
      {"another account's device", {{"Authorization", "Bearer " + a.idToken}, {"X-Pylonar-Device", "pc-z:" + other.secret}}, 401},
      {"a removed device", {{"Authorization", "Bearer " + gone.idToken}, {"X-Pylonar-Device", "pc-gone:" + gone.secret}}, 401},
      {"a wrong device secret", {{"Authorization", "Bearer " + a.idToken}, {"X-Pylonar-Device", header + "x"}}, 401},
      {"no bearer", {{"X-Pylonar-Device", header}}, 401},
      {"an expired token", {{"Authorization", "Bearer " + service_->keys().Sign(expired)}, {"X-Pylonar-Device", header}}, 401},
      {"a token of another key", {{"Authorization", "Bearer " + foreign.Sign(claims)}, {"X-Pylonar-Device", header}}, 401},
      {"the right token with a character of its signature changed", {{"Authorization", "Bearer " + changed}, {"X-Pylonar-Device", header}}, 401},
      {"another token's claims under the right token's signature", {{"Authorization", "Bearer " + swapped}, {"X-Pylonar-Device", header}}, 401},
  };
  // The right caller passes with the same forged-looking token made by the service's key:
  // the table's refusals come from what differs, not from the token's make.
  ASSERT_EQ(200, Api("GET", "/devices", {}, {{"Authorization", "Bearer " + right}, {"X-Pylonar-Device", header}}).status);
  // The routes that write aim mostly at things that exist, such as pc-a2 and the note n, so a call
  // let through by mistake has something to change and the snapshot can show it.
  struct Target {
    const char* method;
    std::string path;
    std::string body;
  } targets[] = {{"GET", "/devices", ""},
                 {"POST", "/devices/pc-a2/approve", R"({"allow":false})"},
                 {"DELETE", "/devices/pc-a2/by/pc-a", ""},
                 {"PUT", "/e2e", R"({"on":false,"key":"AAAA"})"},
                 {"PUT", "/devices/pc-a2/box", R"({"box":"x"})"},
                 {"POST", "/devices/pc-a2/sas", R"({"nonce":"n","keyCheck":"k"})"},
                 {"PUT", "/devices/pc-a/sas", R"({"nonce":"n","reveal":"r"})"},
                 {"POST", "/sync/docs", R"({"docs":[{"id":"h:x","payload":"p"}]})"},
                 {"GET", "/sync/docs/changes?since=0", ""},
                 {"PUT", "/notes/n", R"({"json":"changed"})"},
                 {"DELETE", "/notes/n", ""},
                 {"PUT", "/devices/link", R"({"secret":"s"})"},
                 {"POST", "/account/deletion/cancel", "{}"},
                 {"GET", "/e2e", ""},
                 {"GET", "/e2e/key", ""},
                 {"GET", "/blocked/country/192.0.2.1", ""},
                 {"GET", "/consent/marketing", ""},
                 {"POST", "/consent/marketing", R"({"on":true})"},
                 {"POST", "/friends/invites", R"({"name":"Mina"})"},
                 {"GET", "/play", ""},
                 {"PUT", "/play", R"({"game":"fish","seq":1,"save":"s"})"},
                 {"POST", "/support/shares/open", R"({"to":"pc-a2"})"},
                 {"GET", "/web/sessions/s/k", ""},
                 {"POST", "/web/ended", R"({"session":"s"})"}};
  // The text of every cell in five tables, each cell closed by a bar so that text moving from one
  // cell to the next still shows: "ab|c|" is not "a|bc|". Column 8 of devices is left blank, so a
  // change there does not count; a column added before it would shift which one is skipped.
  auto snapshot = [&] {
    std::string all;
    for (const char* t : {"devices", "documents", "notes", "account_records", "device_records"})
      for (const CloudService::Row& r : service_->store().Query(std::string("SELECT * FROM ") + t))
        for (size_t i = 0; i < r.cells.size(); ++i) all += (t == std::string("devices") && i == 8 ? "" : r.Text(i)) + "|";
    return all;
  };
  // Taken after the right caller's request and before the first refused one, so that only the
  // refused calls lie between the two snapshots.
  const std::string before = snapshot();
  // 9 callers on 24 routes make 216 requests, and the tables are compared once after all of them.
  // A difference says that something was changed, not by which request.
  for (const auto& c : callers)
    for (const auto& t : targets) {
      auto r = Api(t.method, t.path, t.body, c.headers);
      EXPECT_EQ(c.status, r.status) << c.what << ": " << t.method << " " << t.path << " " << r.body;
    }
  EXPECT_EQ(before, snapshot());
}

TEST_P(CloudService_, WithProtectionOnTheStoredDataHoldsNoPlaintext) {
  TestDevice a = Register("ha@example.test", "pc-a");
  // This value is meant to be found in the stored data. Finding it proves that the search below
  // reads the place where the data really is; otherwise an empty or wrong file would pass as
  // holding no secrets.
  const std::string sealedKey = "wrapped-" + CloudService::RandomToken(24);
  ASSERT_EQ(200, As(a, "PUT", "/e2e",
                    {{"on", true}, {"keyCheck", "kc1"}, {"wrappedKey", {{"nonce", "n1"}, {"data", sealedKey}}}, {"verifier", "v"}, {"tagHash", "t"}})
                     .status);
  // What the program seals: a host's name and address, a one-time code's secret, the link secret.
  const std::string secrets[] = {"fileserver.home.example", "192.0.2.77", "JBFHX9CSUMMI2IFV", "linksecretplain"};
  // Turns each byte into one hex digit, behind the prefix e2e1:. An 'f' is 102, 102 * 7 + 3 = 717,
  // and its low four bits are 13, so 'd'. The random end makes two sealings of one text differ.
  auto seal = [](const std::string& text) {
    std::string out = "e2e1:";
    for (unsigned char c : text) out += "0123456789abcdef"[(c * 7 + 3) & 15];
    return out + CloudService::RandomToken(8);
  };
  EXPECT_EQ(409, As(a, "POST", "/sync/docs", {{"docs", {{{"id", "h:1"}, {"payload", seal(secrets[0])}}}}}).status);  // no key check
  ASSERT_EQ(200, As(a, "POST", "/sync/docs", {{"keyCheck", "kc1"}, {"docs", {{{"id", "h:1"}, {"payload", seal(secrets[0] + secrets[1])}}}}}).status);
  ASSERT_EQ(200, As(a, "POST", "/sync/otp", {{"keyCheck", "kc1"}, {"docs", {{{"id", "c1"}, {"payload", seal(secrets[2])}}}}}).status);
  // With protection on, the link secret is refused as plain text and accepted once sealed. This
  // route needs no key check beside it, unlike the two for documents.
  EXPECT_EQ(409, As(a, "PUT", "/devices/link", {{"secret", secrets[3]}}).status);
  ASSERT_EQ(200, As(a, "PUT", "/devices/link", {{"secret", seal(secrets[3])}}).status);
  // Stopped first, so that nothing is written while the stored data is read.
  StopService();
  std::string stored;
  if (GetParam() == "postgres") {
    stored = pg_.Dump();
    ASSERT_NE(std::string::npos, stored.find(sealedKey)) << "the dump holds the data";
  } else {
    // Drops the seven-character prefix of the database's address and leaves the path of the file.
    const std::string file = database_.substr(7);
    // SQLite may still hold committed pages in the write-ahead log that are not in the main file
    // yet, so both are searched. If there is no log file, the stream yields nothing.
    for (const std::string& f : {file, file + "-wal"}) {
      std::ifstream in(f, std::ios::binary);
      stored += std::string(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(std::string::npos, stored.find(sealedKey)) << "the file holds the data";
  }
  for (const auto& s : secrets) EXPECT_EQ(std::string::npos, stored.find(s)) << s;
}

// A caller known to the service is answered without reading it again until anything its check
// read changes, whoever changed it: the service itself, another connection on the database
// file, or the command line, a process of its own. (Several instances on PostgreSQL: the
// instances' own test.)
TEST_P(CloudService_, AKnownCallerIsCheckedAgainWhateverChangedItsSessionOrDevice) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "PostgreSQL keeps no caller: every request reads its own (the instances' test)";
  // Builds a change made through a store of its own while the service keeps running. The statement
  // is captured by value because it is used long after outside has returned. It must have two
  // placeholders, the account first and the device second.
  auto outside = [this](const std::string& sql) {
    return [this, sql](const TestDevice& a) {
      auto admin = CloudService::OpenStore(database_, 1);
      admin->Exec(sql, {a.account, a.id});
    };
  };
  // status is what the changed device gets afterwards; otherPasses says whether the account's
  // second device must still be let in.
  struct Case {
    const char* what;
    std::function<void(const TestDevice& a)> change;
    int status;
    bool otherPasses;
  };
  // Taking back the approval gives 403 and not 401: the session and the secret are still good, and
  // only the permission is gone. Removing the account is the one change that shuts out the second
  // device too.
  const Case cases[] = {
      {"signed out through the service",
       [this](const TestDevice& a) { ASSERT_EQ(200, As(a, "POST", "/identity/signout").status); }, 401, true},
      {"its secret replaced from outside",
       outside("UPDATE devices SET secret_hash = 'elsewhere' WHERE account_id = ? AND id = ?"), 401, true},
      {"its approval taken back from outside",
       outside("UPDATE devices SET approved = 0 WHERE account_id = ? AND id = ?"), 403, true},
      {"its sessions ended from outside", outside("DELETE FROM sessions WHERE account_id = ? AND device_id = ?"), 401,
       true},
      {"the account removed by the command line",
       [this](const TestDevice&) {
         // The address follows from this row's place in the table: n starts at 0, so the fifth row
         // registers known4. A row added before it means changing the number here.
         auto removed = Sys::RunProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--database=" + database_,
                                         "--state_dir=" + stateDir_, "account", "remove", "known4@example.test"},
                                        {.timeoutMs = Tests::Scaled(60000)});
         ASSERT_EQ(0, removed.exitCode) << removed.error << removed.err;
       },
       401, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has an account of its own, so what one case broke does not reach the next.
    const std::string email = "known" + std::to_string(n++) + "@example.test";
    TestDevice a = Register(email, "pc-a");
    TestDevice b = Register(email, "pc-b");
    ASSERT_EQ(200, Approve(a, "pc-b").status);
    // Known: the second read is answered from what the first one checked, with a statement less.
    auto statements = [&](const TestDevice& d) {
      // The cost of one request, as the difference of the store's running count before and after
      // it.
      const int64_t before = service_->store().Statements();
      EXPECT_EQ(200, As(d, "GET", "/devices").status);
      return service_->store().Statements() - before;
    };
    // The service's own jobs (its sweeps, the hub's peers) count in the store's statements too:
    // the fewest of three reads is the known caller's.
    const int64_t first = statements(a);
    const int64_t known = std::min({statements(a), statements(a), statements(a)});
    // Makes sure that the service really remembers this caller before the change; otherwise the
    // refusal below would say nothing about dropping what is remembered.
    ASSERT_LT(known, first);
    // The second device is made known as well, so that the last check covers a remembered caller
    // and not one read afresh.
    ASSERT_EQ(200, As(b, "GET", "/devices").status);
    c.change(a);
    EXPECT_EQ(c.status, As(a, "GET", "/devices").status);
    EXPECT_EQ(c.otherPasses ? 200 : 401, As(b, "GET", "/devices").status) << "the account's other device";
  }
}

// The program itself, killed with SIGKILL while uploads stream in: every upload it answered
// with 200 is there when it comes back.
TEST_P(CloudService_, AnUploadAnsweredBeforeAKillIsKept) {
  // The device is registered through the fixture's own service, which then stops and leaves the
  // database and state directory to the program started below. The program finds the device there,
  // so the same headers work.
  TestDevice d = Register("ia@example.test", "pc-a");
  StopService();
  std::string why;
  // Port 0 lets the system choose a free port, which is then read from the program's output. The
  // high rate limit keeps the stream of uploads from being refused for its speed.
  auto started =
      Sys::StartProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--listen=127.0.0.1", "--port=0",
                         "--cert=" + ca_.certFile.string(), "--key=" + ca_.keyFile.string(), "--database=" + database_,
                         "--state_dir=" + stateDir_, "--rate_limit_per_minute=1000000", "--threads=4", "serve"},
                        {.timeoutMs = Tests::Scaled(120000)}, why);
  ASSERT_TRUE(started) << why;
  const uint16_t port = ReadServePort(started->out);
  // Without a port there is nobody to talk to. The program is killed first so that waiting for it
  // returns at once and its error output can be shown.
  if (port == 0) {
    ::kill(started->pid, SIGKILL);
    FAIL() << Sys::WaitProcess(*started).err;
  }

  // Killing at 300 of 1000 leaves plenty of uploads under way or still to come.
  constexpr int Uploads = 1000, KillAfter = 300;
  std::mutex mu;
  std::vector<std::string> answered;
  // Hands out each number once over all eight writers, so no two of them send the same document.
  std::atomic<int> next{0};
  std::atomic<bool> killed{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i; (i = next++) < Uploads;) {
        const std::string id = "h:" + std::to_string(i);
        try {
          // The payload is made from the id ("ph:7" for h:7), so that the stored row can later be
          // checked for its content and not just its presence.
          auto r = Call(port, ca_.caFile.string(), "POST", "/v1/sync/docs", json{{"docs", {{{"id", id}, {"payload", "p" + id}}}}}.dump(), d.Headers());
          if (r.status != 200) continue;
          // One lock covers the list and the look at its size, so exactly one writer sees it reach
          // 300. Answers that were already on their way are still added after the kill: they were
          // given, so they must be kept too.
          std::lock_guard lock(mu);
          answered.push_back(id);
          if (answered.size() == KillAfter && !killed.exchange(true)) ::kill(started->pid, SIGKILL);
        } catch (const std::exception&) {
          // Refused or cut off by the kill: not answered.
        }
      }
    });
  for (auto& w : writers) w.join();
  // By now the writers have run through all the numbers; after the kill their calls fail and are
  // skipped.
  auto ended = Sys::WaitProcess(*started);
  ASSERT_TRUE(killed) << "fewer than " << KillAfter << " uploads were answered: " << ended.err;
  // The exit code for an end by signal: 128 + 9 = 137.
  EXPECT_EQ(128 + SIGKILL, ended.exitCode);
  // If all 1000 had been answered, the kill would not have interrupted anything.
  EXPECT_LT(answered.size(), size_t{Uploads}) << "the kill came after the last upload";

  // The fixture's service opens the database just as the kill left it.
  StartService();
  std::set<std::string> stored;
  for (const CloudService::Row& r : service_->store().Query("SELECT id, payload FROM documents WHERE account_id = ? AND collection = 'docs'", {d.account}))
    if (r.Text(1) == "p" + r.Text(0)) stored.insert(r.Text(0));
  for (const auto& id : answered) EXPECT_TRUE(stored.count(id)) << id << " was answered 200 and is lost";
  // The recovered database takes new uploads as well, not only reads.
  EXPECT_EQ(200, As(d, "POST", "/sync/docs", {{"docs", {{{"id", "after"}, {"payload", "x"}}}}}).status);
}

// The service's sign-in page in a browser that speaks each of the program's languages (and one
// it does not): a wrong password is said in the browser's language, never as the answer's code.
class CloudSignInPage : public CloudFixture {};

// The browser is driven by a Node script, which types a wrong password into the page and prints
// what it saw as JSON. The test compares that with the wording for each locale.
TEST_P(CloudSignInPage, AWrongPasswordIsSaidInWordsInTheBrowsersLanguage) {
  for (const char* tool : {"chromium", "node"}) PYLONAR_REQUIRE_TOOL(tool);
  if (!std::filesystem::exists(std::filesystem::path(PYLONAR_SOURCE_DIR) / "node_modules" / "playwright-core"))
    GTEST_SKIP() << "no playwright-core";
  service_->AddAccount("ann@example.test", "correct horse battery");
  // The program's request of the sign-in comes first.
  ASSERT_EQ(200, Api("POST", "/identity/signin-request",
                     json{{"challenge", std::string(43, 'A')}, {"state", std::string(32, 'a')}, {"port", "9"}, {"name", "Ann's PC"}}.dump())
                     .status);
  // The page's address repeats the port, state and challenge of the request made just before.
  const std::string url = "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/signin?port=9&state=" + std::string(32, 'a') +
                          "&challenge=" + std::string(43, 'A');
  // locale is what the browser is set to, lang what the page must choose. German is not among the
  // page's languages and falls back to English.
  struct Case {
    const char* locale;
    const char* lang;
    const char* error;
    const char* button;
  } cases[] = {
      {"en-GB", "en", "The e-mail address or the password is wrong.", "Sign in"},
      {"ko-KR", "ko", "이메일 주소나 비밀번호가 틀렸습니다.", "로그인"},
      {"ja-JP", "ja", "メールアドレスまたはパスワードが違います。", "サインイン"},
      {"zh-CN", "zh", "电子邮件地址或密码不正确。", "登录"},
      {"de-DE", "en", "The e-mail address or the password is wrong.", "Sign in"},
  };
  std::filesystem::create_directories(PYLONAR_SHOTS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const std::string shot = std::string(PYLONAR_SHOTS) + "/signin-wrong-" + c.lang + ".png";
    Sys::ProcessOptions options;
    options.timeoutMs = Tests::Scaled(Tests::WaitLimitMs);
    options.workDir = PYLONAR_SOURCE_DIR;
    // The script takes its arguments by position: address, locale, e-mail, password, and where to
    // save the screenshot.
    auto run = Sys::RunProcess({*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/cloud_service/signin_page_driver.mjs", url,
                                c.locale, "ann@example.test", "correct horse batter", shot},
                               options);
    ASSERT_EQ(0, run.exitCode) << run.out << run.err << run.error;
    // Anything printed before the first brace is skipped. With exceptions off, broken JSON gives a
    // value that is not an object, so the next check can show the raw output.
    auto seen = json::parse(run.out.substr(run.out.find('{')), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << run.out;
    EXPECT_EQ(c.lang, seen.value("lang", ""));
    EXPECT_EQ(c.error, seen.value("error", ""));
    EXPECT_EQ(c.button, seen.value("go", ""));
  }
}

// The page of a program that still takes tokens (its address has no challenge) says to update
// the program, in the browser's language, and shows no form that would sign anything in.
TEST_P(CloudSignInPage, AnOlderProgramsSignInIsRefusedInWords) {
  for (const char* tool : {"chromium", "node"}) PYLONAR_REQUIRE_TOOL(tool);
  if (!std::filesystem::exists(std::filesystem::path(PYLONAR_SOURCE_DIR) / "node_modules" / "playwright-core"))
    GTEST_SKIP() << "no playwright-core";
  // The same address as in the test above but without a challenge, which is what marks the older
  // program. No account or sign-in request is needed, as nobody gets as far as signing in.
  const std::string url = "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/signin?port=9&state=" + std::string(32, 'a');
  const std::pair<const char*, const char*> cases[] = {
      {"en-GB", "This version of the program signs in in a way this service no longer takes. Update Pylonar on this computer, then sign in again from the program."},
      {"ko-KR", "이 버전의 프로그램은 이 서비스가 더 이상 받지 않는 방식으로 로그인합니다. 이 컴퓨터의 Pylonar를 업데이트한 다음 프로그램에서 다시 로그인하세요."},
  };
  std::filesystem::create_directories(PYLONAR_SHOTS);
  for (const auto& [locale, words] : cases) {
    SCOPED_TRACE(locale);
    Sys::ProcessOptions options;
    options.timeoutMs = Tests::Scaled(Tests::WaitLimitMs);
    options.workDir = PYLONAR_SOURCE_DIR;
    auto run = Sys::RunProcess({*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/cloud_service/signin_page_driver.mjs", url, locale,
                                "ann@example.test", "x", std::string(PYLONAR_SHOTS) + "/signin-older-" + locale + ".png"},
                               options);
    ASSERT_EQ(0, run.exitCode) << run.out << run.err << run.error;
    auto seen = json::parse(run.out.substr(run.out.find('{')), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << run.out;
    EXPECT_EQ(words, seen.value("old", ""));
    // The default is true, so a result without this field fails instead of passing as "no form".
    EXPECT_FALSE(seen.value("form", true));
  }
}

// The page tests have a class of their own so that they run on one backend only and the browser is
// not started again for the second.
INSTANTIATE_TEST_SUITE_P(Sqlite, CloudSignInPage, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

// The tests compare these names as text: one skips itself unless it reads "sqlite", another takes
// anything but "postgres" for a database file. A new or renamed backend has to be added there too.
INSTANTIATE_TEST_SUITE_P(Backends, CloudService_, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
