// The service's hub against a client that means harm: connections that outlive their sign-in,
// their token or their approval, come from another site's page, do not read or leave a message
// unfinished.
#include "cloud_service/cloud_hostile_test.h"

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace Pylonar::Tests {
namespace {

using namespace Hostile;

TEST_P(CloudHostile, EndingASessionClosesTheHubConnectionsOpenedWithIt) {
  // How a session ends, by the device's own sign-out or by a password change elsewhere.
  for (const std::string how : {"signout", "password"}) {
    SCOPED_TRACE(how);
    const std::string email = how + "@example.test";
    TestDevice pc = Register(email, "pc-" + how);
    TestDevice other = SignIn(email, "browser", false);
    auto hub = Hub(pc);
    auto otherHub = Hub(Register(email + ".b", "pc-other-" + how));
    if (how == "signout") {
      ASSERT_EQ(200, As(pc, "POST", "/identity/signout").status);
    } else {
      ASSERT_EQ(200, As(other, "POST", "/identity/password", {{"password", "correct horse battery"}, {"newPassword", "a new long password"}}).status);
    }
    EXPECT_EQ(4000, hub->Closed());
    // Another account's connection stays.
    EXPECT_EQ(-1, otherHub->Closed(200));
  }
}

// A hub connection ends with its bearer token: the next message after the token's end is not
// heard and the connection closes with 1008, which has the program fetch a fresh token; a
// message a minute before the end is still answered (the near miss). The service's close can
// come back before the late message's write has returned: a write that the close overtakes is
// that close, and nothing comes after it either way.
TEST_P(CloudHostile, AHubConnectionEndsWithItsToken) {
  TestDevice pc = Register("expiry@example.test", "pc-e");
  auto hub = Hub(pc);
  const int64_t lifetimeMs = service_->config().tokenLifetimeS * 1000;
  service_->AdvanceClock(lifetimeMs - 60000);
  ASSERT_FALSE(hub->Say(R"({"type":"ping"})"));
  EXPECT_TRUE(hub->Next("pong").has_value()) << "a minute before its end";
  EXPECT_EQ(-1, hub->Closed(200));
  service_->AdvanceClock(60000);
  const beast::error_code late = hub->Say(R"({"type":"ping"})");
  EXPECT_EQ(1008, hub->Closed()) << "the late ping's write: " << late.message();
  EXPECT_EQ("token expired", hub->CloseReason());
  EXPECT_FALSE(hub->Next("pong").has_value()) << "the late ping is not answered";
}

// What another process changes of a device or its sign-in (the command line, an operator's
// statement) closes the hub connections it covers within a few seconds: an approval taken
// back, a secret replaced, a session's row deleted, the account removed. The account's other
// device stays connected, but for the account's removal. With PostgreSQL the device's
// connection is on a second instance.
TEST_P(CloudHostile, ChangesMadeOutsideTheServiceCloseTheHubConnectionsTheyCover) {
  const Instance second = SecondInstance();
  CloudService::Server* server2 = second.server.get();
  const auto dir = MakeTempDir("outside");
  const auto config = WriteFile(dir / "config", "database = " + database_ + "\nstate_dir = " + stateDir_ + "\nlog_level = error\n");
  struct Case {
    const char* what;
    std::function<void(CloudService::Store& outside, const TestDevice& pc)> change;
    int code;
  };
  const Case cases[] = {
      {"approval taken back", [](CloudService::Store& o, const TestDevice& pc) {
         o.Exec("UPDATE devices SET approved = 0 WHERE account_id = ? AND id = ?", {pc.account, pc.id});
       }, 1008},
      {"secret replaced", [](CloudService::Store& o, const TestDevice& pc) {
         o.Exec("UPDATE devices SET secret_hash = 'elsewhere' WHERE account_id = ? AND id = ?", {pc.account, pc.id});
       }, 1008},
      {"session deleted", [](CloudService::Store& o, const TestDevice& pc) {
         o.Exec("DELETE FROM sessions WHERE account_id = ? AND device_id = ?", {pc.account, pc.id});
       }, 4000},
      {"account removed", [&](CloudService::Store&, const TestDevice& pc) {
         std::istringstream in;
         std::ostringstream out, err;
         const std::string email = service_->store().Query("SELECT email FROM accounts WHERE id = ?", {pc.account})[0].Text(0);
         ASSERT_EQ(0, CloudService::RunCommand({"--config", config.string(), "account", "remove", email}, in, out, err)) << err.str();
       }, 4001},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string email = "outside" + std::to_string(n++) + "@example.test";
    TestDevice pc = Register(email, "pc-a");
    TestDevice other = Register(email, "pc-b");
    ASSERT_EQ(200, Approve(pc, "pc-b").status);
    std::string why;
    auto hub = std::make_unique<HubClient>((server2 ? *server2 : *server_).Port(), ca_.caFile.string(), pc, &why);
    ASSERT_EQ("", why);
    ASSERT_TRUE(hub->Next("welcome").has_value());
    auto otherHub = Hub(other);
    auto outside = CloudService::OpenStore(database_, 1);
    c.change(*outside, pc);
    EXPECT_EQ(c.code, hub->Closed(20000));
    if (c.code != 4001) {
      EXPECT_EQ(-1, otherHub->Closed(2500)) << "the account's other device stays";
    }
  }
}

// A page of another site opens no hub connection in its visitor's name; the service's own
// origin (the program sends none) does.
TEST_P(CloudHostile, AHubUpgradeFromAnotherSitesPageIsRefused) {
  Restart({{"public_url", "https://cloud.example.test/v1"}});
  TestDevice pc = Register("hub-origin@example.test", "pc-o");
  auto upgrade = [&](const std::string& origin) {
    asio::io_context ioc;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.load_verify_file(ca_.caFile.string());
    beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, ctx);
    beast::get_lowest_layer(ws).expires_after(ScaledLimit(std::chrono::seconds(60)));
    beast::get_lowest_layer(ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& r) {
      r.set("Authorization", "Bearer " + pc.idToken);
      r.set("X-Pylonar-Device", pc.id + ":" + pc.secret);
      r.set("Origin", origin);
    }));
    beast::websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, "127.0.0.1", "/v1/hub/" + pc.id + "/live", ec);
    return ec == beast::websocket::error::upgrade_declined ? 403 : ec ? -1 : static_cast<int>(res.result_int());
  };
  EXPECT_EQ(101, upgrade("https://cloud.example.test"));
  EXPECT_EQ(403, upgrade("https://cloud.example.test.evil.test"));
  EXPECT_EQ(403, upgrade("https://127.0.0.1"));
  // Declined as from another site, not for its caller.
  EXPECT_NE(std::string::npos, service_->metrics().Text(*service_).find("route=\"/hub\",status=\"403\"} 2")) << service_->metrics().Text(*service_);
}

