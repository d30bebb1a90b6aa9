// Two instances of the service on one PostgreSQL database: hub messages, waiting requests,
// rooms and rate limits reach across them.
#include <poll.h>
#include <signal.h>

#include <optional>
#include <stdexcept>

#include "cloud_service/fanout.h"
#include "cloud_service/store_feed.h"
#include "cloud_service/test_support.h"
#include "cloud_service/two_instances_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class CloudInstances : public TwoInstancesFixture {
 protected:
  HttpResult OnB(const TestDevice& d, const std::string& method, const std::string& path, const json& body = nullptr,
                 std::map<std::string, std::string> extra = {}) {
    auto h = d.Headers();
    if (d.idToken.empty()) h.clear();
    h.insert(extra.begin(), extra.end());
    return Call(server2_->Port(), ca_.caFile.string(), method, "/v1" + path, body.is_null() ? std::string() : body.dump(), h);
  }
};

TEST_P(CloudInstances, AWriteOnOneInstanceReachesDevicesAndWaitsOnTheOther) {
  TestDevice a = Register("ia@example.test", "pc-a");
  TestDevice b = Register("ia@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hubA = HubOn(*server_, a);

  // A save pushed through the second instance: short, and too long for one notification.
  auto put = OnB(b, "PUT", "/play", {{"saves", {{"garden", {{"save", R"({"level":2})"}, {"seq", 1}}}}}});
  ASSERT_EQ(200, put.status) << put.body;
  auto heard = hubA->Next("play-versions");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ("pc-b", heard->value("origin", ""));
  const std::string big = json{{"level", 3}, {"map", std::string(20000, 'm')}}.dump();
  ASSERT_EQ(200, OnB(b, "PUT", "/play", {{"saves", {{"garden", {{"save", big}, {"seq", 2}}}}}}).status);
  heard = hubA->Next("play-versions");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(big, (*heard)["saves"]["garden"].value("save", ""));

  // A room made on the first instance is joined on the second; the first's long poll wakes.
  auto made = Api("POST", "/support/rooms", json{{"role", "host"}, {"name", "Desk"}}.dump()).Json();
  const std::string id = made.value("roomId", ""), hostToken = made.value("roomToken", "");
  const int64_t cursor = Api("GET", "/support/rooms/" + id + "/events", {}, {{"X-Room-Token", hostToken}}).Json().value("cursor", 0);
  Gate asked;
  HttpResult woke;
  std::thread host([&] {
    asked.Open();
    woke = Api("GET", "/support/rooms/" + id + "/events?cursor=" + std::to_string(cursor), {}, {{"X-Room-Token", hostToken}});
  });
  asked.Wait();
  auto joined = OnB(a, "POST", "/support/rooms/join", {{"code", made.value("code", "")}, {"role", "helper"}, {"name", "Ann"}});
  ASSERT_EQ(200, joined.status) << joined.body;
  host.join();
  EXPECT_EQ("Ann", woke.Json()["peer"].value("name", "")) << woke.body;

  // Closing an account's hubs on one instance closes them on the other.
  service2_->hub().CloseAccount(a.account, 4000, "resync");
  EXPECT_EQ(4000, hubA->Closed());
}

// An instance's listener passes over what the instance published itself, which its own devices
// heard as it was sent, and hands on what anyone else published: a save pushed through this
// instance reaches its device here once, a message under this instance's own name reaches no
// device, and one under a name a letter away does.
TEST_P(CloudInstances, AnInstanceHandsOnWhatOthersPublishedAndNotWhatItPublishedItself) {
  TestDevice a = Register("io@example.test", "pc-a");
  TestDevice b = Register("io@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hubA = HubOn(*server_, a);
  ASSERT_EQ(200, As(b, "PUT", "/play", {{"saves", {{"garden", {{"save", R"({"level":2})"}, {"seq", 1}}}}}}).status);
  const std::string own = service_->InstanceId();
  ASSERT_FALSE(own.empty());
  std::string near = own;
  near.back() = near.back() == '0' ? '1' : '0';
  auto admin = CloudService::OpenStore(database_, 1);
  for (const auto& [sender, type] : {std::pair{own, "from-itself"}, std::pair{near, "from-another"}}) {
    const json event = {{"k", "to"}, {"a", a.account}, {"d", "pc-a"}, {"t", json{{"type", type}}.dump()}};
    admin->Query("SELECT pg_notify('pylonar_cloud', ?)", {json{{"i", sender}, {"e", event}}.dump()});
  }
  // The listener reads in the order they were sent: what it handed on before the last one has come.
  ASSERT_TRUE(hubA->Next("from-another").has_value());
  EXPECT_FALSE(hubA->Next("from-itself", 0).has_value()) << "a message under the instance's own name was handed on";
  EXPECT_TRUE(hubA->Next("play-versions", 0).has_value());
  EXPECT_FALSE(hubA->Next("play-versions", 0).has_value()) << "the save reached the device twice";
}

TEST_P(CloudInstances, RateLimitsCountTheCallsOfEveryInstance) {
  settings_ = {{"rate_limit_per_minute", "3"}};
  server2_.reset();
  service2_.reset();
  StopService();
  StartService();
  StartSecond();
  const TestDevice none;
  EXPECT_EQ(200, Api("POST", "/pair", json{{"kind", "pc-sign-in"}}.dump()).status);
  EXPECT_EQ(200, OnB(none, "POST", "/pair", {{"kind", "pc-sign-in"}}).status);
  EXPECT_EQ(200, Api("POST", "/pair", json{{"kind", "pc-sign-in"}}.dump()).status);
  EXPECT_EQ(429, OnB(none, "POST", "/pair", {{"kind", "pc-sign-in"}}).status);
  EXPECT_EQ(429, Api("POST", "/pair", json{{"kind", "pc-sign-in"}}.dump()).status);
  service_->AdvanceClock(60000);
  EXPECT_EQ(200, Api("POST", "/pair", json{{"kind", "pc-sign-in"}}.dump()).status);
}

TEST_P(CloudInstances, WhenOneInstanceStopsItsDevicesCarryOnAtTheOther) {
  TestDevice a = Register("ib@example.test", "pc-a");
  TestDevice b = Register("ib@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hubB = HubOn(*server_, b);
  ASSERT_EQ(200, As(a, "PUT", "/play", {{"saves", {{"garden", {{"save", R"({"level":4})"}, {"seq", 2}}}}}}).status);
  ASSERT_TRUE(hubB->Next("play-versions").has_value());
  // The first instance stops: its hub connections end; the device connects to the second,
  // whose welcome brings what was written before, and hears of writes after.
  server_.reset();
  EXPECT_NE(-1, hubB->Closed());
  std::string why;
  HubClient again(server2_->Port(), ca_.caFile.string(), b, &why);
  ASSERT_EQ("", why);
  auto welcome = again.Next("welcome");
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(1, (*welcome)["play"].value("garden", 0));
  ASSERT_EQ(200, OnB(a, "PUT", "/play", {{"saves", {{"garden", {{"save", R"({"level":5})"}, {"seq", 3}}}}}}).status);
  auto heard = again.Next("play-versions");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(R"({"level":5})", (*heard)["saves"]["garden"].value("save", ""));
}

// The database ends the instances' listening connections (as a restart or a failover would):
// each listens again, and the devices connected to it resync, since messages sent meanwhile
// may be lost; after that the instances hear each other again.
TEST_P(CloudInstances, AfterALostListenerTheDevicesResyncAndHearTheOtherInstanceAgain) {
  TestDevice a = Register("id@example.test", "pc-a");
  TestDevice b = Register("id@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hub = HubOn(*server_, b);
  auto admin = CloudService::OpenStore(database_);
  ASSERT_FALSE(admin->Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query = 'LISTEN pylonar_cloud'").empty());
  EXPECT_EQ(4000, hub->Closed(20000));
  auto again = HubOn(*server_, b);
  ASSERT_EQ(200, OnB(a, "PUT", "/play", {{"saves", {{"garden", {{"save", R"({"level":1})"}, {"seq", 1}}}}}}).status);
  EXPECT_TRUE(again->Next("play-versions").has_value());
}

// The two instances behind HAProxy in TCP mode, as docs/cloud-service.md shows it (round
// robin here, so that consecutive connections land on both): a device's hub on one instance
// hears of writes that went to either.
TEST_P(CloudInstances, BehindHaproxyEveryWriteReachesTheDeviceWhereverItLands) {
  PYLONAR_REQUIRE_TOOL("haproxy");
  TestDevice a = Register("ic@example.test", "pc-a");
  TestDevice b = Register("ic@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  const auto dir = MakeTempDir("haproxy");
  ChildProcess haproxy;
  const uint16_t port = StartOnFreeTcpPort([&](uint16_t p) {
    const auto config = WriteFile(dir / "haproxy.cfg",
                                  "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 120s\n  timeout server 120s\n"
                                  "frontend cloud\n  bind 127.0.0.1:" + std::to_string(p) + "\n  default_backend instances\n"
                                  "backend instances\n  balance roundrobin\n"
                                  "  server a 127.0.0.1:" + std::to_string(server_->Port()) + "\n"
                                  "  server b 127.0.0.1:" + std::to_string(server2_->Port()) + "\n");
    haproxy = ChildProcess({*FindTool("haproxy"), "-db", "-f", config.string()});
    return WaitForChildPort(haproxy, p);
  });
  ASSERT_NE(0, port) << haproxy.Log();
  // WaitForChildPort's own connection took the first turn; the hub takes the next.
  std::string why;
  HubClient hub(port, ca_.caFile.string(), b, &why);
  ASSERT_EQ("", why);
  ASSERT_TRUE(hub.Next("welcome").has_value());
  for (int seq = 1; seq <= 4; ++seq) {
    auto r = Call(port, ca_.caFile.string(), "PUT", "/v1/play", json{{"saves", {{"garden", {{"save", R"({"n":1})"}, {"seq", seq}}}}}}.dump(), a.Headers());
    ASSERT_EQ(200, r.status) << r.body;
    auto heard = hub.Next("play-versions");
    ASSERT_TRUE(heard.has_value()) << seq;
    EXPECT_EQ(seq, (*heard)["play"].value("garden", 0));
  }
  for (CloudService::Service* s : {service_.get(), service2_.get()})
    EXPECT_NE(std::string::npos, s->metrics().Text(*s).find("route=\"/play\",status=\"200\"")) << "each instance took writes";
}

// A note written through one instance for a device connected to the other: its hub message
// carries it and wakes the read waiting on it there, in one notification (as a third instance
// that records what it would tell the others shows).
TEST_P(CloudInstances, ANoteReachesItsAddresseeAndItsWaitingReadOnTheOtherInstanceInOneNotification) {
  TestDevice a = Register("if@example.test", "pc-a");
  TestDevice b = Register("if@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hubB = HubOn(*server_, b);
  const json first = {{"json", json{{"kind", "line"}, {"targetId", "pc-b"}, {"n", 1}}.dump()}};
  ASSERT_EQ(200, As(a, "PUT", "/notes/line-1", first).status);
  ASSERT_TRUE(hubB->Next("msg").has_value());
  const std::string known = As(a, "GET", "/notes/line-1").body;

  Gate asked;
  HttpResult woke;
  std::thread reader([&] {
    asked.Open();
    std::string escaped;
    for (unsigned char c : known) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      escaped += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
    }
    woke = As(a, "GET", "/notes/line-1?known=" + escaped + "&wait=20000");
  });
  asked.Wait();
  ASSERT_TRUE(WaitUntil([&] { return service_->waits().Held("note:" + a.account + "/line-1") == 1; }));
  const json second = {{"json", json{{"kind", "line"}, {"targetId", "pc-b"}, {"n", 2}}.dump()}};
  ASSERT_EQ(200, OnB(a, "PUT", "/notes/line-1", second).status);
  reader.join();
  EXPECT_EQ(200, woke.status);
  EXPECT_EQ(second["json"], woke.Json()["json"]) << woke.body;
  auto heard = hubB->Next("msg");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(second["json"], (*heard)["payload"]["item"]["json"]);
  EXPECT_EQ("pc-a", (*heard)["payload"]["item"].value("writer", ""));

  // What a note for a device and one for none tell the other instances.
  CloudService::Service third(MakeConfig(), CloudService::OpenStore(database_));
  std::vector<json> told;
  third.hub().SetRelay([&](const json& event) { told.push_back(event); });
  third.waits().SetRelay([&](const json& event) { told.push_back(event); });
  auto put = [&](const std::string& name, const json& body) {
    CloudService::Request req;
    req.method = "PUT";
    req.path = "/notes/" + name;
    for (const auto& [k, v] : a.Headers()) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers[lower] = v;
    }
    req.body = body.dump();
    return third.Handle(req).status;
  };
  ASSERT_EQ(200, put("line-2", second));
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ("to", told[0].value("k", ""));
  EXPECT_EQ("pc-b", told[0].value("d", ""));
  EXPECT_EQ("note:" + a.account + "/line-2", told[0].value("w", ""));
  told.clear();
  ASSERT_EQ(200, put("line-3", {{"json", json{{"kind", "line"}, {"targetId", "pc-nobody"}}.dump()}}));
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ("signal", told[0].value("k", ""));
}

// What an instance publishes while its sending connection is busy goes out together once it is
// free, in one notification (or a few) of one commit, in the order it was published, a message
// too long for a notification among them; writers never wait for it.
TEST_P(CloudInstances, WhatAnInstancePublishesWhileItIsSendingGoesOutInOneCommitInOrder) {
  TestDevice a = Register("ib@example.test", "pc-a");
  TestDevice b = Register("ib@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hubB = HubOn(*server2_, b);
  // Counts the first instance's notifications as the database hands them out.
  CloudService::FeedListener heard;
  std::string why;
  ASSERT_TRUE(heard.Open(pg_.Url().substr(std::string("postgres:").size()), "test listener", &why)) << why;
  auto held = HoldConnection(SenderOf(*service_));
  ASSERT_TRUE(held);
  constexpr int Count = 20;
  for (int n = 0; n < Count; ++n)
    service_->hub().ToDevice(a.account, "pc-b", {{"type", "n"}, {"n", n}, {"pad", std::string(n == 10 ? 9000 : 1, 'p')}});
  // A note through the busy instance commits and is answered meanwhile.
  const json note = {{"json", json{{"kind", "line"}, {"targetId", "pc-b"}}.dump()}};
  ASSERT_EQ(200, As(a, "PUT", "/notes/while-busy", note).status);
  held.reset();
  for (int n = 0; n < Count; ++n) {
    auto got = hubB->Next("n");
    ASSERT_TRUE(got.has_value()) << n;
    EXPECT_EQ(n, got->value("n", -1));
  }
  EXPECT_TRUE(hubB->Next("msg").has_value()) << "the note's message";
  int notifications = 0, events = 0;
  ASSERT_TRUE(WaitUntil([&] {
    pollfd p{heard.Socket(), POLLIN, 0};
    if (::poll(&p, 1, 100) == 1 && !heard.Read(&why)) return true;
    while (auto payload = heard.Next()) {
      const json j = json::parse(*payload, nullptr, false);
      if (j.value("i", "") != service_->InstanceId()) continue;
      ++notifications;
      events += j.contains("es") ? static_cast<int>(j["es"].size()) : 1;
    }
    return events >= Count + 1;
  })) << events << " events heard; " << why;
  EXPECT_LE(notifications, 3) << "each message went in a notification of its own";
}

// A sign-out on one instance closes the session's hub connection on the other; a second
// connection of the device there replaces the first one on this instance.
TEST_P(CloudInstances, ASessionsEndAndAReplacedConnectionReachTheOtherInstance) {
  TestDevice a = Register("ie@example.test", "pc-a");
  auto first = HubOn(*server_, a);
  auto second = HubOn(*server2_, a);
  EXPECT_EQ(1000, first->Closed(20000));
  ASSERT_EQ(200, As(a, "POST", "/identity/signout").status);
  EXPECT_EQ(4000, second->Closed(20000));
}

// Of a device's connections the one that joined last stays, however late each instance hears
// of the other's join: the first instance's word of an earlier connection, held back until the
// device has connected to the second, closes nothing there. Two connections of one device on
// one instance: the later replaces the earlier, as with one instance.
TEST_P(CloudInstances, AConnectionThatJoinedLaterStaysWhateverWordOfAnEarlierOneComesLate) {
  TestDevice a = Register("il@example.test", "pc-a");
  auto held = HoldConnection(SenderOf(*service_));
  ASSERT_TRUE(held);
  auto first = HubOn(*server_, a);
  auto second = HubOn(*server2_, a);
  EXPECT_EQ(1000, first->Closed(20000)) << "the second instance's word of the later connection";
  held.reset();
  // What the first instance sends after its word of the first connection reaches the device
  // once that word has: the later connection heard it and stays.
  service_->hub().ToDevice(a.account, "pc-a", {{"type", "after"}});
  EXPECT_TRUE(second->Next("after").has_value());
  EXPECT_EQ(-1, second->Closed(0)) << second->CloseReason();

  auto third = HubOn(*server2_, a);
  EXPECT_EQ(1000, second->Closed(20000));
  EXPECT_EQ(-1, third->Closed(0));
  ASSERT_EQ(200, As(a, "POST", "/identity/signout").status);
  EXPECT_EQ(4000, third->Closed(20000));
}

// The hub's own rule, each instance's word of a join handed to it by hand: whatever order the
// word comes in, of a device's connections the one numbered last stays.
TEST(HubJoins, TheConnectionNumberedLastStaysInWhateverOrderWordOfTheJoinsComes) {
  struct Peer : CloudService::HubPeer {
    void Send(std::string) override {}
    void Close(int c, const std::string&) override { code = c; }
    int code = -1;
  };
  auto peer = [](const char* device) {
    auto p = std::make_shared<Peer>();
    p->account = "acc";
    p->device = device;
    return p;
  };
  auto wordOf = [](int64_t joined) {
    return json{{"k", "close"}, {"a", "acc"}, {"d", "pc-a"}, {"c", 1000}, {"r", "replaced"}, {"j", joined}};
  };
  struct Case {
    const char* what;
    int64_t number;                  // what this join is numbered
    std::optional<int64_t> meanwhile;  // word of another instance's join while it is numbered
    std::optional<int64_t> after;      // and once it has joined
    int code;                        // how the connection ends (-1: it stays)
  };
  const Case cases[] = {
      {"word of an earlier join after it", 5, std::nullopt, 4, -1},
      {"word of a later join after it", 5, std::nullopt, 6, 1000},
      {"word of an earlier join while it is numbered", 5, 4, std::nullopt, -1},
      {"word of a later join while it is numbered", 5, 6, std::nullopt, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudService::Hub hub;
    std::vector<json> relayed;
    hub.SetRelay([&](const json& e) { relayed.push_back(e); });
    hub.NumberJoins([&] {
      if (c.meanwhile) hub.Deliver(wordOf(*c.meanwhile));
      return c.number;
    });
    auto other = peer("pc-b");
    hub.JoinReplacing(other);
    auto p = peer("pc-a");
    hub.JoinReplacing(p);
    if (c.after) hub.Deliver(wordOf(*c.after));
    EXPECT_EQ(c.code, p->code);
    EXPECT_EQ(-1, other->code) << "another device's connection";
    ASSERT_EQ(2u, relayed.size());
    EXPECT_EQ(c.number, relayed[1].value("j", int64_t{0})) << "the others hear of the join by its number";
  }

  // Two joins of one device on this instance: the one numbered later replaces the other,
  // whichever joined here first; a join the database could not number replaces them all.
  CloudService::Hub hub;
  hub.SetRelay([](const json&) {});
  int64_t next = 10;
  bool fails = false;
  hub.NumberJoins([&] {
    if (fails) throw std::runtime_error("no database");
    return next--;
  });
  auto first = peer("pc-a"), second = peer("pc-a"), unnumbered = peer("pc-a");
  hub.JoinReplacing(first);
  hub.JoinReplacing(second);
  EXPECT_EQ(-1, first->code);
  EXPECT_EQ(1000, second->code) << "numbered before the one already here";
  fails = true;
  hub.JoinReplacing(unnumbered);
  EXPECT_EQ(1000, first->code);
  EXPECT_EQ(-1, unnumbered->code);
}

// An instance answers a known caller without asking the database again, until anything the
// check read changes: through this instance (at once), through the other one or from outside
// every instance, as the command line does (once the database's word has come, which the
// device's hub on this instance shows: what the database sent later reaches it after).
TEST_P(CloudInstances, ACallerKnownToAnInstanceIsCheckedAgainWhateverChangedItsSessionOrDevice) {
  struct Case {
    const char* what;
    std::function<void(const TestDevice& a, HubClient& hubA, HubClient& hubB)> change;
    int status;
  };
  const Case cases[] = {
      {"signed out through this instance", [this](const TestDevice& a, HubClient&, HubClient&) {
         ASSERT_EQ(200, OnB(a, "POST", "/identity/signout").status);
       }, 401},
      {"signed out through the other instance", [this](const TestDevice& a, HubClient& hubA, HubClient&) {
         ASSERT_EQ(200, As(a, "POST", "/identity/signout").status);
         EXPECT_EQ(4000, hubA.Closed(20000));
       }, 401},
      {"its secret replaced from outside", [this](const TestDevice& a, HubClient&, HubClient& hubB) {
         auto admin = CloudService::OpenStore(database_, 1);
         admin->Exec("UPDATE devices SET secret_hash = 'elsewhere' WHERE account_id = ? AND id = ?", {a.account, a.id});
         const std::string mark = json{{"i", "outside"}, {"e", {{"k", "to"}, {"a", a.account}, {"d", "pc-b"}, {"t", R"({"type":"mark"})"}}}}.dump();
         admin->Query("SELECT pg_notify('pylonar_cloud', ?)", {mark});
         EXPECT_TRUE(hubB.Next("mark").has_value());
       }, 401},
      {"its approval taken back from outside", [this](const TestDevice& a, HubClient&, HubClient& hubB) {
         auto admin = CloudService::OpenStore(database_, 1);
         admin->Exec("UPDATE devices SET approved = 0 WHERE account_id = ? AND id = ?", {a.account, a.id});
         const std::string mark = json{{"i", "outside"}, {"e", {{"k", "to"}, {"a", a.account}, {"d", "pc-b"}, {"t", R"({"type":"mark"})"}}}}.dump();
         admin->Query("SELECT pg_notify('pylonar_cloud', ?)", {mark});
         EXPECT_TRUE(hubB.Next("mark").has_value());
       }, 403},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string email = "known" + std::to_string(n++) + "@example.test";
    TestDevice a = Register(email, "pc-a");
    TestDevice b = Register(email, "pc-b");
    ASSERT_EQ(200, Approve(a, "pc-b").status);
    auto hubA = HubOn(*server2_, a);
    auto hubB = HubOn(*server2_, b);
    // Known to the instance: the second read is answered from what the first one checked.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(200, OnB(a, "GET", "/devices").status);
    c.change(a, *hubA, *hubB);
    EXPECT_EQ(c.status, OnB(a, "GET", "/devices").status);
    EXPECT_EQ(200, OnB(b, "GET", "/devices").status) << "the other device of the account still passes";
  }
}

// One kept-alive HTTPS connection, opened before it is used, so that a request goes out the
// moment the test has the answer it follows.
class KeptConnection {
 public:
  KeptConnection(uint16_t port, const std::string& caFile) : ctx_(asio::ssl::context::tls_client), stream_(ioc_, ctx_) {
    ctx_.load_verify_file(caFile);
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    beast::get_lowest_layer(stream_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.handshake(asio::ssl::stream_base::client);
  }
  int Send(const std::string& method, const std::string& target, const TestDevice& d) {
    beast::http::request<beast::http::string_body> req{beast::http::string_to_verb(method), target, 11};
    req.set(beast::http::field::host, "127.0.0.1");
    for (const auto& [k, v] : d.Headers()) req.set(k, v);
    req.keep_alive(true);
    req.prepare_payload();
    beast::http::write(stream_, req);
    beast::http::response<beast::http::string_body> res;
    beast::http::read(stream_, buffer_, res);
    return res.result_int();
  }

 private:
  asio::io_context ioc_;
  asio::ssl::context ctx_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

// Once a sign-out or a device's removal was answered through one instance, the next request
// through the other is refused, however soon it comes after (on connections both open
// already), and so is the next one through the same instance: no instance answers from a
// caller it checked before.
TEST_P(CloudInstances, ARequestAfterASignOutsAnswerIsRefusedOnTheOtherInstance) {
  TestDevice a = Register("iq@example.test", "pc-a");
  KeptConnection toA(server_->Port(), ca_.caFile.string()), toB(server2_->Port(), ca_.caFile.string());
  // The second instance's word of the change comes late: its listening connection's server
  // process is held still, as a loaded machine may hold it.
  auto held = HoldConnection(ListenerOf(*service2_));
  ASSERT_TRUE(held);
  int passed = 0;
  // The rounds' sign-ins are an account's of their own: an e-mail's sign-ins from one address
  // are spaced past twenty.
  for (int round = 0; round < 20; ++round) {
    TestDevice b = SignIn("iq-rounds@example.test", "browser", round == 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(200, toB.Send("GET", "/v1/web/pcs", b));
    ASSERT_EQ(200, toA.Send("POST", "/v1/identity/signout", b));
    passed += toB.Send("GET", "/v1/web/pcs", b) != 401 ? 1 : 0;
  }
  EXPECT_EQ(0, passed) << "requests after their sign-out's answer passed";
  // Through the instance that answered the sign-out itself, whose listener never hears of it
  // meanwhile: refused at once, while another session of the account goes on.
  TestDevice stays = SignIn("iq@example.test", "browser", false);
  ASSERT_EQ(200, toB.Send("GET", "/v1/web/pcs", stays));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TestDevice b = SignIn("iq@example.test", "browser", false);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(200, toB.Send("GET", "/v1/web/pcs", b));
    ASSERT_EQ(200, toB.Send("POST", "/v1/identity/signout", b));
    EXPECT_EQ(401, toB.Send("GET", "/v1/web/pcs", b));
    EXPECT_EQ(200, toB.Send("GET", "/v1/web/pcs", stays));
  }
  // As many removals as the account's quota allows.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "pc-r" + std::to_string(round);
    TestDevice r = Register("iq@example.test", id);
    ASSERT_EQ(200, Approve(a, id).status);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(200, toB.Send("GET", "/v1/devices", r));
    ASSERT_EQ(200, toA.Send("DELETE", "/v1/devices/" + id + "/by/pc-a", a));
    EXPECT_EQ(401, toB.Send("GET", "/v1/devices", r));
  }
}

INSTANTIATE_TEST_SUITE_P(Postgres, CloudInstances, ::testing::Values("postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
