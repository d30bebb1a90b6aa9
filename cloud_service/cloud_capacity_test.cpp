// What the service does at its limits: the database queue answered 503 with Retry-After when
// full, connections over the per-address and total limits told why and counted, and a note
// handed to its addressee's hub as it is stored.
#include <future>
#include <thread>

#include "cloud_service/server_work.h"
#include "cloud_service/test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
namespace http = beast::http;

// A TLS connection to the service held open; it may send requests, kept alive.
class HeldConnection {
 public:
  HeldConnection(uint16_t port, const std::string& caFile) : ctx_(asio::ssl::context::tls_client), stream_(ioc_, ctx_) {
    ctx_.load_verify_file(caFile);
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    beast::get_lowest_layer(stream_).expires_after(ScaledLimit(std::chrono::seconds(60)));
    beast::get_lowest_layer(stream_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.handshake(asio::ssl::stream_base::client);
  }
  HttpResult Get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(true);
    http::write(stream_, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream_, buf, res);
    return {static_cast<int>(res.result_int()), res.body(), {}};
  }

 private:
  asio::io_context ioc_;
  asio::ssl::context ctx_;
  beast::ssl_stream<beast::tcp_stream> stream_;
};

// The value of one line of /metrics, or -1.
int64_t Metric(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 2));
}

