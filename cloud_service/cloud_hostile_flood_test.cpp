// The service while a stranger pushes on it: password checks that all are taken leave every
// other call answered, a guesser paced on its Retry-After keeps neither the owner's new PC out
// nor more checks than the docs say, bodies are bounded by the route the path names as the
// router reads it, the database's rate table stays within its size, and the texts history held
// leave the database's files when it is turned off.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "cloud_service/cloud_hostile_test.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using namespace Hostile;

// Every password check is taken and as many sign-ins as may wait for one wait: the next is
// answered 503 with Retry-After, a known device's calls, the health check and a note are
// answered meanwhile, and the waiting sign-ins are answered once their checks ran.
TEST_P(CloudHostile, AKnownDevicesCallsAreAnsweredWhileEveryPasswordCheckIsTaken) {
  Restart({{"password_cost", "interactive"}, {"password_memory_mb", "128"}});
  TestDevice pc = Register("flooded-pc@example.test", "pc-a");
  service_->AddAccount("stranger-target@example.test", "correct horse battery");
  const int64_t waiting = 2 * (1 + 8);  // the checks that run, and eight waiting for each
  auto metrics = [&] { return Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics").body; };
  std::vector<std::future<int>> signIns;
  {
    HeldChecks held(service_->passwords());
    // A stranger's guesses, each at another address so that every one is checked (an address
    // without an account costs the same check), and one at the account.
    auto guess = [&](const std::string& email, const std::string& password) {
      return Api("POST", "/identity/signin", json{{"email", email}, {"password", password}}.dump());
    };
    signIns.push_back(std::async(std::launch::async, [&] { return guess("stranger-target@example.test", "correct horse battery").status; }));
    for (int64_t i = 1; i < waiting; ++i)
      signIns.push_back(std::async(std::launch::async, [&, i] { return guess("stranger-" + std::to_string(i) + "@example.test", "a guess").status; }));
    ASSERT_TRUE(held.WaitHeld(2)) << "the first checks never began";
    ASSERT_TRUE(WaitUntil([&] { return Metric(metrics(), "pylonar_cloud_password_queue") == waiting; })) << metrics();
    auto full = held.AnsweredMeanwhile("the sign-in past the queue",
                                       [&] { return guess("stranger-full@example.test", "a guess"); });
    EXPECT_EQ(503, full.status) << full.body;
    EXPECT_EQ("1", full.headers["retry-after"]);
    EXPECT_EQ(2, held.Held()) << "checks running at once";
    // Answered while the checks stay held.
    auto answered = [&](const char* what, std::function<HttpResult()> call, int status) {
      const HttpResult r = held.AnsweredMeanwhile(what, std::move(call));
      EXPECT_EQ(status, r.status) << what << ": " << r.body;
    };
    answered("/healthz", [&] { return Call(server_->Port(), ca_.caFile.string(), "GET", "/healthz"); }, 200);
    answered("GET /devices", [&] { return As(pc, "GET", "/devices"); }, 200);
    answered("a note", [&] { return As(pc, "PUT", "/notes/flood-note", {{"json", json{{"kind", "line"}, {"targetId", "pc-a"}}.dump()}}); }, 200);
    for (auto& s : signIns) EXPECT_NE(std::future_status::ready, s.wait_for(std::chrono::seconds(0))) << "a held sign-in was answered";
  }
  EXPECT_EQ(200, signIns[0].get()) << "the owner's sign-in";
  for (size_t i = 1; i < signIns.size(); ++i) EXPECT_EQ(400, signIns[i].get()) << i;
  EXPECT_TRUE(WaitUntil([&] { return Metric(metrics(), "pylonar_cloud_password_queue") == 0; })) << metrics();
}

// Threads that post sign-ins to new e-mail addresses on kept-alive connections from one
// address, each again at once after its answer, while asked to.
class RetryingStranger {
 public:
  RetryingStranger(uint16_t port, const std::string& caFile, const std::string& address, int threads) {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, port, caFile, address, t] {
        KeptClient client(port, caFile, address);
        for (int n = 0;; ++n) {
          {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return on_ || done_; });
            if (done_) return;
          }
          const std::string email = "stranger-" + std::to_string(t) + "-" + std::to_string(n) + "@example.test";
          ++asking;
          ++(client.Call("POST", "/v1/identity/signin", json{{"email", email}, {"password", "a guess"}}.dump()) == 503 ? refused : other);
          --asking;
        }
      });
  }
  ~RetryingStranger() { End(); }
  void Asks(bool on) {
    std::lock_guard lock(mu_);
    on_ = on;
    cv_.notify_all();
  }
  void End() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
      cv_.notify_all();
    }
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  std::atomic<int64_t> refused{0}, other{0};  // answers 503, and any other
  std::atomic<int> asking{0};                   // requests sent and not yet answered

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool on_ = false, done_ = false;
  std::vector<std::thread> threads_;
};

