#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "cloud_service/test_support.h"
#include "main/link/rtc_peer.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

TEST(CloudRelayConfig, RelaySettingsAreCheckedAtTheirBounds) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {{"turn_ttl_s", "900", true},           {"turn_ttl_s", "899", false},
               {"turn_ttl_s", "86400", true},         {"turn_ttl_s", "86401", false},
               {"turn_urls", "turn:a.example:3478, turns:a.example:5349?transport=tcp", true},
               {"turn_urls", "stun:a.example:3478", false}, {"turn_urls", "turn:a.example \"x", false},
               {"relay_quota_mb", "0", true},         {"relay_quota_mb", "-1", false}};
  for (const auto& c : cases) {
    CloudService::Config config;
    std::string why;
    EXPECT_EQ(c.ok, config.Set(c.key, c.value, &why)) << c.key << "=" << c.value;
  }
  CloudService::Config config;
  std::string why;
  ASSERT_TRUE(config.Set("turn_urls", "turn:a.example:3478,,turns:b.example:5349", &why));
  EXPECT_EQ((std::vector<std::string>{"turn:a.example:3478", "turns:b.example:5349"}), config.turnUrls);
}

class CloudRelay : public CloudFixture {};

// What coturn computes for a use-auth-secret user name, by another hand than the service's.
std::string CoturnCredential(const std::string& secret, const std::string& user) {
  auto mac = Sys::RunProcess({"openssl", "dgst", "-sha1", "-hmac", secret, "-binary"},
                             {.timeoutMs = Tests::Scaled(20000), .input = user});
  auto b64 = Sys::RunProcess({"openssl", "base64", "-A"}, {.timeoutMs = Tests::Scaled(20000), .input = mac.out});
  return b64.out;
}

TEST_P(CloudRelay, CredentialsAreTimeLimitedAndTheDailyQuotaRefuses) {
  const auto secretFile = WriteFile(MakeTempDir("turn") / "secret", "shared-turn-secret\n");
  settings_ = {{"turn_urls", "turn:127.0.0.1:3478"}, {"turn_secret_file", secretFile.string()}, {"turn_ttl_s", "1200"}, {"relay_quota_mb", "1"}};
  StopService();
  StartService();
  TestDevice a = Register("ra@example.test", "pc-a");
  TestDevice other = Register("rb@example.test", "pc-b");
  // The device link asks with its bearer alone.
  auto r = Api("POST", "/relay/ice", R"({"bytes":0})", {{"Authorization", "Bearer " + a.idToken}});
  ASSERT_EQ(200, r.status) << r.body;
  const json server = r.Json()["iceServers"][0];
  EXPECT_EQ(json::array({"turn:127.0.0.1:3478"}), server["urls"]);
  EXPECT_EQ(1200, r.Json().value("ttl", 0));
  const std::string user = server.value("username", "");
  const int64_t expiry = std::atoll(user.c_str());
  EXPECT_EQ(":" + a.account, user.substr(user.find(':')));
  EXPECT_NEAR(static_cast<double>(service_->Now() / 1000 + 1200), static_cast<double>(expiry), 5);
  EXPECT_EQ(CoturnCredential("shared-turn-secret", user), server.value("credential", ""));
  EXPECT_EQ(401, Api("POST", "/relay/ice", R"({"bytes":0})").status);

  // A quota of 1 MiB a day: one byte short of it still relays, the byte that fills it does not.
  EXPECT_EQ(200, Api("POST", "/relay/ice", R"({"bytes":1048575})", {{"Authorization", "Bearer " + a.idToken}}).status);
  // The device link reads anything but 2xx as a failure: it gets an empty list and the reason.
  auto full = Api("POST", "/relay/ice", R"({"bytes":1})", {{"Authorization", "Bearer " + a.idToken}});
  EXPECT_EQ(200, full.status);
  EXPECT_EQ(json::array(), full.Json()["iceServers"]);
  EXPECT_EQ("relay-quota", full.Json().value("reason", ""));
  auto web = As(a, "POST", "/relay/web", {{"bytes", 0}});
  EXPECT_EQ(409, web.status);
  EXPECT_EQ("relay-quota", web.Json().value("error", ""));
  // Another account's use is its own.
  EXPECT_EQ(200, As(other, "POST", "/relay/web", {{"bytes", 0}}).status);
  EXPECT_EQ(400, Api("POST", "/relay/ice", R"({"bytes":-1})", {{"Authorization", "Bearer " + other.idToken}}).status);
  // A new day, a new count.
  service_->AdvanceClock(24LL * 3600 * 1000);
  a = SignIn("ra@example.test", "pc-a");
  EXPECT_EQ(200, Api("POST", "/relay/ice", R"({"bytes":0})", {{"Authorization", "Bearer " + a.idToken}}).status);
}