TEST_P(CloudHostile, ANewConnectionOfADeviceReplacesTheOldOne) {
  TestDevice pc = Register("cy@example.test", "pc-a");
  auto first = Hub(pc);
  auto second = Hub(pc);
  EXPECT_EQ(1000, first->Closed());
  EXPECT_EQ(-1, second->Closed(200));
  EXPECT_EQ(1u, service_->hub().Count(pc.account));
}

TEST_P(CloudHostile, TheWelcomeIsTheFirstMessageOfEveryConnection) {
  TestDevice first = Register("dee@example.test", "pc-a");
  std::vector<TestDevice> devices = {first};
  for (const std::string id : {"pc-b", "pc-c"}) {
    devices.push_back(Register("dee@example.test", id));
    ASSERT_EQ(200, Approve(first, id).status);
  }
  for (const TestDevice& d : devices) {
    SCOPED_TRACE(d.id);
    // Messages for the device from the moment its connection joins the hub.
    std::thread noise([&] {
      const auto end = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(20));
      while (service_->hub().Count(d.account, d.id) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      for (int i = 0; i < 20; ++i) service_->hub().ToDevice(d.account, d.id, {{"type", "noise"}});
    });
    auto hub = Slow(d);
    bool ended = false;
    auto text = hub->Read(&ended);
    noise.join();
    ASSERT_TRUE(text);
    EXPECT_EQ("welcome", json::parse(*text).value("type", ""));
  }
}

TEST_P(CloudHostile, AHubConnectionThatDoesNotReadIsClosedAtItsByteBound) {
  Restart({{"hub_queue_bytes", std::to_string(1 << 20)}, {"rate_limit_per_minute", "1000"}});
  // Just under the bound, a reader gets it whole.
  ANonReaderIsLetGoPastOneMiB(Register("eve@example.test", "pc-a"));
}

TEST_P(CloudHostile, AMessageLeftUnfinishedEndsTheConnection) {
  Restart({{"read_timeout_ms", "1000"}, {"rate_limit_per_minute", "1000"}});
  TestDevice pc = Register("fay@example.test", "pc-a");
  auto hub = Slow(pc);
  bool ended = false;
  ASSERT_TRUE(hub->Read(&ended));  // the welcome
  // Frames of one message that follow each other are heard.
  hub->SayFrame(R"({"type":)", false);
  hub->SayFrame(R"("ping"})", true);
  auto pong = hub->Read(&ended);
  ASSERT_TRUE(pong);
  EXPECT_EQ("pong", json::parse(*pong).value("type", ""));
  hub->SayFrame(std::string(64 * 1024, ' '), false);
  EXPECT_FALSE(hub->Read(&ended, 15000));
  EXPECT_TRUE(ended);
}

// What all the hub's connections hold together has a bound of its own, below each one's: a
// device that reads gets a message just under it whole, and one that does not read is let go
// once what waits for it passes the hub's bound, though its own bound lies far above.
TEST_P(CloudHostile, AHubConnectionThatDoesNotReadIsClosedAtTheHubsTotalBound) {
  Restart({{"hub_queue_bytes", std::to_string(256 << 20)}, {"hub_queue_total_bytes", std::to_string(1 << 20)},
           {"rate_limit_per_minute", "1000"}});
  ANonReaderIsLetGoPastOneMiB(Register("ida@example.test", "pc-a"));
}

}  // namespace
}  // namespace Pylonar::Tests
