// The service against a client that means harm: guesses at its sign-in and sign-up, what a
// caller without an account can make it keep, callers it must refuse and counters counted one
// try after the other (what the data must survive is in cloud_hostile_data_test.cpp, the hub's
// connections in cloud_hostile_hub_test.cpp).
#include "cloud_service/cloud_hostile_test.h"

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <thread>

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using namespace Hostile;

TEST_P(CloudHostile, ASignInKeepsNothingOfAnEmailLongerThanAnAddress) {
  ASSERT_EQ(400, SignInFrom("10.0.0.1", "first@example.test", "x").status);
  // The sign-in's counts, all in memory.
  auto counts = [&] { return service_->signInLimits().Entries(); };
  const std::string domain = "@example.test";
  struct Case {
    size_t length;
    bool kept;
  } cases[] = {{254, true}, {255, false}, {size_t{1} << 20, false}};
  for (const Case& c : cases) {
    const size_t before = counts();
    auto r = SignInFrom("10.0.0.1", std::string(c.length - domain.size(), 'a') + domain, "not the password");
    EXPECT_EQ(400, r.status) << c.length << ": " << r.body;
    if (c.kept)
      EXPECT_GT(counts(), before) << c.length;
    else
      EXPECT_EQ(before, counts()) << c.length;
  }
}

TEST_P(CloudHostile, AStrangersWrongPasswordsDoNotLockTheOwnerOut) {
  Restart({{"rate_limit_per_minute", "3"}});
  service_->AddAccount("ann@example.test", "correct horse battery");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(400, SignInFrom("10.0.0.1", "ann@example.test", "guess " + std::to_string(i)).status);
  EXPECT_EQ(429, SignInFrom("10.0.0.1", "ann@example.test", "correct horse battery").status);
  EXPECT_EQ(200, SignInFrom("10.0.0.2", "ann@example.test", "correct horse battery").status);
}

// What callers without an account add to the database's counts goes once it ended: rate
// windows a minute after they started, daily counts of the days before yesterday.
TEST_P(CloudHostile, EndedCountsLeaveTheDatabase) {
  auto& store = service_->store();
  const int64_t now = service_->Now();
  for (int64_t age : {60000, 59000}) store.Exec("INSERT INTO rate_windows (key, started, n) VALUES (?, ?, 1)", {"w" + std::to_string(age), now - age});
  for (int days : {2, 1, 0})
    store.Exec("INSERT INTO daily_counts (key, day, n) VALUES (?, ?, 1)", {"d" + std::to_string(days), CloudService::Day(now - days * 86400000LL)});
  service_->DropEndedCounts();
  auto keys = [&](const std::string& table) {
    std::set<std::string> out;
    for (const auto& r : store.Query("SELECT key FROM " + table)) out.insert(r.Text(0));
    return out;
  };
  EXPECT_EQ((std::set<std::string>{"w59000"}), keys("rate_windows"));
  EXPECT_EQ((std::set<std::string>{"d1", "d0"}), keys("daily_counts"));
}