// The notes table held by another connection of the store (locked on PostgreSQL, in a write
// transaction on SQLite) from its making until Release() or its end, however the test ends.
class NotesHeld {
 public:
  NotesHeld(CloudService::Store& other, bool postgres)
      : holder_([this, &other, postgres] {
          other.Transact([&] {
            if (postgres) other.Exec("LOCK TABLE notes IN EXCLUSIVE MODE");
            locked_.set_value();
            released_.wait();
          });
        }) {
    locked_.get_future().wait();
  }
  ~NotesHeld() { Release(); }
  void Release() {
    if (!holder_.joinable()) return;
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> locked_, release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::thread holder_;  // last: it starts once the promises are made
};

class CloudCapacity : public CloudFixture {};

// Requests whose database work is stuck fill the queue; the next request is answered 503 with
// Retry-After at once, one below the bound is still served, and the stuck ones finish once the
// database lets them.
TEST_P(CloudCapacity, AFullDatabaseQueueIsAnswered503WithRetryAfter) {
  settings_ = {{"db_queue", "2"}};
  StopService();
  StartService();
  TestDevice a = Register("qa@example.test", "pc-a");
  HeldConnection watch(server_->Port(), ca_.caFile.string());
  auto queued = [&] { return Metric(watch.Get("/metrics").body, "pylonar_cloud_db_queue"); };
  // The service's own work at its start (the deletions and history sweep) is done before the
  // table is held, or it would wait in the queue beside the test's.
  ASSERT_TRUE(WaitUntil([&] { return queued() == 0; })) << "the start-up sweep stays in the queue";
  // Another connection holds the notes' table, so that a note's write waits inside a worker.
  auto other = CloudService::OpenStore(database_);
  std::vector<std::future<int>> stuck;  // ended after the table is let go
  NotesHeld held(*other, GetParam() == "postgres");
  auto stick = [&](int n) {
    stuck.push_back(std::async(std::launch::async, [&, n] { return As(a, "PUT", "/notes/n" + std::to_string(n), {{"json", "{}"}}).status; }));
    return WaitUntil([&] { return queued() >= n; });
  };
  ASSERT_TRUE(stick(1)) << "the first note's write never queued";
  EXPECT_EQ(200, As(a, "GET", "/devices").status) << "one below the bound";
  ASSERT_TRUE(stick(2)) << "the second note's write never queued";
  for (const char* target : {"/healthz", "/v1/devices"}) {
    SCOPED_TRACE(target);
    auto r = Call(server_->Port(), ca_.caFile.string(), "GET", target, {}, a.Headers());
    EXPECT_EQ(503, r.status);
    EXPECT_EQ("1", r.headers["retry-after"]);
    EXPECT_EQ("busy", r.Json().value("error", "")) << r.body;
  }
  EXPECT_EQ(2, Metric(watch.Get("/metrics").body, "pylonar_cloud_db_queue_full_total"));
  held.Release();
  for (auto& f : stuck) EXPECT_EQ(200, f.get());
  EXPECT_EQ(200, As(a, "GET", "/devices").status);
  EXPECT_EQ(2u, service_->store().Query("SELECT name FROM notes").size());
}

// However many requests wait for a database that does not answer, one network thread stays
// free of them: a new connection's call that needs no database is answered meanwhile, and the
// stuck requests finish once the database lets them.
TEST_P(CloudCapacity, AStuckDatabaseLeavesANetworkThreadFree) {
  TestDevice a = Register("stuck@example.test", "pc-a");
  // Quick statements of late (the migrations' were not), so that jobs run on the network
  // threads where the database lets them.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(200, As(a, "GET", "/devices").status);
  HeldConnection watch(server_->Port(), ca_.caFile.string());
  auto queued = [&] { return Metric(watch.Get("/metrics").body, "pylonar_cloud_db_queue"); };
  ASSERT_TRUE(WaitUntil([&] { return queued() == 0; })) << "the start-up sweep stays in the queue";
  auto other = CloudService::OpenStore(database_);
  // The calls, ended after the table is let go however the test ends.
  std::vector<std::future<int>> stuck;
  std::future<int> fresh;
  NotesHeld held(*other, GetParam() == "postgres");
  // More stuck requests than the service has network threads, each on a connection of its own.
  const int stuckCount = 3 * MakeConfig().threads;
  for (int n = 0; n < stuckCount; ++n)
    stuck.push_back(std::async(std::launch::async, [&, n] {
      return As(a, "PUT", "/notes/s" + std::to_string(n), {{"json", "{}"}}).status;
    }));
  ASSERT_TRUE(WaitUntil([&] { return queued() >= stuckCount; })) << "the notes' writes never all queued";
  fresh = std::async(std::launch::async,
                     [&] { return Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics").status; });
  ASSERT_EQ(std::future_status::ready, fresh.wait_for(ScaledLimit(std::chrono::milliseconds(WaitLimitMs))))
      << "a new connection's call was not answered while the database was stuck";
  EXPECT_EQ(200, fresh.get());
  held.Release();
  for (auto& f : stuck) EXPECT_EQ(200, f.get());
}

// One connection over the per-address or the total limit hears 503 with Retry-After and why,
// a hub upgrade too; the connection at the limit is served, and the refusals are counted.
TEST_P(CloudCapacity, ConnectionsOverALimitAreAnswered503AndCounted) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string limit;
  };
  const Case cases[] = {
      {{{"max_connections_per_address", "2"}}, "address"},
      {{{"max_connections_per_address", "0"}, {"max_connections", "2"}}, "total"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    settings_ = c.settings;
    StopService();
    StartService();
    TestDevice a = Register("ca-" + c.limit + "@example.test", "pc-a");
    // The connections of the registration end on the service's side a moment after on ours:
    // the first connection held is the only one open.
    std::unique_ptr<HeldConnection> first;
    int64_t refused = -1;
    while (refused < 0) {
      first = std::make_unique<HeldConnection>(server_->Port(), ca_.caFile.string());
      const HttpResult r = first->Get("/metrics");
      if (r.status == 200 && Metric(r.body, "pylonar_cloud_connections") == 1)
        refused = Metric(r.body, "pylonar_cloud_connections_refused_total{limit=\"" + c.limit + "\"}");
    }
    HeldConnection second(server_->Port(), ca_.caFile.string());
    EXPECT_EQ(200, second.Get("/healthz").status) << "the connection at the limit";
    auto over = Call(server_->Port(), ca_.caFile.string(), "GET", "/healthz");
    EXPECT_EQ(503, over.status);
    EXPECT_EQ("10", over.headers["retry-after"]);
    EXPECT_EQ("too-many-connections", over.Json().value("error", "")) << over.body;
    EXPECT_EQ(c.limit, over.Json().value("limit", "")) << over.body;
    std::string why;
    HubClient hub(server_->Port(), ca_.caFile.string(), a, &why);
    EXPECT_NE("", why) << "the hub upgrade over the limit";
    const std::string metrics = first->Get("/metrics").body;
    EXPECT_EQ(refused + 2, Metric(metrics, "pylonar_cloud_connections_refused_total{limit=\"" + c.limit + "\"}")) << metrics;
    EXPECT_EQ(2, Metric(metrics, "pylonar_cloud_connections"));
  }
}

// A note for a device on the hub reaches it with the entry its mailbox would list, so that
// it needs no read; its addressee is the first of the names it gives that is a device of the
// account; a note too large to ride along names itself only.
TEST_P(CloudCapacity, ANoteReachesItsAddresseesHubWithItsText) {
  TestDevice a = Register("na@example.test", "pc-a");
  TestDevice b = Register("na@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hub = Hub(b);
  struct Case {
    std::string name;
    json inner;
    bool reaches, carried;
  };
  const std::string large(5900, 'x'), small(5700, 'x');
  const Case cases[] = {
      {"to-b", {{"targetId", "pc-b"}, {"offer", "o1"}}, true, true},
      {"second-name", {{"targetId", "pc-none"}, {"to", "pc-b"}}, true, true},
      {"none", {{"targetId", "pc-none"}}, false, false},
      {"own", {{"targetId", "pc-a"}, {"to", "pc-b"}}, false, false},
      {"smaller", {{"targetId", "pc-b"}, {"sdp", small}}, true, true},
      {"larger", {{"targetId", "pc-b"}, {"sdp", large}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json note = {{"json", c.inner.dump()}, {"writer", "pc-forged"}};
    ASSERT_EQ(200, As(a, "PUT", "/notes/" + c.name, note).status);
    // The next note for pc-b tells which of these reached it.
    ASSERT_EQ(200, As(a, "PUT", "/notes/mark", {{"json", json{{"to", "pc-b"}}.dump()}}).status);
    auto msg = hub->Next("msg");
    ASSERT_TRUE(msg.has_value());
    const json payload = (*msg)["payload"];
    if (!c.reaches) {
      EXPECT_EQ("mark", payload.value("note", "")) << *msg;
      continue;
    }
    EXPECT_EQ(c.name, payload.value("note", "")) << *msg;
    EXPECT_EQ("pc-a", msg->value("from", ""));
    ASSERT_EQ(c.carried, payload.contains("item")) << msg->dump().size();
    if (c.carried) {
      const json box = As(b, "GET", "/notes?owner=pc-b").Json();
      json listed;
      for (const json& item : box)
        if (item.value("id", "") == c.name) listed = item;
      EXPECT_EQ(listed, payload["item"]);
      EXPECT_EQ("pc-a", payload["item"].value("writer", ""));
    }
    ASSERT_EQ("mark", hub->Next("msg")->at("payload").value("note", ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudCapacity, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

// The log hears of refusals at most every 10 s per limit, with how many came since the last
// line, and nothing while none came.
TEST(CloudConnectionLimits, RefusalsAreLoggedAtMostEveryTenSeconds) {
  using V = CloudService::ConnectionLimits::Verdict;
  CloudService::ConnectionLimits limits(1, 0);
  ASSERT_EQ(V::Admitted, limits.Admit("10.0.0.1"));
  EXPECT_EQ(V::Admitted, limits.Admit("10.0.0.2"));
  auto refuse = [&] {
    const V v = limits.Admit("10.0.0.1");
    EXPECT_EQ(V::OverAddress, v);
    limits.Release("10.0.0.1", v);
  };
  EXPECT_FALSE(limits.LogLine(V::OverAddress, 1000).has_value()) << "none refused";
  refuse();
  EXPECT_EQ("1 connection refused over the limit of connections per address", limits.LogLine(V::OverAddress, 1000).value_or(""));
  refuse();
  refuse();
  EXPECT_FALSE(limits.LogLine(V::OverAddress, 10999).has_value());
  EXPECT_EQ("2 connections refused over the limit of connections per address", limits.LogLine(V::OverAddress, 11000).value_or(""));
  EXPECT_FALSE(limits.LogLine(V::OverAddress, 30000).has_value()) << "none since";
  // An address whose connections ended is let in again.
  limits.Release("10.0.0.1", V::Admitted);
  EXPECT_EQ(V::Admitted, limits.Admit("10.0.0.1"));
  EXPECT_EQ(2, limits.Open());
}

// Refusals being answered are bounded: past that many at once a connection is only closed.
TEST(CloudConnectionLimits, TooManyRefusalsAtOnceAreDropped) {
  using V = CloudService::ConnectionLimits::Verdict;
  CloudService::ConnectionLimits limits(0, 1);
  ASSERT_EQ(V::Admitted, limits.Admit("10.0.0.1"));
  for (int64_t i = 0; i < CloudService::ConnectionLimits::MaxRefusing; ++i) ASSERT_EQ(V::OverTotal, limits.Admit("10.0.0.2"));
  EXPECT_EQ(V::Dropped, limits.Admit("10.0.0.2"));
  limits.Release("10.0.0.2", V::OverTotal);
  EXPECT_EQ(V::OverTotal, limits.Admit("10.0.0.2"));
  EXPECT_EQ(1, limits.Refused(V::Dropped));
}

}  // namespace
}  // namespace Pylonar::Tests