TEST_P(CloudRelay, WithoutARelayTheAnswerSaysSo) {
  TestDevice a = Register("rc@example.test", "pc-a");
  auto r = As(a, "POST", "/relay/web", {{"bytes", 0}});
  EXPECT_EQ(409, r.status);
  EXPECT_EQ("relay-off", r.Json().value("error", ""));
  // Addresses without the secret are no relay either.
  settings_ = {{"turn_urls", "turn:127.0.0.1:3478"}, {"turn_secret_file", (MakeTempDir("none") / "missing").string()}};
  StopService();
  StartService();
  a = SignIn("rc@example.test", "pc-a", false);
  auto device = Api("POST", "/relay/ice", "{}", {{"Authorization", "Bearer " + a.idToken}});
  EXPECT_EQ(200, device.status);
  EXPECT_EQ(json::array(), device.Json()["iceServers"]);
  EXPECT_EQ("relay-off", device.Json().value("reason", ""));
}

// A real coturn on loopback with the service's shared secret: the credentials the service
// hands out allocate a relay; one past its expiry or for a name the service did not sign does
// not.
TEST_P(CloudRelay, CoturnAllocatesWithTheServicesCredentialsAlone) {
  PYLONAR_REQUIRE_TOOL("turnserver");
  PYLONAR_REQUIRE_TOOL("turnutils_uclient");
  const auto dir = MakeTempDir("coturn");
  const auto secretFile = WriteFile(dir / "secret", "coturn-shared-secret\n");
  ChildProcess turn;
  const uint16_t port = StartOnFreeTcpPort([&](uint16_t p) {
    turn = ChildProcess({*FindTool("turnserver"), "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "-p", std::to_string(p),
                         "--use-auth-secret", "--static-auth-secret=coturn-shared-secret", "--realm=pylonar", "--no-cli", "--no-tls",
                         "--no-dtls", "--log-file=stdout", "--simple-log", "-v", "--allow-loopback-peers",
                         "--userdb=" + (dir / "turndb").string(), "--pidfile=" + (dir / "pid").string()});
    return WaitForChildPort(turn, p);
  });
  ASSERT_NE(0, port) << turn.Log();
  settings_ = {{"turn_urls", "turn:127.0.0.1:" + std::to_string(port)}, {"turn_secret_file", secretFile.string()}};
  StopService();
  StartService();
  TestDevice a = Register("rt@example.test", "pc-a");
  auto r = Api("POST", "/relay/ice", R"({"bytes":0})", {{"Authorization", "Bearer " + a.idToken}});
  ASSERT_EQ(200, r.status) << r.body;
  const json server = r.Json()["iceServers"][0];
  const std::string user = server.value("username", ""), credential = server.value("credential", "");
  auto allocate = [&](const std::string& u, const std::string& c) {
    return Sys::RunProcess({*FindTool("turnutils_uclient"), "-y", "-n", "1", "-m", "1", "-u", u, "-w", c, "-p",
                            std::to_string(port), "127.0.0.1"},
                           {.timeoutMs = Tests::Scaled(30000)});
  };
  auto good = allocate(user, credential);
  EXPECT_EQ(std::string::npos, (good.out + good.err).find("Cannot complete Allocation")) << good.out << good.err;
  // coturn's own log shows the allocation for the service's user name.
  EXPECT_TRUE(WaitUntil([&] { return turn.Log().find("user <" + user + ">: incoming packet ALLOCATE processed, success") != std::string::npos; }))
      << turn.Log();

  // A support room's relay, asked by the helped PC without any account, is the helper's; both
  // sides read it with the program's one reader, and its credential allocates too.
  auto made = Api("POST", "/support/rooms", json{{"role", "helper"}, {"name", ""}, {"mode", "full"}}.dump(), {{"Authorization", "Bearer " + a.idToken}});
  auto joined = Api("POST", "/support/rooms/join", json{{"code", made.Json().value("code", "")}, {"role", "host"}, {"name", "Desk"}}.dump());
  auto roomRelay = Api("POST", "/support/rooms/" + joined.Json().value("roomId", "") + "/relay", "{}", {{"X-Room-Token", joined.Json().value("roomToken", "")}});
  const auto urls = Link::RtcPeer::ReadIceServers(roomRelay.Json());
  ASSERT_EQ(1u, urls.size()) << roomRelay.body;
  EXPECT_EQ(0u, urls[0].find("turn:")) << urls[0];
  EXPECT_NE(std::string::npos, urls[0].find("@127.0.0.1:" + std::to_string(port))) << urls[0];
  const json roomServer = roomRelay.Json()["iceServers"][0];
  auto viaRoom = allocate(roomServer.value("username", ""), roomServer.value("credential", ""));
  EXPECT_EQ(std::string::npos, (viaRoom.out + viaRoom.err).find("Cannot complete Allocation")) << viaRoom.out << viaRoom.err;

  const std::string past = std::to_string(service_->Now() / 1000 - 5) + ":" + a.account;
  const std::string other = user.substr(0, user.find(':')) + ":someone-else";
  for (const auto& [u, c] : {std::pair{past, CoturnCredential("coturn-shared-secret", past)}, std::pair{other, credential}}) {
    auto refused = allocate(u, c);
    EXPECT_NE(std::string::npos, (refused.out + refused.err).find("Cannot complete Allocation")) << u << "\n" << refused.out << refused.err;
    EXPECT_EQ(std::string::npos, turn.Log().find("user <" + u + ">: incoming packet ALLOCATE processed, success")) << u;
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudRelay, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

class CloudRooms : public CloudFixture {
 protected:
  HttpResult Room(const std::string& method, const std::string& path, const json& body, const std::string& token,
                  const std::map<std::string, std::string>& extra = {}) {
    auto h = extra;
    if (!token.empty()) h["X-Room-Token"] = token;
    return Api(method, "/support/rooms" + path, body.is_null() ? std::string() : body.dump(), h);
  }
  std::map<std::string, std::string> Bearer(const TestDevice& d) { return {{"Authorization", "Bearer " + d.idToken}}; }
};

TEST_P(CloudRooms, TheHelpedPcAndTheHelperMeetByCodeAndPassOfferDecisionAndAnswer) {
  TestDevice helper = Register("sa@example.test", "pc-helper");
  // The helped PC makes the room without any account.
  auto made = Room("POST", "", {{"role", "host"}, {"name", "Grandpa's PC"}}, "");
  ASSERT_EQ(200, made.status) << made.body;
  const std::string code = made.Json().value("code", ""), id = made.Json().value("roomId", ""), hostToken = made.Json().value("roomToken", "");
  EXPECT_EQ(9u, code.size());
  EXPECT_EQ(std::string::npos, code.find_first_not_of("0123456789"));
  EXPECT_EQ(600, made.Json().value("lifetime", 0));
  // The token is kept hashed.
  EXPECT_TRUE(service_->store().Query("SELECT 1 FROM support_rooms WHERE host_token_hash = ?", {hostToken}).empty());

  EXPECT_EQ(401, Room("POST", "/join", {{"code", code}, {"role", "helper"}, {"name", "Ann"}}, "").status) << "a helper signs in";
  auto joined = Room("POST", "/join", {{"code", code}, {"role", "helper"}, {"name", "Ann"}, {"client", "pylonar-desktop"}}, "", Bearer(helper));
  ASSERT_EQ(200, joined.status) << joined.body;
  EXPECT_EQ("Grandpa's PC", joined.Json()["peer"].value("name", ""));
  const std::string helperToken = joined.Json().value("roomToken", "");
  // One helper per room.
  EXPECT_EQ(409, Room("POST", "/join", {{"code", code}, {"role", "helper"}, {"name", "Bo"}}, "", Bearer(helper)).status);

  auto first = Room("GET", "/" + id + "/events?cursor=0", nullptr, hostToken).Json();
  EXPECT_EQ("Ann", first["peer"].value("name", ""));
  const int64_t cursor = first.value("cursor", 0);
  // A read with the latest cursor waits until the helper's offer arrives.
  Gate asked;
  HttpResult woke;
  std::thread host([&] {
    asked.Open();
    woke = Room("GET", "/" + id + "/events?cursor=" + std::to_string(cursor), nullptr, hostToken);
  });
  asked.Wait();
  EXPECT_EQ(403, Room("POST", "/" + id + "/offer", {{"offer", "v=0 helper"}}, hostToken).status) << "the offer is the helper's";
  EXPECT_EQ(200, Room("POST", "/" + id + "/offer", {{"offer", "v=0 helper"}, {"relayed", false}}, helperToken).status);
  host.join();
  EXPECT_EQ("v=0 helper", woke.Json().value("offer", "")) << woke.body;
  EXPECT_GT(woke.Json().value("cursor", 0), cursor);

  EXPECT_EQ(400, Room("POST", "/" + id + "/decision", {{"decision", "all"}}, hostToken).status);
  EXPECT_EQ(200, Room("POST", "/" + id + "/decision", {{"decision", "view"}}, hostToken).status);
  EXPECT_EQ(200, Room("POST", "/" + id + "/answer", {{"answer", "v=0 host"}}, hostToken).status);
  auto seen = Room("GET", "/" + id + "/events", nullptr, helperToken).Json();
  EXPECT_EQ("view", seen.value("decision", ""));
  EXPECT_EQ("v=0 host", seen.value("answer", ""));
  EXPECT_EQ("Grandpa's PC", seen["peer"].value("name", ""));

  EXPECT_EQ(200, Room("POST", "/" + id + "/end", {{"reason", "peer-left"}}, helperToken).status);
  auto ended = Room("GET", "/" + id + "/events?cursor=" + std::to_string(seen.value("cursor", 0)), nullptr, hostToken).Json();
  EXPECT_EQ(true, ended.value("ended", false));
  EXPECT_EQ("peer-left", ended.value("reason", ""));
  EXPECT_EQ(410, Room("POST", "/" + id + "/answer", {{"answer", "late"}}, hostToken).status);
}

TEST_P(CloudRooms, AHelperMakesTheRoomAndTheHelpedPcJoinsWithoutABearer) {
  TestDevice helper = Register("sb@example.test", "pc-helper");
  EXPECT_EQ(401, Room("POST", "", {{"role", "helper"}, {"name", ""}, {"mode", "full"}}, "").status);
  auto made = Room("POST", "", {{"role", "helper"}, {"name", ""}, {"client", "pylonar-desktop"}, {"mode", "full"}}, "", Bearer(helper));
  ASSERT_EQ(200, made.status) << made.body;
  auto joined = Room("POST", "/join", {{"code", made.Json().value("code", "")}, {"role", "host"}, {"name", "Desk"}}, "");
  ASSERT_EQ(200, joined.status) << joined.body;
  const std::string id = joined.Json().value("roomId", "");
  EXPECT_EQ("full", Room("GET", "/" + id + "/events", nullptr, joined.Json().value("roomToken", "")).Json().value("mode", ""));
  // No relay is configured: both sides read the same refusal.
  auto relay = Room("POST", "/" + id + "/relay", json::object(), joined.Json().value("roomToken", ""));
  EXPECT_EQ("relay-off", relay.Json().value("refusal", "")) << relay.body;
}

// The events' cursor is the version a side last read: the room's own version is held until
// the room changes, none and any other number are answered at once with the version, and
// anything but up to 18 digits is refused. An ended room is answered at once.
TEST_P(CloudRooms, OnlyThePollThatSendsTheRoomsVersionIsHeld) {
  TestDevice helper = Register("sd@example.test", "pc-helper");
  auto made = Room("POST", "", {{"role", "host"}, {"name", "Desk"}}, "").Json();
  const std::string id = made.value("roomId", ""), hostToken = made.value("roomToken", "");
  auto joined = Room("POST", "/join", {{"code", made.value("code", "")}, {"role", "helper"}, {"name", "Ann"}}, "", Bearer(helper)).Json();
  const std::string helperToken = joined.value("roomToken", "");
  // One poll; a poll the service holds is let go by an offer (the room's next version).
  int offers = 0;
  auto poll = [&](const std::string& query) {
    std::atomic<bool> done{false};
    HttpResult r;
    std::thread t([&] {
      r = Room("GET", "/" + id + "/events" + query, nullptr, hostToken);
      done = true;
    });
    bool held = false;
    while (!done && !held) {
      held = service_->waits().Held("room:" + id) > 0;
      std::this_thread::yield();
    }
    if (held) {
      EXPECT_EQ(200, Room("POST", "/" + id + "/offer", {{"offer", "o" + std::to_string(++offers)}}, helperToken).status);
    }
    t.join();
    return std::make_pair(held, r);
  };
  int64_t version = Room("GET", "/" + id + "/events", nullptr, hostToken).Json().value("cursor", 0);
  ASSERT_EQ(2, version) << "made, then joined";
  struct Case {
    std::string query;
    int status;
    bool held;
  };
  const Case cases[] = {
      {"", 200, false},
      {"?cursor=0", 200, false},
      {"?cursor=1", 200, false},  // behind
      {"?cursor=2", 200, true},   // the room's own
      {"?cursor=4", 200, false},  // past it (the offer made it 3)
      {"?cursor=123456789012345678", 200, false},
      {"?cursor=1234567890123456789", 400, false},
      {"?cursor=3x", 400, false},
      {"?cursor=-3", 400, false},
      {"?cursor=%203", 400, false},
      {"?cursor=3", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto [held, r] = poll(c.query);
    EXPECT_EQ(c.held, held);
    ASSERT_EQ(c.status, r.status) << r.body;
    if (c.status != 200) continue;
    if (held) ++version;
    EXPECT_EQ(version, r.Json().value("cursor", 0)) << r.body;
    if (held) {
      EXPECT_EQ("o" + std::to_string(offers), r.Json().value("offer", ""));
    }
  }

  // A new offer clears the answer to the last one.
  ASSERT_EQ(200, Room("POST", "/" + id + "/answer", {{"answer", "a1"}}, hostToken).status);
  EXPECT_EQ("a1", Room("GET", "/" + id + "/events", nullptr, helperToken).Json().value("answer", ""));
  ASSERT_EQ(200, Room("POST", "/" + id + "/offer", {{"offer", "relayed"}, {"relayed", true}}, helperToken).status);
  auto retried = Room("GET", "/" + id + "/events", nullptr, helperToken).Json();
  EXPECT_FALSE(retried.contains("answer")) << retried.dump();

  // Ended: the room's own version is answered at once.
  ASSERT_EQ(200, Room("POST", "/" + id + "/end", {{"reason", "peer-left"}}, helperToken).status);
  const int64_t last = Room("GET", "/" + id + "/events", nullptr, hostToken).Json().value("cursor", 0);
  auto [held, ended] = poll("?cursor=" + std::to_string(last));
  EXPECT_FALSE(held);
  EXPECT_EQ(true, ended.Json().value("ended", false)) << ended.body;
}

// What a hostile client tries: a token of another room, oversized descriptions, sweeping
// codes, a room past its time, more rooms than a day allows.
TEST_P(CloudRooms, HostileCallsAreRefusedAndBounded) {
  service_->HoldClock();
  TestDevice helper = Register("sc@example.test", "pc-helper");
  auto a = Room("POST", "", {{"role", "host"}, {"name", "A"}}, "").Json();
  auto b = Room("POST", "", {{"role", "host"}, {"name", "B"}}, "").Json();
  const std::string idA = a.value("roomId", ""), tokenB = b.value("roomToken", "");
  EXPECT_EQ(403, Room("GET", "/" + idA + "/events", nullptr, tokenB).status);
  EXPECT_EQ(401, Room("GET", "/" + idA + "/events", nullptr, "").status);
  EXPECT_EQ(404, Room("GET", "/nosuchroom/events", nullptr, tokenB).status);

  auto joined = Room("POST", "/join", {{"code", a.value("code", "")}, {"role", "helper"}, {"name", "H"}}, "", Bearer(helper)).Json();
  const std::string helperToken = joined.value("roomToken", "");
  EXPECT_EQ(200, Room("POST", "/" + idA + "/offer", {{"offer", std::string(64 * 1024, 'o')}}, helperToken).status);
  EXPECT_EQ(400, Room("POST", "/" + idA + "/offer", {{"offer", std::string(64 * 1024 + 1, 'o')}}, helperToken).status);
  EXPECT_EQ(400, Room("POST", "/" + idA + "/answer", {{"answer", std::string(64 * 1024 + 1, 'c')}}, a.value("roomToken", "")).status);

  // Twenty wrong codes a day from one address; then even the right one is refused.
  const std::string right = b.value("code", "");
  for (int i = 0; i < 20; ++i) {
    std::string wrong = std::to_string(100000000 + i);
    if (wrong == right) wrong = "999999999";
    EXPECT_EQ(404, Room("POST", "/join", {{"code", wrong}, {"role", "helper"}, {"name", "X"}}, "", Bearer(helper)).status) << i;
  }
  EXPECT_EQ(429, Room("POST", "/join", {{"code", right}, {"role", "helper"}, {"name", "X"}}, "", Bearer(helper)).status);
  EXPECT_FALSE(Room("GET", "/" + b.value("roomId", "") + "/events", nullptr, tokenB).Json().contains("peer")) << "no room joined";

  // A room not joined within its 600 s is gone; a day later the counts start again.
  service_->AdvanceClock(599 * 1000);
  EXPECT_EQ(200, Room("GET", "/" + b.value("roomId", "") + "/events", nullptr, tokenB).status);
  service_->AdvanceClock(1000);
  EXPECT_EQ(410, Room("GET", "/" + b.value("roomId", "") + "/events", nullptr, tokenB).status);
  service_->AdvanceClock(24LL * 3600 * 1000);
  helper = SignIn("sc@example.test", "pc-helper");
  EXPECT_EQ(410, Room("POST", "/join", {{"code", right}, {"role", "helper"}, {"name", "X"}}, "", Bearer(helper)).status);

  // Twenty rooms a day from one address.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(200, Room("POST", "", {{"role", "host"}, {"name", "n"}}, "").status) << i;
  auto limited = Room("POST", "", {{"role", "host"}, {"name", "n"}}, "");
  EXPECT_EQ(429, limited.status);
  EXPECT_EQ("daily-limit", limited.Json().value("error", ""));
}

// A name is shown to the other side's person as one line: at most 200 bytes and no control
// character, on either side's make and join; the nearest text that is allowed goes through.
TEST_P(CloudRooms, NamesAreBoundedAndHoldNoControlCharacter) {
  TestDevice helper = Register("sn@example.test", "pc-helper");
  struct Case {
    std::string name;
    int status;
  };
  const Case cases[] = {
      {std::string(200, 'n'), 200},
      {std::string(201, 'n'), 400},
      {"Ann\x1f", 400},
      {"Ann ", 200},
      {"Ann\x7f", 400},
      {"Ann~", 200},
      {"Ann\xc2\x9f", 400},  // the last C1 control
      {"Ann\xc2\xa0", 200},  // the no-break space after it
      {std::string("Ann\0", 4), 400},
      {"Ann\nBo", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    auto made = Room("POST", "", {{"role", "host"}, {"name", c.name}}, "");
    EXPECT_EQ(c.status, made.status) << made.body;
    auto byHelper = Room("POST", "", {{"role", "helper"}, {"name", c.name}, {"mode", "full"}}, "", Bearer(helper));
    EXPECT_EQ(c.status, byHelper.status) << byHelper.body;
    const std::string hostCode = made.Json().value("code", "");
    const std::string code = hostCode.empty() ? "123456789" : hostCode;
    auto joined = Room("POST", "/join", {{"code", code}, {"role", "helper"}, {"name", c.name}}, "", Bearer(helper));
    EXPECT_EQ(c.status, joined.status) << joined.body;
    if (c.status != 200) continue;
    // The helped PC hears the helper's name as it was sent.
    auto heard = Room("GET", "/" + made.Json().value("roomId", "") + "/events", nullptr, made.Json().value("roomToken", "")).Json();
    EXPECT_EQ(c.name, heard["peer"].value("name", ""));
    auto hostJoined = Room("POST", "/join", {{"code", byHelper.Json().value("code", "")}, {"role", "host"}, {"name", c.name}}, "");
    EXPECT_EQ(200, hostJoined.status) << hostJoined.body;
    EXPECT_EQ(c.name, hostJoined.Json()["peer"].value("name", ""));
  }
}

class CloudConnections : public CloudFixture {
 protected:
  // A connection from `from` that sends nothing.
  // (port 0: the service of the fixture)
  std::unique_ptr<asio::ip::tcp::socket> Open(asio::io_context& ioc, const char* from, uint16_t port = 0) {
    auto s = std::make_unique<asio::ip::tcp::socket>(ioc);
    s->open(asio::ip::tcp::v4());
    s->bind({asio::ip::make_address(from), 0});
    s->connect({asio::ip::make_address("127.0.0.1"), port ? port : server_->Port()});
    return s;
  }
  // The status of GET /healthz over a connection from `from`; 0 when the connection fails.
  int HealthFrom(const char* from, uint16_t port = 0) {
    try {
      asio::io_context ioc;
      asio::ssl::context ctx(asio::ssl::context::tls_client);
      ctx.load_verify_file(ca_.caFile.string());
      beast::ssl_stream<beast::tcp_stream> tls(beast::tcp_stream(std::move(*Open(ioc, from, port))), ctx);
      beast::get_lowest_layer(tls).expires_after(ScaledLimit(std::chrono::seconds(20)));
      tls.handshake(asio::ssl::stream_base::client);
      beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/healthz", 11};
      req.set(beast::http::field::host, "127.0.0.1");
      beast::http::write(tls, req);
      beast::flat_buffer buf;
      beast::http::response<beast::http::string_body> res;
      beast::http::read(tls, buf, res);
      return res.result_int();
    } catch (const std::exception&) {
      return 0;
    }
  }
};

// One address that holds connections open without a word: past its limit each new one is
// answered 503 and closed, while another address is served; a freed place is taken again.
TEST_P(CloudConnections, IdleConnectionsOfOneAddressAreBounded) {
  settings_ = {{"max_connections_per_address", "20"}};
  StopService();
  StartService();
  asio::io_context ioc;
  // Closed by the service well before a request could time out.
  auto closedByService = [](asio::ip::tcp::socket& s) {
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(Scaled(10000))) != 1) return false;
    char c;
    beast::error_code ec;
    s.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  };
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(Open(ioc, "127.0.0.1"));
  auto extra = Open(ioc, "127.0.0.1");
  // One more that speaks hears why; one that says nothing is closed once the few seconds
  // for its handshake have passed.
  EXPECT_EQ(503, HealthFrom("127.0.0.1"));
  EXPECT_TRUE(closedByService(*extra));
  // The connections are taken in turn: the twentieth, taken before, is still open.
  pollfd p{idle.back()->native_handle(), POLLIN, 0};
  EXPECT_EQ(0, ::poll(&p, 1, 0));
  // Another address is answered meanwhile.
  EXPECT_EQ(200, HealthFrom("127.0.0.2"));
  // One idle connection goes; its place is free again.
  idle.pop_back();
  EXPECT_TRUE(WaitUntil([&] { return HealthFrom("127.0.0.1") == 200; }));
}

// Ten thousand connections one address holds open at the usual limit: a thousand stay, every
// other one is refused and closed, and other addresses are served meanwhile.
TEST_P(CloudConnections, TenThousandIdleConnectionsOfOneAddressKeepTheUsualLimit) {
  constexpr int Count = 10000;
  const int64_t limit = CloudService::Config{}.maxConnectionsPerAddress;
  ASSERT_EQ(1000, limit);
  // A descriptor for each connection of the test and each one the service holds.
  rlimit files{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &files));
  const rlim_t want = Count + limit + 2000;
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < want) GTEST_SKIP() << "at most " << files.rlim_max << " open files here";
  if (files.rlim_cur < want) {
    files.rlim_cur = want;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &files));
  }
  // Nothing is ever sent on them: the usual 30 s for a request to arrive must not end them
  // while the test runs.
  settings_ = {{"read_timeout_ms", "3600000"}};
  StopService();
  StartService();
  std::vector<pollfd> held;
  struct Closer {
    std::vector<pollfd>& fds;
    ~Closer() {
      for (auto& p : fds) ::close(p.fd);
    }
  } closer{held};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_->Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < Count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back({fd, POLLIN, 0});
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to)) << "connection " << i << ": " << std::strerror(errno);
  }
  // A connection the service closed reads as its end.
  auto closed = [&] {
    for (auto& p : held) p.revents = 0;
    if (::poll(held.data(), held.size(), 0) < 0) return -1;
    return static_cast<int>(std::count_if(held.begin(), held.end(), [](const pollfd& p) { return p.revents != 0; }));
  };
  ASSERT_TRUE(WaitUntil([&] { return closed() == Count - limit; }, 120000)) << closed();
  EXPECT_EQ(200, HealthFrom("127.0.0.2"));
  EXPECT_EQ(Count - limit, closed()) << "the held ones stay";
  EXPECT_EQ(503, HealthFrom("127.0.0.1")) << "the address is still at its limit";
}