// Every password check is taken and its queue full, and a stranger on 16 kept-alive connections
// from an address of its own asks again at once after each 503, for two seconds and more: each
// of its connections is answered once a second at most, as its Retry-After tells it, every
// answer a 503, and a known device's GET /devices and note PUTs beside it are all answered.
// A count of answers and not a time, so that what the machine does beside the run does not
// decide it; how long the device's calls take beside such a stranger is the flood bench's figure.
TEST_P(CloudHostile, AStrangerAskingAgainAtOnceIsAnsweredOnceASecondAConnectionBesideAKnownDevicesCalls) {
  Restart({{"password_cost", "interactive"}, {"password_memory_mb", "128"}, {"rate_limit_per_minute", "1000000"}});
  TestDevice pc = Register("asked-again@example.test", "pc-a");
  const int64_t waiting = 2 * (1 + 8);
  std::vector<std::future<int>> signIns;
  HeldChecks held(service_->passwords());
  for (int64_t i = 0; i < waiting; ++i)
    signIns.push_back(std::async(std::launch::async, [&, i] {
      return Api("POST", "/identity/signin", json{{"email", "held-" + std::to_string(i) + "@example.test"}, {"password", "a guess"}}.dump()).status;
    }));
  ASSERT_TRUE(held.WaitHeld(2)) << "the first checks never began";
  auto metrics = [&] { return Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics").body; };
  ASSERT_TRUE(WaitUntil([&] { return Metric(metrics(), "pylonar_cloud_password_queue") == waiting; })) << metrics();

  const int connections = 16;
  RetryingStranger stranger(server_->Port(), ca_.caFile.string(), "127.0.0.2", connections);
  KeptClient device(server_->Port(), ca_.caFile.string());
  const json line = {{"json", json{{"kind", "line"}, {"targetId", "pc-a"}}.dump()}};
  int calls = 0;
  auto deviceCalls = [&] {
    EXPECT_EQ(200, device.Call("GET", "/v1/devices", {}, pc.Headers())) << "GET /devices, call " << calls;
    EXPECT_EQ(200, device.Call("PUT", "/v1/notes/asked-again-" + std::to_string(calls % 20), line.dump(), pc.Headers())) << "a note's PUT, call " << calls;
    ++calls;
  };
  deviceCalls();
  const int64_t restedBefore = Metric(metrics(), "pylonar_cloud_connections_rested_total");
  const auto from = std::chrono::steady_clock::now();
  stranger.Asks(true);
  // Each connection's first request is answered at once, so the stranger has its 16 answers
  // long before the two seconds are out on any machine that runs the test at all.
  while (std::chrono::steady_clock::now() - from < std::chrono::seconds(2) || stranger.refused < connections) {
    ASSERT_LT(std::chrono::steady_clock::now() - from, std::chrono::minutes(2)) << "the stranger was answered " << stranger.refused << " times";
    deviceCalls();
  }
  stranger.Asks(false);
  // The requests still waiting out a rest are answered within a second; they count too.
  ASSERT_TRUE(WaitUntil([&] { return stranger.asking == 0; })) << stranger.asking << " of the stranger's requests never answered";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const int64_t answered = stranger.refused;
  stranger.End();
  held.LetGo();
  for (auto& s : signIns) EXPECT_EQ(400, s.get());
  EXPECT_EQ(0, stranger.other) << "the stranger was answered other than 503";
  // Answers on one connection come a second apart, so in `seconds` each has at most
  // floor(seconds) + 1 of them; the half second more allows for the answers' own way to the
  // client. Half the rest would give each connection twice as many.
  EXPECT_LE(answered, connections * (seconds + 1.5)) << answered << " answers to the stranger in " << seconds << " s";
  EXPECT_GE(Metric(metrics(), "pylonar_cloud_connections_rested_total") - restedBefore, answered) << "a refusal let its connection ask again at once";
  EXPECT_GT(calls, 1);
}

// Every password check held and its queue full: a stranger's sign-ins at one account, on
// kept-alive connections and on a new connection per try, are refused (503, or 429 where its
// own tries in flight already hold it) without a database statement, and spend nothing of the
// address's free checks; a known device's calls beside them are answered. Statements are
// counted rather than times (the flood bench times them): fewer than one per ten refusals,
// where each refusal once cost several (the counts' rows), leaves room only for the service's
// own sweep.
TEST_P(CloudHostile, ASignInFloodRefusedForWantOfAPasswordCheckCostsTheDatabaseNothing) {
  Restart({{"password_cost", "interactive"}, {"password_memory_mb", "128"}, {"rate_limit_per_minute", "1000000"}});
  TestDevice pc = Register("flood-beside@example.test", "pc-a");
  service_->AddAccount("flooded@example.test", "correct horse battery");
  const int64_t waiting = 2 * (1 + 8);
  std::vector<std::future<int>> signIns;
  HeldChecks held(service_->passwords());
  for (int64_t i = 0; i < waiting; ++i)
    signIns.push_back(std::async(std::launch::async, [&, i] {
      return Api("POST", "/identity/signin",
                 json{{"email", "held-" + std::to_string(i) + "@example.test"}, {"password", "a guess"}}.dump())
          .status;
    }));
  ASSERT_TRUE(held.WaitHeld(2)) << "the first checks never began";
  auto metrics = [&] { return Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics").body; };
  ASSERT_TRUE(WaitUntil([&] { return Metric(metrics(), "pylonar_cloud_password_queue") == waiting; })) << metrics();
  const std::string guess = json{{"email", "flooded@example.test"}, {"password", "a guess"}}.dump();
  std::atomic<int64_t> refused{0}, other{0};
  auto flood = [&](bool kept, int tries) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, kept, tries] {
        KeptClient client(server_->Port(), ca_.caFile.string(), "127.0.0.5");
        for (int i = 0; i < tries; ++i) {
          const int status = kept ? client.Call("POST", "/v1/identity/signin", guess)
                                  : Call(server_->Port(), ca_.caFile.string(), "POST", "/v1/identity/signin", guess, {},
                                         {"127.0.0.5", ""})
                                        .status;
          ++(status == 503 || status == 429 ? refused : other);
        }
      });
    for (auto& t : threads) t.join();
  };
  const int64_t before = service_->store().Statements();
  flood(false, 30);
  flood(true, 3);
  const int64_t spent = service_->store().Statements() - before;
  EXPECT_EQ(0, other) << "a sign-in of the flood was answered otherwise";
  EXPECT_LT(spent * 10, refused.load()) << spent << " statements for " << refused << " refused sign-ins";
  // Beside the flood, a known device's calls are answered.
  std::thread beside([&] { flood(false, 10); });
  KeptClient device(server_->Port(), ca_.caFile.string());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(200, device.Call("GET", "/v1/devices", {}, pc.Headers())) << i;
    EXPECT_EQ(200,
              device.Call("PUT", "/v1/notes/beside-" + std::to_string(i),
                          json{{"json", json{{"kind", "line"}, {"targetId", "pc-a"}}.dump()}}.dump(), pc.Headers()))
        << i;
  }
  beside.join();
  held.LetGo();
  for (auto& s : signIns) EXPECT_EQ(400, s.get());
  // None of the refusals was a guess: the address still has its five free checks.
  for (int i = 0; i < 5; ++i) {
    auto r = Call(server_->Port(), ca_.caFile.string(), "POST", "/v1/identity/signin", guess, {}, {"127.0.0.5", ""});
    EXPECT_EQ(400, r.status) << "free check " << i << ": " << r.body;
  }
  EXPECT_EQ(
      429,
      Call(server_->Port(), ca_.caFile.string(), "POST", "/v1/identity/signin", guess, {}, {"127.0.0.5", ""}).status);
}