// A flood of new keys never frees a window that limits its key: the oldest window under its
// limit makes room, and once every window limits its key, new ones share a few windows.
TEST(CloudRateLimits, AFloodOfNewKeysNeverTakesTheWindowOfOneAtItsLimit) {
  using Limits = CloudService::RateLimits;
  Limits limits;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, limits.Take("guesser", 3, 0));
  ASSERT_GT(limits.Take("guesser", 3, 0), 0);
  // One call short of its limit (the near miss): it may go.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(0, limits.Take("almost", 3, 1));
  for (size_t i = 0; i < 2 * Limits::MaxWindows; ++i) ASSERT_EQ(0, limits.Take("flood" + std::to_string(i), 3, 2 + static_cast<int64_t>(i / 10000)));
  EXPECT_EQ(Limits::MaxWindows, limits.Windows());
  EXPECT_GT(limits.Take("guesser", 3, 100), 0) << "the window at its limit stayed";
  EXPECT_EQ(0, limits.Take("almost", 3, 100));
  EXPECT_EQ(0, limits.Take("almost", 3, 100)) << "its window went and started again";

  // Every window limits its key: new keys share the overflow windows, which fill.
  Limits full;
  for (size_t i = 0; i < Limits::MaxWindows; ++i) ASSERT_EQ(0, full.Take("k" + std::to_string(i), 1, static_cast<int64_t>(i / 1000)));
  int refused = 0;
  for (size_t i = 0; i < 4 * Limits::OverflowWindows; ++i) refused += full.Take("new" + std::to_string(i), 1, 100) > 0 ? 1 : 0;
  EXPECT_GT(refused, 0);
  EXPECT_LE(full.Windows(), Limits::MaxWindows + Limits::OverflowWindows);
  for (const char* kept : {"k0", "k49999"}) EXPECT_GT(full.Take(kept, 1, 100), 0) << kept;
  // A window that ended limits no one, and goes first: k0 .. k999 started at 0.
  EXPECT_EQ(0, full.Take("later", 1, 60000));
  EXPECT_EQ(0, full.Take("k0", 1, 60000)) << "ended";
  EXPECT_GT(full.Take("k1000", 1, 60000), 0) << "still running";
  // A key of any length counts as itself.
  Limits keys;
  const std::string longKey(1 << 20, 'x');
  EXPECT_EQ(0, keys.Take(longKey, 1, 0));
  EXPECT_GT(keys.Take(longKey, 1, 0), 0);
  EXPECT_EQ(0, keys.Take(longKey + "y", 1, 0));
}