// The program with few descriptors takes connections only as far as they leave room for the
// database and the refusals: one more is answered 503 and logged (past the refusals it may
// still run out, and waits), and when connections end it serves again.
TEST_P(CloudConnections, WithFewDescriptorsTheProgramRefusesAndServesAgain) {
  PYLONAR_REQUIRE_TOOL("prlimit");
  StopService();
  ChildProcess serve({*FindTool("prlimit"), "--nofile=128:128", "--", PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--listen=127.0.0.1", "--port=0",
                      "--cert=" + ca_.certFile.string(), "--key=" + ca_.keyFile.string(), "--database=" + database_, "--state_dir=" + stateDir_,
                      "--threads=2", "serve"});
  std::smatch m;
  std::string log;
  ASSERT_TRUE(WaitUntil([&] { return !serve.Running() || std::regex_search(log = serve.Log(), m, std::regex("port ([0-9]+)")); }, 60000)) << serve.Log();
  ASSERT_TRUE(serve.Running()) << serve.Log();
  const auto port = static_cast<uint16_t>(std::stoi(m[1]));
  asio::io_context ioc;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  const auto full = [&] { return serve.Log().find("refused over the limit of connections in all") != std::string::npos; };
  for (int i = 0; i < 200 && !full(); ++i) idle.push_back(Open(ioc, "127.0.0.1", port));
  ASSERT_TRUE(WaitUntil(full)) << serve.Log();
  EXPECT_EQ(503, HealthFrom("127.0.0.2", port)) << serve.Log();
  idle.clear();
  EXPECT_TRUE(WaitUntil([&] { return HealthFrom("127.0.0.2", port) == 200; }, 60000)) << serve.Log();
  EXPECT_TRUE(serve.Running());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudConnections, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

INSTANTIATE_TEST_SUITE_P(Backends, CloudRooms, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