// A connection told to come back later has its next request answered once the Retry-After it was
// told has passed (a second at most), and answered as at once; one short of the limit the
// connection is answered and read on without a rest.
TEST_P(CloudHostile, AConnectionToldToComeBackLaterIsReadAgainOnceItsRetryAfterPassed) {
  Restart({{"rate_limit_per_minute", "2"}});
  service_->AddAccount("rested@example.test", "correct horse battery");
  auto rested = [&] { return Metric(Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics").body, "pylonar_cloud_connections_rested_total"); };
  KeptClient client(server_->Port(), ca_.caFile.string(), "127.0.0.3");
  auto guess = [&] { return client.Call("POST", "/v1/identity/signin", json{{"email", "rested@example.test"}, {"password", "a guess"}}.dump()); };
  const int64_t before = rested();
  ASSERT_EQ(0, before);
  EXPECT_EQ(400, guess());
  EXPECT_EQ(400, guess()) << "the limit's last call";
  EXPECT_EQ(0, rested()) << "a connection at its limit but not over it rested";
  EXPECT_EQ(429, guess());
  EXPECT_EQ(1, rested());
  const auto told = std::chrono::steady_clock::now();
  EXPECT_EQ(429, guess()) << "asked again at once";
  EXPECT_GE(std::chrono::steady_clock::now() - told, std::chrono::milliseconds(900));
  EXPECT_EQ(2, rested()) << "each refusal rests its connection";
}

// A stranger from eight addresses that guesses again at once after each wrong password and
// when each Retry-After it is told runs out, for an hour on the service's held clock: the
// owner typing the right password once a second from a new PC is in within 30 s of the first
// try, ten and fifty minutes into it, and the stranger's checked guesses stay within the
// hour's figure the docs give.
TEST_P(CloudHostile, AGuesserPacedOnItsRetryAfterKeepsNeitherTheOwnerOutNorMoreChecksThanAnHours) {
  service_->AddAccount("paced@example.test", "correct horse battery");
  service_->HoldClock();
  struct Guesser {
    std::string address;
    int64_t next = 0;
  };
  std::vector<Guesser> guessers;
  for (int i = 0; i < 8; ++i) guessers.push_back({"10.66.0." + std::to_string(i + 1)});
  const int64_t start = service_->Now();
  int checked = 0, owners = 0;
  std::string owner;  // the owner's new PC while it tries
  int64_t ownerFrom = 0;
  for (int64_t second = 0; second < 3600; ++second, service_->AdvanceClock(1000)) {
    const int64_t now = service_->Now();
    for (Guesser& g : guessers) {
      while (g.next <= now) {
        auto r = SignInFrom(g.address, "paced@example.test", "guess " + std::to_string(checked));
        ASSERT_NE(200, r.status);
        if (r.status == 400) {
          ++checked;
          continue;
        }
        ASSERT_EQ(429, r.status) << r.body;
        g.next = now + 1000 * json::parse(r.body).value("retryAfter", 1);
      }
    }
    if (second == 600 || second == 3000) {
      owner = "10.77.0." + std::to_string(++owners);
      ownerFrom = second;
    }
    if (owner.empty()) continue;
    if (SignInFrom(owner, "paced@example.test", "correct horse battery").status == 200) {
      owner.clear();
    } else if (second - ownerFrom >= 30) {
      ADD_FAILURE() << "the owner's new PC was kept out 30 s, " << second << " s into the guessing";
      owner.clear();
    }
  }
  EXPECT_EQ(2, owners);
  EXPECT_GE(service_->Now() - start, 3600000);
  EXPECT_LE(checked, CloudService::SignInLimits::MaxChecksPerHour) << "checked guesses in an hour";
  EXPECT_GT(checked, 20) << "the guesser was paced, not stopped";
}

// A body is bounded by the route its path names as the router reads it (each segment decoded
// once): an encoded sign-in path is bounded as the plain one, a path no route has takes a
// small body, each route open to strangers its own, and a route for a signed-in caller the
// service's own. Each at its bound is read, one byte more is refused.
TEST_P(CloudHostile, BodiesAreBoundedByTheRouteTheDecodedPathNames) {
  using CloudService::MaxDescriptionBody;
  using CloudService::MaxSmallBody;
  auto padded = [](size_t size) {
    std::string body = R"({"kind":"pc-sign-in","email":"pad@example.test","password":"","role":"helper","pad":"")";
    body.insert(body.size() - 2, size - body.size(), 'p');
    return body;
  };
  struct Case {
    const char* target;
    uint64_t bound;
  } cases[] = {
      {"/v1/identity/signin", MaxSmallBody},
      {"/v1/%69dentity/signin", MaxSmallBody},
      {"/v1/identity/%73ignin", MaxSmallBody},
      {"/v1/%2569dentity/signin", MaxSmallBody},  // no route: %69dentity
      {"/v1/identity%2Fsignin", MaxSmallBody},    // no route: one segment
      {"/v1/nowhere", MaxSmallBody},
      {"/v1/pair", MaxSmallBody},
      {"/v1/p%61ir", MaxSmallBody},
      {"/v1/support/rooms", MaxSmallBody},
      {"/v1/support/rooms/join", MaxSmallBody},
      {"/v1/support/rooms/ABC/decision", MaxSmallBody},
      {"/v1/friends/invites/ABC/decide", MaxSmallBody},
      {"/v1/identity/code", MaxSmallBody},
      {"/v1/support/rooms/ABC/offer", MaxDescriptionBody},
      {"/v1/support/rooms/ABC/answer", MaxDescriptionBody},
      {"/v1/friends/join", MaxDescriptionBody},
      {"/v1/friends/invites/ABC/answer", MaxDescriptionBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_NE(413, Call(server_->Port(), ca_.caFile.string(), "POST", c.target, padded(c.bound)).status) << "at the bound";
    EXPECT_EQ(413, Call(server_->Port(), ca_.caFile.string(), "POST", c.target, padded(c.bound + 1)).status);
  }
  // A route for signed-in callers keeps the service's own bound.
  EXPECT_EQ(401, Api("POST", "/sync/docs", padded(size_t{1} << 20)).status);
  // A megabyte announced and none sent, on the encoded and the double-encoded path: answered
  // at once, unread.
  for (const char* target : {"/v1/%69dentity/signin", "/v1/%2569dentity/signin", "/v1/p%61ir"}) {
    SCOPED_TRACE(target);
    asio::io_context ioc;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.load_verify_file(ca_.caFile.string());
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    beast::get_lowest_layer(stream).expires_after(std::chrono::milliseconds(Scaled(WaitLimitMs)));
    beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
    stream.handshake(asio::ssl::stream_base::client);
    const std::string head = std::string("POST ") + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::error_code ec;
    beast::http::read(stream, buffer, res, ec);
    EXPECT_FALSE(ec) << "no answer before the body: " << ec.message();
    EXPECT_EQ(413, res.result_int());
  }
}

// The database's rate windows keep to the size the service's own table keeps to: once it is
// full a new key takes the place of windows that ended, else of the oldest under their limit,
// else shares an overflow window; a window at its limit always stays.
TEST_P(CloudHostile, TheDatabasesRateTableHoldsAtMostItsWindows) {
  using Counts = CloudService::CountStore;
  auto& store = service_->store();
  Counts counts(store);
  const int64_t now = service_->Now();
  auto rows = [&] { return static_cast<size_t>(store.Query("SELECT COUNT(*) FROM rate_windows")[0].Int(0)); };
  auto has = [&](const std::string& key) { return store.Query("SELECT 1 FROM rate_windows WHERE key = ?", {key}).size() == 1; };
  store.Exec("DELETE FROM rate_windows");
  // Every window at a limit of one; the oldest two at a limit of three, one of them at it.
  store.Exec("WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " + std::to_string(Counts::MaxWindows - 3) +
                 ") INSERT INTO rate_windows (key, started, n) SELECT 'k' || x, ?, 1 FROM g",
             {now});
  store.Exec("INSERT INTO rate_windows (key, started, n) VALUES ('limiting', ?, 3), ('almost', ?, 2)", {now - 30000, now - 30000});
  ASSERT_EQ(Counts::MaxWindows - 1, rows());
  // One short of the bound (the near miss): the new key has its own window.
  EXPECT_EQ(1, counts.TakeWindow("new-0", now, 1).second);
  EXPECT_EQ(Counts::MaxWindows, rows());
  // Full, every window at its limit of one: new keys share the overflow windows.
  for (int i = 1; i <= 400; ++i) counts.TakeWindow("new-" + std::to_string(i), now, 1);
  EXPECT_LE(rows(), Counts::MaxWindows + Counts::OverflowWindows);
  EXPECT_TRUE(has("new-0"));
  EXPECT_FALSE(has("new-1")) << "past the bound";
  EXPECT_EQ(2, counts.TakeWindow("k3", now, 1).second) << "a window of the full table counts on";
  // At a limit of three the oldest window under it makes room; the one at it stays.
  EXPECT_EQ(1, counts.TakeWindow("roomy", now + 1000, 3).second);
  EXPECT_TRUE(has("roomy"));
  EXPECT_FALSE(has("almost"));
  EXPECT_TRUE(has("limiting"));
  EXPECT_LE(rows(), Counts::MaxWindows + Counts::OverflowWindows);
  // Full again: windows that ended (k1, k10 .. k19, ...) go first, whatever their count.
  store.Exec("WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " + std::to_string(Counts::MaxWindows - rows()) +
                 ") INSERT INTO rate_windows (key, started, n) SELECT 'f' || x, ?, 1 FROM g",
             {now});
  ASSERT_EQ(Counts::MaxWindows, rows());
  store.Exec("UPDATE rate_windows SET started = ? WHERE key LIKE 'k1%'", {now + 2000 - 60000});
  const size_t before = rows();
  EXPECT_EQ(1, counts.TakeWindow("later", now + 2000, 1).second);
  EXPECT_TRUE(has("later"));
  EXPECT_EQ(0, store.Query("SELECT COUNT(*) FROM rate_windows WHERE key LIKE 'k1%'")[0].Int(0));
  EXPECT_LT(rows(), before);
}

// The bytes of the database's own files: SQLite's file and its log; PostgreSQL's relations of
// the service's database, once a checkpoint wrote them out (its write-ahead log is not read:
// the docs say how long it keeps what was written).
std::string DatabaseFiles(CloudHostile& t, const std::string& kind, const std::string& database, const std::string& pgDir) {
  std::vector<std::filesystem::path> files;
  if (kind == "sqlite") {
    const std::string file = database.substr(std::string("sqlite:").size());
    files = {file, file + "-wal"};
  } else {
    (void)t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(pgDir) / "data" / "base"))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  std::string all;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// Turning history off leaves none of the texts it held in the database's files: a deleted
// document's text and a document's earlier version. The document's text now stays.
TEST_P(CloudHostile, TurningHistoryOffLeavesNoErasedTextInTheDatabaseFiles) {
  TestDevice d = Register("erased-files@example.test", "pc-a");
  const std::string deleted = "erased-text-of-a-deleted-document-5b1e", before = "erased-text-of-an-earlier-version-9c4d",
                    now = "the-text-that-stays-e81f";
  auto put = [&](const std::string& id, const std::optional<std::string>& payload) {
    json doc = {{"id", id}};
    if (payload) doc["payload"] = std::string(*payload) + std::string(200, '.');
    else doc["deleted"] = true;
    ASSERT_EQ(200, As(d, "POST", "/sync/docs", {{"docs", json::array({doc})}}).status);
  };
  put("a", deleted);
  put("a", std::nullopt);
  put("b", before);
  put("b", now);
  auto files = [&] {
    if (GetParam() == "postgres") service_->store().Exec("CHECKPOINT");
    return DatabaseFiles(*this, GetParam(), database_, pg_.Socket());
  };
  {
    const std::string held = files();
    ASSERT_NE(std::string::npos, held.find(deleted)) << "the files are read where the texts are";
  }
  ASSERT_EQ(200, As(d, "POST", "/history/keep", {{"keep", false}}).status);
  const std::string left = files();
  EXPECT_EQ(std::string::npos, left.find(deleted));
  EXPECT_EQ(std::string::npos, left.find(before));
  EXPECT_NE(std::string::npos, left.find(now));
}

}  // namespace
}  // namespace Pylonar::Tests