// The same against the service: a guesser at its sign-in limit stays there however many new
// addresses call meanwhile (a refused sign-up each, which the route's limit counts).
TEST_P(CloudHostile, AFloodOfNewAddressesLeavesAGuesserAtItsLimit) {
  Restart({{"rate_limit_per_minute", "3"}});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(400, SignInFrom("10.0.0.1", "flooded@example.test", "guess " + std::to_string(i)).status);
  ASSERT_EQ(429, SignInFrom("10.0.0.1", "flooded@example.test", "guess").status);
  const auto started = std::chrono::steady_clock::now();
  CloudService::Request flood;
  flood.method = "POST";
  flood.path = "/identity/signup";
  flood.body = json{{"email", "new@example.test"}, {"password", "a long new password"}}.dump();
  for (size_t i = 0; i < CloudService::RateLimits::MaxWindows + 1000; ++i) {
    flood.remote = "10." + std::to_string(1 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    CloudService::Request req = flood;
    ASSERT_EQ(403, service_->Handle(req).status) << i;
  }
  // The guesser's window started before the flood; it must not have ended by itself.
  ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << "the flood outlasted the window";
  EXPECT_EQ(429, SignInFrom("10.0.0.1", "flooded@example.test", "guess").status);
  if (GetParam() == "sqlite") {
    EXPECT_LE(Windows(), CloudService::RateLimits::MaxWindows + CloudService::RateLimits::OverflowWindows);
  }
}

// Without trusted balancers, the first hundred connections all from one address (what a
// balancer in front looks like) have the log say, once, to list it; 99 do not, nor a hundred
// from two addresses.
TEST_P(CloudHostile, ConnectionsAllFromOneAddressHaveTheLogNameTheBalancerSetting) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "the connections' addresses, whatever the database";
  std::vector<std::string> warnings;
  std::mutex mu;
  CloudService::Log::SetLevel("info");
  CloudService::Log::Watch([&](CloudService::Log::Level level, const std::string& text) {
    std::lock_guard lock(mu);
    if (level == CloudService::Log::Level::Warn && text.find("trusted_proxies") != std::string::npos) warnings.push_back(text);
  });
  auto said = [&] {
    std::lock_guard lock(mu);
    return warnings.size();
  };
  auto from = [&](const std::string& address) { return Call(server_->Port(), ca_.caFile.string(), "GET", "/v1/identity/jwks", {}, {}, {address, ""}).status; };
  struct Case {
    const char* what;
    int sole, other;
    size_t warned;
  } cases[] = {{"99 from one", 99, 0, 0}, {"100 from one", 100, 0, 1}, {"150 from one", 150, 0, 1}, {"99 and one other", 99, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart({});
    {
      std::lock_guard lock(mu);
      warnings.clear();
    }
    for (int i = 0; i < c.other; ++i) from("127.0.0.2");
    for (int i = 0; i < c.sole; ++i) from("127.0.0.1");
    for (int i = 0; i < c.other; ++i) from("127.0.0.2");
    EXPECT_EQ(c.warned, said());
  }
  CloudService::Log::Watch(nullptr);
}

// Past five checks for one sign-in address from one address, each next check from there
// waits twice as long as the one before, whether the sign-in address has an account or not;
// another address is checked meanwhile. The right password after the wait signs in and clears
// the address's count, and a device the account knows refreshes its tokens meanwhile. Checks
// in parallel from one address take their turns too.
TEST_P(CloudHostile, PasswordGuessesFromOneAddressWaitLongerEachTimeYetTheOwnerGetsIn) {
  service_->AddAccount("guessed@example.test", "correct horse battery");
  const TestDevice known = SignIn("guessed@example.test", "pc-known");
  service_->HoldClock();
  int elsewhere = 0;
  for (const std::string email : {"guessed@example.test", "unknown@example.test"}) {
    SCOPED_TRACE(email);
    const int right = email == "guessed@example.test" ? 200 : 400;
    auto guess = [&](const std::string& password) { return SignInFrom("10.0.0.1", email, password); };
    for (int i = 0; i < 5; ++i) ASSERT_EQ(400, guess("a guess").status) << i;
    for (int64_t wait : {1000, 2000, 4000}) {
      auto r = guess("correct horse battery");
      ASSERT_EQ(429, r.status);
      EXPECT_EQ(wait / 1000, nlohmann::json::parse(r.body).value("retryAfter", 0));
      EXPECT_EQ(right, SignInFrom("10.0.1." + std::to_string(++elsewhere), email, "correct horse battery").status) << "another address";
      service_->AdvanceClock(wait - 1);
      EXPECT_EQ(429, guess("a guess").status) << wait;
      service_->AdvanceClock(1);
      EXPECT_EQ(400, guess("a guess").status) << wait;
    }
    auto refreshed = Api("POST", "/identity/v1/token", "grant_type=refresh_token&refresh_token=" + known.refreshToken,
                         {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(200, refreshed.status) << refreshed.body;
    service_->AdvanceClock(8000);
    EXPECT_EQ(right, guess("correct horse battery").status);
    if (right != 200) continue;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(400, guess("a guess").status) << "cleared: " << i;
    EXPECT_EQ(429, guess("a guess").status);
  }
  // Ten at once from one address against a fresh count: five are checked, the rest wait their
  // turn.
  service_->AddAccount("parallel@example.test", "correct horse battery");
  std::atomic<int> checked{0}, waited{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      const int status = SignInFrom("10.1.0.1", "parallel@example.test", "a guess").status;
      (status == 400 ? checked : waited)++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(5, checked.load());
  EXPECT_EQ(5, waited.load());
}

// At most as many password checks run at once as the memory setting holds (64 MiB each at
// the interactive cost, at least one), the accounts the command line adds and the server's
// sign-ins alike, and eight more for each wait their turn: past them a sign-in hears 503 with
// Retry-After and a new account is refused, at once. A memory setting a MiB short of one more
// check is the near miss.
TEST_P(CloudHostile, PasswordChecksPastTheirMemoryAreAnswered503) {
  const struct Case {
    const char* memoryMb;
    int checks;
  } cases[] = {{"128", 2}, {"191", 2}, {"192", 3}, {"63", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("password_memory_mb ") + c.memoryMb);
    Restart(
        {{"password_cost", "interactive"}, {"password_memory_mb", c.memoryMb}, {"rate_limit_per_minute", "1000000"}});
    const std::string tag = std::string("memory-") + c.memoryMb + "-";
    const int queue = c.checks * (1 + 8);
    std::vector<std::future<std::string>> added;
    std::vector<std::future<int>> signIns;
    {
      HeldChecks held(service_->passwords());
      // The checks are taken by new accounts, as the command line adds them.
      for (int i = 0; i < c.checks; ++i)
        added.push_back(std::async(std::launch::async, [&, i] {
          return service_->AddAccount(tag + std::to_string(i) + "@example.test", "correct horse battery");
        }));
      ASSERT_TRUE(held.WaitHeld(c.checks)) << "the new accounts' hashes never began";
      auto signIn = [&](const std::string& email) {
        return Api("POST", "/identity/signin", json{{"email", email}, {"password", "a guess"}}.dump());
      };
      for (int i = c.checks; i < queue; ++i)
        signIns.push_back(std::async(std::launch::async, [&, i] {
          return signIn(tag + "guess-" + std::to_string(i) + "@example.test").status;
        }));
      auto metrics = [&] { return Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics").body; };
      ASSERT_TRUE(WaitUntil([&] { return Metric(metrics(), "pylonar_cloud_password_queue") == queue; })) << metrics();
      auto busy =
          held.AnsweredMeanwhile("the sign-in past the queue", [&] { return signIn(tag + "full@example.test"); });
      EXPECT_EQ(503, busy.status) << busy.body;
      EXPECT_EQ("1", busy.headers["retry-after"]);
      const bool refused = held.AnsweredMeanwhile("the new account past the queue", [&] {
        try {
          service_->AddAccount(tag + "full@example.test", "correct horse battery");
          return false;
        } catch (const CloudService::ServiceBusy&) {
          return true;
        }
      });
      EXPECT_TRUE(refused) << "a new account past the queue was added";
      EXPECT_EQ(2, Metric(metrics(), "pylonar_cloud_password_queue_full_total"));
      EXPECT_EQ(c.checks, held.Held()) << "checks running at once";
    }
    for (auto& a : added) EXPECT_FALSE(a.get().empty());
    for (auto& r : signIns) EXPECT_EQ(400, r.get());
    EXPECT_EQ(200, Api("POST", "/identity/signin",
                       json{{"email", tag + "0@example.test"}, {"password", "correct horse battery"}}.dump())
                       .status)
        << "once the checks ran";
  }
}

// A sign-in's body is refused past its small bound, and one announced longer is answered
// before any of it is sent; other routes keep the service's own bound.
TEST_P(CloudHostile, IdentityBodiesPastTheirBoundAreRefusedUnread) {
  auto padded = [](size_t size) {
    std::string body = json{{"email", "pad@example.test"}, {"password", ""}}.dump();
    body.insert(body.size() - 2, size - body.size(), 'p');
    return body;
  };
  EXPECT_EQ(400, Api("POST", "/identity/signin", padded(CloudService::MaxIdentityBody)).status);
  EXPECT_EQ(413, Api("POST", "/identity/signin", padded(CloudService::MaxIdentityBody + 1)).status);
  EXPECT_EQ(413, Api("POST", "/identity/signup", padded(CloudService::MaxIdentityBody + 1)).status);
  EXPECT_EQ(401, Api("POST", "/sync/docs", padded(CloudService::MaxIdentityBody + 1)).status) << "a signed-in caller's route";
  // Ten megabytes announced, none sent: the answer comes at once.
  asio::io_context ioc;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.load_verify_file(ca_.caFile.string());
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(60));
  beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
  stream.handshake(asio::ssl::stream_base::client);
  const std::string head = "POST /v1/identity/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 10485760\r\n\r\n";
  asio::write(stream, asio::buffer(head));
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(stream, buffer, res);
  EXPECT_EQ(413, res.result_int());
}

TEST_P(CloudHostile, Tls12OffersAeadSuitesOnly) {
  struct Case {
    const char* suites;
    bool taken;
  } cases[] = {{"ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:AES128-SHA", false},
               {"ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256", false},
               {"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256", true},
               {"ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-CHACHA20-POLY1305", true}};
  for (const Case& c : cases) {
    asio::io_context ioc;
    asio::ssl::context ctx(asio::ssl::context::tlsv12_client);
    ctx.load_verify_file(ca_.caFile.string());
    SSL_CTX_set_cipher_list(ctx.native_handle(), c.suites);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    EXPECT_EQ(c.taken, !ec) << c.suites << ": " << ec.message();
  }
}

TEST_P(CloudHostile, ComparisonCodesOfAnotherAccountsDeviceAreNotFound) {
  TestDevice a = Register("ida@example.test", "pc-a");
  Register("jo@example.test", "pc-b");
  EXPECT_EQ(404, As(a, "DELETE", "/devices/pc-b/sas").status);
  // The account's own other device is found.
  Register("ida@example.test", "pc-c");
  EXPECT_EQ(200, As(a, "DELETE", "/devices/pc-c/sas").status);
}

// What spends or changes the account's means needs a caller that is not a device still
// waiting for approval: neither its device header nor its bearer alone (its session is bound
// to it) reaches them. The account's browser (a bearer of no device) and approved devices do.
TEST_P(CloudHostile, ADevicePendingApprovalSpendsNothing) {
  const std::string email = "lou@example.test";
  TestDevice owner = Register(email, "pc-a");
  TestDevice pending = Register(email, "pc-b");
  TestDevice browser = SignIn(email, "browser", false);
  auto bearerOnly = [](TestDevice d) {
    d.secret.clear();
    return d;
  };
  struct Call {
    const char* method;
    const char* path;
    json body;
  };
  const Call calls[] = {{"POST", "/relay/ice", {{"bytes", 0}}},
                        {"POST", "/web/sessions", {{"device", "pc-a"}, {"name", "Browser"}, {"mode", "pc"}}},
                        {"POST", "/play/web-minutes", {{"game", "chess"}, {"minutes", 5}}},
                        {"GET", "/web/pcs", nullptr}};
  struct Caller {
    const char* who;
    TestDevice device;
    int status;
  };
  const Caller callers[] = {{"pending, header", pending, 403},
                            {"pending, bearer alone", bearerOnly(pending), 403},
                            {"approved, header", owner, 200},
                            {"approved, bearer alone", bearerOnly(owner), 200},
                            {"browser", browser, 200}};
  for (const Call& c : calls)
    for (const Caller& who : callers) {
      SCOPED_TRACE(std::string(c.path) + " as " + who.who);
      auto r = As(who.device, c.method, c.path, c.body);
      EXPECT_EQ(who.status, r.status) << r.body;
      if (who.status == 403) {
        EXPECT_TRUE(r.Json().value("approvalPending", false)) << r.body;
      }
    }
  // Once approved, the same bearer counts.
  ASSERT_EQ(200, Approve(owner, "pc-b").status);
  EXPECT_EQ(200, As(bearerOnly(pending), "POST", "/relay/ice", {{"bytes", 0}}).status);
}

// A browser's request from another site's page is refused; the program sends no Origin and
// the service's own pages send the service's.
TEST_P(CloudHostile, ARequestFromAnotherSitesPageIsRefused) {
  Restart({{"public_url", "https://cloud.example.test/v1"}});
  service_->AddAccount("max@example.test", "correct horse battery");
  const std::string body = json{{"email", "max@example.test"}, {"password", "a wrong one"}}.dump();
  struct Case {
    std::optional<std::string> origin;
    int status;
  } cases[] = {{std::nullopt, 400},
               {"https://127.0.0.1", 403},  // the address it was reached at (Host): the client's to say
               {"https://cloud.example.test", 400},
               {"https://CLOUD.example.test", 400},
               {"http://127.0.0.1", 403},
               {"https://127.0.0.1:8443", 403},
               {"https://127.0.0.1.example.test", 403},
               {"https://cloud.example.test.evil.test", 403},
               {"https://evil.test", 403},
               {"null", 403}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    std::map<std::string, std::string> headers = {{"Content-Type", "text/plain"}};
    if (c.origin) headers["Origin"] = *c.origin;
    EXPECT_EQ(c.status, Api("POST", "/identity/signin", body, headers).status);
  }
  // A Host header that names the page's own site does not make it the service's.
  EXPECT_EQ(403, Api("POST", "/identity/signin", body, {{"Content-Type", "text/plain"}, {"Origin", "https://evil.test"}, {"Host", "evil.test"}}).status);
  // Without a public address the address the request was sent to is the service's own.
  Restart({});
  EXPECT_EQ(400, Api("POST", "/identity/signin", body, {{"Content-Type", "text/plain"}, {"Origin", "https://127.0.0.1"}}).status);
}

// With open sign-up, signing up tells nothing of whether the address has an account and
// signs no one in: a new address and a taken one get the same answer, which holds no token;
// a taken address's owner's password is not checked there (no second route for guesses);
// the account is entered through sign-in, where only the owner's password counts.
TEST_P(CloudHostile, SigningUpTellsNothingAndSignsNoOneIn) {
  Restart({{"signup", "open"}});
  service_->AddAccount("taken@example.test", "the owner's password");
  auto signUp = [&](const std::string& email, const std::string& password) {
    return Api("POST", "/identity/signup", json{{"email", email}, {"password", password}}.dump());
  };
  auto signIn = [&](const std::string& email, const std::string& password) {
    return Api("POST", "/identity/signin", json{{"email", email}, {"password", password}}.dump()).status;
  };
  struct Case {
    const char* email;
    const char* password;
  } cases[] = {{"fresh@example.test", "a long new password"},
               {"taken@example.test", "someone else's guess"},
               {"taken@example.test", "the owner's password"}};
  std::optional<std::string> shape;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " / " + c.password);
    auto r = signUp(c.email, c.password);
    ASSERT_EQ(200, r.status) << r.body;
    for (const char* key : {"idToken", "refreshToken", "code", "uid"}) EXPECT_FALSE(r.Json().contains(key)) << key;
    json keys = r.Json();
    keys["email"] = "";
    if (!shape) shape = keys.dump();
    EXPECT_EQ(*shape, keys.dump()) << "the same answer for every address";
  }
  EXPECT_EQ(1, service_->store().Query("SELECT COUNT(*) FROM accounts WHERE email = 'taken@example.test'")[0].Int(0));
  EXPECT_EQ(200, signIn("fresh@example.test", "a long new password"));
  EXPECT_EQ(400, signIn("taken@example.test", "someone else's guess"));
  EXPECT_EQ(200, signIn("taken@example.test", "the owner's password"));
}

// Counters the account holds are counted one try after the other, whichever instance takes
// each: twenty wrong recovery codes at once are five checked (the fifth locks, the rest are
// refused unchecked), four removals at once against a quota of three take three.
TEST_P(CloudHostile, TriesInParallelCountOneAfterTheOther) {
  const Instance second = SecondInstance();
  CloudService::Server* server2 = second.server.get();
  // Call i goes to the second instance when there is one and i is odd.
  auto at = [&](int i, const TestDevice& d, const std::string& method, const std::string& path, const json& body = nullptr) {
    const uint16_t port = server2 && i % 2 ? server2->Port() : server_->Port();
    return Call(port, ca_.caFile.string(), method, "/v1" + path, body.is_null() ? std::string() : body.dump(), d.Headers()).status;
  };
  auto inParallel = [](int n, const std::function<int(int)>& call) {
    std::map<int, int> statuses;
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        const int status = call(i);
        std::lock_guard lock(mu);
        ++statuses[status];
      });
    for (auto& t : threads) t.join();
    return statuses;
  };
  const std::string email = "parallel-counts@example.test";
  TestDevice pc = Register(email, "pc-a");
  ASSERT_EQ(200, As(pc, "PUT", "/e2e", {{"on", true}, {"keyCheck", "K1"}, {"wrappedKey", {{"nonce", "a"}, {"data", "b"}}}, {"verifier", "dmVyaWZpZXI"}, {"tagHash", "t"}})
                     .status);
  // Four wrong codes answered `wrong` and the fifth `locked`; then `locked` unchecked.
  auto codes = inParallel(20, [&](int i) { return at(i, pc, "POST", "/e2e/recovery/check", {{"secret", "d3Jvbmc" + std::to_string(i)}}); });
  EXPECT_EQ((std::map<int, int>{{403, 16}, {429, 4}}), codes);
  const json tries = service_->Record(pc.account, "recovery-tries");
  EXPECT_EQ(5, tries.value("count", 0)) << tries;

  std::vector<TestDevice> removed;
  for (int i = 0; i < 4; ++i) {
    removed.push_back(Register(email, "pc-r" + std::to_string(i)));
    ASSERT_EQ(200, Approve(pc, removed.back().id).status);
  }
  auto removals = inParallel(4, [&](int i) { return at(i, pc, "DELETE", "/devices/pc-r" + std::to_string(i) + "/by/pc-a"); });
  EXPECT_EQ((std::map<int, int>{{200, 3}, {429, 1}}), removals);
  EXPECT_EQ(1, service_->store().Query("SELECT COUNT(*) FROM devices WHERE account_id = ? AND id LIKE 'pc-r%' AND removed = 0", {pc.account})[0].Int(0));
  if (!server2) return;

  // With two instances, a try on each while another transaction holds the counter's row: both
  // wait for it and then count one after the other (each instance runs its own transactions
  // one at a time, so only the instances can overlap).
  TestDevice held = Register("held-counts@example.test", "pc-a");
  ASSERT_EQ(200, As(held, "PUT", "/e2e", {{"on", true}, {"keyCheck", "K1"}, {"wrappedKey", {{"nonce", "a"}, {"data", "b"}}}, {"verifier", "dmVyaWZpZXI"}, {"tagHash", "t"}})
                     .status);
  for (int i = 0; i < 3; ++i) {
    Register("held-counts@example.test", "pc-r" + std::to_string(i));
    ASSERT_EQ(200, Approve(held, "pc-r" + std::to_string(i)).status);
  }
  // Each counter has its row from a first try.
  ASSERT_EQ(429, As(held, "POST", "/e2e/recovery/check", {{"secret", "d3Jvbmc"}}).status);
  ASSERT_EQ(200, As(held, "DELETE", "/devices/pc-r0/by/pc-a").status);
  auto admin = CloudService::OpenStore(database_, 1);
  auto whileHeld = [&](const std::string& record, const std::function<int(int)>& call) {
    auto outside = CloudService::OpenStore(database_, 1);
    std::promise<void> locked, release;
    std::thread holder([&] {
      outside->Transact([&] {
        outside->Exec("UPDATE account_records SET updated_at = updated_at WHERE account_id = ? AND name = ?", {held.account, record});
        locked.set_value();
        release.get_future().wait();
      });
    });
    locked.get_future().wait();
    std::map<int, int> statuses;
    std::thread calls([&] { statuses = inParallel(2, call); });
    EXPECT_TRUE(WaitUntil([&] { return admin->Query("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")[0].Int(0) >= 2; }))
        << "both tries wait for the row";
    release.set_value();
    calls.join();
    holder.join();
    return statuses;
  };
  EXPECT_EQ((std::map<int, int>{{429, 2}}), whileHeld("recovery-tries", [&](int i) {
              return at(i, held, "POST", "/e2e/recovery/check", {{"secret", "d3Jvbmc" + std::to_string(i)}});
            }));
  EXPECT_EQ(3, service_->Record(held.account, "recovery-tries").value("count", 0));
  EXPECT_EQ((std::map<int, int>{{200, 2}}), whileHeld("removals", [&](int i) { return at(i, held, "DELETE", "/devices/pc-r" + std::to_string(i + 1) + "/by/pc-a"); }));
  EXPECT_EQ(3u, service_->Record(held.account, "removals")["at"].size());
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudHostile, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
