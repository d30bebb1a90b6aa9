// The account service under load, each figure beside its reference where one exists:
//  - idle hub connections held by one `pylonar-cloud serve` and the memory each costs,
//    against a bare Beast TLS WebSocket server that accepts and reads the same connections
//    (both a process of their own, one thread; the ratio at the end);
//  - uploads per second of 200-document batches, on SQLite and on PostgreSQL (a throwaway
//    cluster);
//  - a note written on one device to its hub message on another, median and p99;
//  - support rooms made by a helped PC and joined by a helper, per second;
//  - signalling through a room (the helper's offer posted to its answer read back) against
//    the same exchange over a bare TLS WebSocket relay (the ratio at the end);
//  - a note written through one instance to its hub message on a device connected to a
//    second instance on the same PostgreSQL database;
//  - signalling through notes (a note to a device, heard on its hub, answered by a note
//    heard on the first device's hub) on SQLite and PostgreSQL, one instance and two behind
//    HAProxy, against the same exchange through a bare Beast server that relays an HTTPS
//    request's body to the addressee's WebSocket (the ratio at the end);
//  - authenticated `GET /access` at 1, 8 and 64 connections against the bare server's static
//    answer over the same connections (the ratios at the end);
//  - sync uploads of 100 documents with the change page that reads them back, per second;
//  - 100 accounts at once, each with one device on each of two instances on PostgreSQL,
//    signalling through notes: round trips per second and their median and p99, against as
//    many pairs through the bare relay, and against the goals (p99 50 ms, 2 000 a second).
//
// PostgreSQL is a throwaway cluster with the settings a person runs: fsync and
// synchronous_commit on, so that every answered note is on disk.
// The bare server has the service's TLS settings and as many threads; both run in this
// process, and every figure is timed the same way on both sides.
// Every benchmark runs once a round (--rounds=N, 3 by default), and each ratio is printed a pair a
// round with its load.
//   build/release/bench/cloud/cloud_bench [--rounds=3] [--benchmark_filter=...]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>

#include "bench/bench_env.h"
#include "bench/cloud/bench_service.h"
#include "bench/cloud/bare_server.h"
#include "bench/load.h"
#include "cloud_service/test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Tests {
namespace {

namespace http = beast::http;
namespace ws = beast::websocket;
using Tls = beast::ssl_stream<beast::tcp_stream>;

int64_t RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// One kept-alive HTTPS connection to the service, calling below /v1 as a device (or as no one,
// without a bearer).
class DeviceCaller {
 public:
  DeviceCaller(uint16_t port, const std::string& caFile) : client_(port, caFile) { client_.Open(); }
  int Call(const std::string& method, const std::string& target, const std::string& body, const TestDevice& d,
           const std::map<std::string, std::string>& extra = {}, std::string* answer = nullptr) {
    std::map<std::string, std::string> headers = extra;
    if (!d.idToken.empty())
      for (const auto& [k, v] : d.Headers()) headers.emplace(k, v);
    return client_.Call(method, "/v1" + target, body, headers, answer);
  }

 private:
  KeptClient client_;
};

// The service in this process over one back end, with two approved devices of one account.
struct Backend {
  std::unique_ptr<CloudService::Service> service;
  std::unique_ptr<CloudService::Server> server;
  TestDevice a, b;
};

struct Rig {
  std::string error;
  TestCa ca;
  PgCluster pg;
  std::map<std::string, Backend> backends;
  // A second instance on the PostgreSQL back end's database.
  std::unique_ptr<CloudService::Service> secondService;
  std::unique_ptr<CloudService::Server> secondServer;

  Rig() {
    std::string why;
    if (!ca.Make(&why)) error = why;
    rlimit r{};
    // Room for the idle connections of both ends (the servers started from here inherit
    // it): past the hard limit where this may raise it, else up to it.
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
      const rlimit wide{std::max<rlim_t>(r.rlim_max, 200000), std::max<rlim_t>(r.rlim_max, 200000)};
      if (::setrlimit(RLIMIT_NOFILE, &wide) != 0) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
      }
    }
  }

  CloudService::Config Config(const std::string& database, const std::string& stateDir) {
    CloudService::Config c = LoopbackConfig(ca, database, stateDir);
    c.rateLimitPerMinute = 1000000;
    // The devices sign in once for the run, which may take longer than a token's usual hour.
    c.tokenLifetimeS = 7 * 24 * 3600;
    return c;
  }

  TestDevice Device(uint16_t port, const std::string& email, const std::string& id) {
    auto r = Call(port, ca.caFile.string(), "POST", "/v1/identity/signin", nlohmann::json{{"email", email}, {"password", "correct horse battery"}}.dump());
    auto j = r.Json();
    TestDevice d{j.value("uid", ""), id, j.value("idToken", ""), j.value("refreshToken", ""), ""};
    auto reg = Call(port, ca.caFile.string(), "PUT", "/v1/devices/" + id, R"({"name":"bench","features":["e2e-box"]})", d.Headers());
    d.secret = reg.Json().value("deviceSecret", "");
    return d;
  }

  // The service over "sqlite" or "postgres", made on first use; "rooms" is one on SQLite of its
  // own, whose clock the room benchmarks move on by days past the rooms' daily limits (which
  // would leave every other back end's tokens expired).
  Backend* Get(const std::string& kind) {
    if (auto it = backends.find(kind); it != backends.end()) return &it->second;
    Backend& b = backends[kind];
    const auto config = [&](const std::string& database, const std::string& stateDir) { return Config(database, stateDir); };
    if (!CloudBench::StartService(kind, pg, config, b.service, b.server, error)) {
      backends.erase(kind);
      return nullptr;
    }
    b.service->AddAccount("bench@example.test", "correct horse battery");
    b.a = Device(b.server->Port(), "bench@example.test", "pc-a");
    b.b = Device(b.server->Port(), "bench@example.test", "pc-b");
    Call(b.server->Port(), ca.caFile.string(), "POST", "/v1/devices/pc-b/approve", R"({"allow":true})", b.a.Headers());
    return &b;
  }

  CloudService::Server* Second() {
    if (secondServer) return secondServer.get();
    Backend* first = Get("postgres");
    if (!first) return nullptr;
    const auto config = [&](const std::string& database, const std::string& stateDir) {
      return Config(database, stateDir);
    };
    return CloudBench::StartSecond(*first->service, pg.Url(), config, secondService, secondServer, error);
  }

  // HAProxy in TCP mode before the two instances on PostgreSQL, round robin, so that
  // consecutive connections land on both; its port, or 0.
  ChildProcess haproxy;
  uint16_t haproxyPort = 0;
  std::string haproxyError;
  uint16_t Haproxy() {
    if (haproxyPort) return haproxyPort;
    CloudService::Server* second = Second();
    if (!second) return 0;
    // Its own reason: the benchmarks without it still run.
    if (!FindTool("haproxy")) return haproxyError = "needs haproxy", 0;
    const uint16_t first = backends["postgres"].server->Port();
    const auto dir = MakeTempDir("haproxy");
    haproxyPort = StartOnFreeTcpPort([&](uint16_t p) {
      const auto config = WriteFile(dir / "haproxy.cfg",
                                    "global\n  maxconn 8000\ndefaults\n  mode tcp\n  maxconn 8000\n  timeout connect 5s\n  timeout client 600s\n"
                                    "  timeout server 600s\nfrontend cloud\n  bind 127.0.0.1:" + std::to_string(p) + "\n  default_backend instances\n"
                                    "backend instances\n  balance roundrobin\n  server a 127.0.0.1:" + std::to_string(first) +
                                    "\n  server b 127.0.0.1:" + std::to_string(second->Port()) + "\n");
      haproxy = ChildProcess({*FindTool("haproxy"), "-db", "-f", config.string()});
      return WaitForChildPort(haproxy, p);
    });
    if (!haproxyPort) haproxyError = "haproxy did not start: " + haproxy.Log();
    return haproxyPort;
  }
};
using Peers = RunPeers<Rig>;

// ---- the bare reference: accept TLS, accept the WebSocket, read until it ends --------------

asio::awaitable<void> BareConnection(asio::ip::tcp::socket socket, asio::ssl::context& tls) {
  ws::stream<Tls> s(Tls(beast::tcp_stream(std::move(socket)), tls));
  beast::error_code ec;
  co_await s.next_layer().async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  beast::get_lowest_layer(s).expires_never();
  s.set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
  co_await s.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  co_await s.async_write(asio::buffer(std::string(R"({"type":"welcome"})")), asio::redirect_error(asio::use_awaitable, ec));
  beast::flat_buffer buf;
  while (!ec) {
    co_await s.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    buf.consume(buf.size());
  }
}

int RunBareServer(const std::string& cert, const std::string& key) {
  asio::io_context ioc(1);
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(cert);
  tls.use_private_key_file(key, asio::ssl::context::pem);
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("port %u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(ioc, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(ioc, BareConnection(std::move(socket), tls), asio::detached);
    }
  }, asio::detached);
  ioc.run();
  return 0;
}

// ---- idle connections ----------------------------------------------------------------------

// Opens `count` hub connections to a server process and keeps them idle; the server's
// resident memory before and after. The service runs without its per-address limit: every
// connection comes from 127.0.0.1, as from a balancer.
void IdleConnections(benchmark::State& state, bool service) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const int count = static_cast<int>(state.range(0));
  // Each end holds a descriptor a connection, besides the few of its own; a limit below that
  // would end the case part-way with a figure of fewer connections (or none, where the server
  // stops at its limit).
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
      files.rlim_cur < static_cast<rlim_t>(count) + 1000) {
    const std::string why = "the open-file limit here (" + std::to_string(files.rlim_cur) + ", which this process may not raise) holds fewer than " +
                            std::to_string(count) + " connections on each end";
    return state.SkipWithError(why.c_str());
  }
  for (auto _ : state) {
    std::string why;
    std::vector<std::string> argv;
    // A device holds one hub connection: each connection is a device of its own.
    std::vector<TestDevice> devices(static_cast<size_t>(count) + 1);
    if (service) {
      // A database of its own with the approved devices, made by the service in this process:
      // a thousand devices to an account, registered from several threads.
      const std::string database = "sqlite:" + (MakeTempDir("idle") / "cloud.db").string(), stateDir = MakeTempDir("idle-state").string();
      {
        auto store = CloudService::OpenStore(database);
        store->Migrate();
        CloudService::Config config = rig.Config(database, stateDir);
        config.deviceLimit = 1000;
        CloudService::Service s(config, std::move(store));
        CloudService::Server server(s);
        if (!server.Start(&why)) return state.SkipWithError(why.c_str());
        const size_t perAccount = 1000, accounts = (devices.size() + perAccount - 1) / perAccount;
        std::vector<TestDevice> first(accounts);
        for (size_t a = 0; a < accounts; ++a) {
          const std::string email = "idle" + std::to_string(a) + "@example.test";
          s.AddAccount(email, "correct horse battery");
          first[a] = rig.Device(server.Port(), email, "pc-" + std::to_string(a) + "-0");
          devices[a * perAccount] = first[a];
        }
        std::atomic<size_t> next{0};
        std::atomic<bool> refused{false};
        std::vector<std::thread> registering;
        for (int t = 0; t < 16; ++t)
          registering.emplace_back([&] {
            DeviceCaller client(server.Port(), rig.ca.caFile.string());
            for (size_t i; !refused && (i = next++) < devices.size();) {
              if (i % perAccount == 0) continue;
              TestDevice bearer = first[i / perAccount];
              bearer.secret.clear();
              const std::string id = "pc-" + std::to_string(i / perAccount) + "-" + std::to_string(i % perAccount);
              std::string answer;
              if (client.Call("PUT", "/devices/" + id, R"({"name":"idle"})", bearer, {}, &answer) != 200) refused = true;
              devices[i] = {bearer.account, id, bearer.idToken, "", nlohmann::json::parse(answer, nullptr, false).value("deviceSecret", "")};
            }
          });
        for (auto& t : registering) t.join();
        if (refused) return state.SkipWithError("a device's registration was refused");
        s.store().Exec("UPDATE devices SET approved = 1");
      }
      argv = {PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--listen=127.0.0.1", "--port=0", "--cert=" + rig.ca.certFile.string(),
              "--key=" + rig.ca.keyFile.string(), "--database=" + database, "--state_dir=" + stateDir, "--threads=1",
              "--idle_timeout_ms=3600000", "--max_connections_per_address=0", "--log_level=error", "serve"};
    } else {
      argv = {"/proc/self/exe", "--bare-hub", rig.ca.certFile.string(), rig.ca.keyFile.string()};
    }
    auto child = Sys::StartProcess(argv, {}, why);
    if (!child) return state.SkipWithError(why.c_str());
    const uint16_t port = ReadServePort(child->out);
    if (port == 0) {
      ::kill(child->pid, SIGKILL);
      Sys::WaitProcess(*child);
      return state.SkipWithError("the server did not start");
    }
    asio::io_context ioc;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.load_verify_file(rig.ca.caFile.string());
    ctx.set_verify_mode(asio::ssl::verify_peer);
    // A first connection brings in what every connection shares.
    std::vector<std::unique_ptr<ws::stream<Tls>>> held;
    std::mutex heldMu;
    // From eight loopback addresses, as the ports of one would not be enough.
    std::atomic<uint32_t> source{0};
    std::atomic<size_t> nextDevice{0};
    auto open = [&] {
      const TestDevice& d = devices[nextDevice++ % devices.size()];
      auto s = std::make_unique<ws::stream<Tls>>(ioc, ctx);
      auto& socket = beast::get_lowest_layer(*s).socket();
      socket.open(asio::ip::tcp::v4());
#ifdef IP_BIND_ADDRESS_NO_PORT
      const int one = 1;
      ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
#endif
      socket.bind(asio::ip::tcp::endpoint(asio::ip::address_v4(0x7f000001u + source++ % 8), 0));
      socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      s->next_layer().handshake(asio::ssl::stream_base::client);
      s->set_option(ws::stream_base::decorator([&d](ws::request_type& r) {
        r.set("Authorization", "Bearer " + d.idToken);
        r.set("X-Pylonar-Device", d.id + ":" + d.secret);
      }));
      s->handshake("127.0.0.1", service ? "/v1/hub/" + d.id + "/live" : "/");
      beast::flat_buffer welcome;
      s->read(welcome);
      std::lock_guard lock(heldMu);
      held.push_back(std::move(s));
    };
    int64_t before = 0;
    try {
      open();
      before = RssKb(child->pid);
    } catch (const std::exception&) {
      state.counters["failed_at"] = 0;
    }
    // The rest from several threads: the figure is what held connections cost, not how fast
    // one client opens them.
    std::atomic<int> left{held.empty() ? 0 : count};
    std::atomic<bool> failed{false};
    std::vector<std::thread> openers;
    for (int t = 0; t < 16; ++t)
      openers.emplace_back([&] {
        while (!failed && left-- > 0) {
          try {
            open();
          } catch (const std::exception&) {
            failed = true;
          }
        }
      });
    for (auto& t : openers) t.join();
    if (failed) state.counters["failed_at"] = static_cast<double>(held.size());
    const int64_t after = RssKb(child->pid);
    const double opened = static_cast<double>(held.size() - 1);
    state.counters["held"] = opened;
    state.counters["kb_per_connection"] = opened > 0 ? static_cast<double>(after - before) / opened : 0;
    for (auto& s : held) {
      beast::error_code ec;
      beast::get_lowest_layer(*s).socket().close(ec);
    }
    ::kill(child->pid, SIGKILL);
    Sys::WaitProcess(*child);
  }
}
void BM_HubIdleConnections(benchmark::State& state) { IdleConnections(state, true); }
void BM_BareWebSocketIdleConnections(benchmark::State& state) { IdleConnections(state, false); }
BENCHMARK(BM_HubIdleConnections)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebSocketIdleConnections)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- uploads -------------------------------------------------------------------------------

void Uploads(benchmark::State& state, const std::string& kind) {
  if (Peers::Missing(state)) return;
  Backend* b = Peers::Get().Get(kind);
  if (!b) return state.SkipWithError(Peers::Get().error.c_str());
  DeviceCaller client(b->server->Port(), Peers::Get().ca.caFile.string());
  static int64_t batch = 0;  // new documents in every round
  for (auto _ : state) {
    nlohmann::json docs = nlohmann::json::array();
    for (int i = 0; i < 200; ++i)
      docs.push_back({{"id", "h:" + std::to_string(batch) + ":" + std::to_string(i)}, {"payload", std::string(300, 'p')}});
    ++batch;
    if (client.Call("POST", "/sync/docs", nlohmann::json{{"docs", docs}}.dump(), b->a) != 200) return state.SkipWithError("upload refused");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["documents_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * 200), benchmark::Counter::kIsRate);
}
void BM_UploadBatch200_Sqlite(benchmark::State& state) { Uploads(state, "sqlite"); }
void BM_UploadBatch200_Postgres(benchmark::State& state) { Uploads(state, "postgres"); }
BENCHMARK(BM_UploadBatch200_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadBatch200_Postgres)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a note to the hub ---------------------------------------------------------------------

// Notes written by pc-a through `b`'s server, each timed to its message on pc-b's hub, which
// is connected to the server on `hubPort`.
void NotesToHub(benchmark::State& state, Backend* b, uint16_t hubPort, const std::string& prefix) {
  std::string why;
  HubClient hub(hubPort, Peers::Get().ca.caFile.string(), b->b, &why);
  if (!why.empty() || !hub.Next("welcome")) return state.SkipWithError(("hub: " + why).c_str());
  DeviceCaller client(b->server->Port(), Peers::Get().ca.caFile.string());
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    const std::string body = nlohmann::json{{"json", nlohmann::json{{"kind", "line"}, {"targetId", "pc-b"}, {"n", n}}.dump()}}.dump();
    const auto start = BenchClock::now();
    if (client.Call("PUT", "/notes/" + prefix + std::to_string(n++ % 50), body, b->a) != 200) return state.SkipWithError("note refused");
    if (!hub.Next("msg")) return state.SkipWithError("no hub message");
    const double s = SecondsSince(start);
    state.SetIterationTime(s);
    ms.push_back(s * 1000);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}

void BM_NoteToHubMessage(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Backend* b = Peers::Get().Get("sqlite");
  if (!b) return state.SkipWithError(Peers::Get().error.c_str());
  NotesToHub(state, b, b->server->Port(), "bench-");
}
BENCHMARK(BM_NoteToHubMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// ---- support rooms ---------------------------------------------------------------------------

// A helped PC makes a room and a helper joins it. The daily limits of one address and one
// account are 20 rooms: every 20 rooms the service's clock moves on a day (outside the timing)
// and the helper signs in again.
void BM_RoomsMadeAndJoined(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  Backend* b = rig.Get("rooms");
  if (!b) return state.SkipWithError(rig.error.c_str());
  DeviceCaller host(b->server->Port(), rig.ca.caFile.string()), helper(b->server->Port(), rig.ca.caFile.string());
  TestDevice helperDevice = b->a, none;
  int made = 0;
  for (auto _ : state) {
    if (made++ % 20 == 0) {
      state.PauseTiming();
      b->service->AdvanceClock(24LL * 3600 * 1000);
      helperDevice = rig.Device(b->server->Port(), "bench@example.test", "pc-a");
      state.ResumeTiming();
    }
    std::string room;
    if (host.Call("POST", "/support/rooms", R"({"role":"host","name":"bench"})", none, {}, &room) != 200) return state.SkipWithError("room refused");
    const std::string code = nlohmann::json::parse(room).value("code", "");
    if (helper.Call("POST", "/support/rooms/join", nlohmann::json{{"code", code}, {"role", "helper"}, {"name", "h"}}.dump(), helperDevice) != 200)
      return state.SkipWithError("join refused");
  }
  state.counters["rooms_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoomsMadeAndJoined)->Unit(benchmark::kMillisecond)->UseRealTime();

// The helper posts an offer; the helped PC, waiting on the room's events, reads it and posts
// an answer; the helper's read of the events brings the answer back.
void BM_SignallingThroughTheService(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  Backend* b = rig.Get("rooms");
  if (!b) return state.SkipWithError(rig.error.c_str());
  b->service->AdvanceClock(24LL * 3600 * 1000);
  const TestDevice helperDevice = rig.Device(b->server->Port(), "bench@example.test", "pc-a"), none;
  DeviceCaller helper(b->server->Port(), rig.ca.caFile.string()), host(b->server->Port(), rig.ca.caFile.string());
  std::string text;
  host.Call("POST", "/support/rooms", R"({"role":"host","name":"bench"})", none, {}, &text);
  const nlohmann::json room = nlohmann::json::parse(text);
  const std::string id = room.value("roomId", ""), prefix = "/support/rooms/" + id;
  helper.Call("POST", "/support/rooms/join", nlohmann::json{{"code", room.value("code", "")}, {"role", "helper"}, {"name", "h"}}.dump(),
              helperDevice, {}, &text);
  const std::map<std::string, std::string> hostToken = {{"X-Room-Token", room.value("roomToken", "")}},
                                           helperToken = {{"X-Room-Token", nlohmann::json::parse(text).value("roomToken", "")}};
  std::atomic<bool> done{false};
  // The helped PC answers every new offer.
  std::thread answering([&] {
    int64_t cursor = 0;
    std::string last, events;
    while (!done) {
      if (host.Call("GET", prefix + "/events?cursor=" + std::to_string(cursor), "", none, hostToken, &events) != 200) return;
      const auto e = nlohmann::json::parse(events, nullptr, false);
      cursor = e.value("cursor", cursor);
      const std::string offer = e.value("offer", "");
      if (offer.empty() || offer == last) continue;
      last = offer;
      host.Call("POST", prefix + "/answer", nlohmann::json{{"answer", "answer to " + offer}}.dump(), none, hostToken);
    }
  });
  int n = 0;
  int64_t cursor = 0;
  for (auto _ : state) {
    const std::string offer = "offer " + std::to_string(n++);
    helper.Call("POST", prefix + "/offer", nlohmann::json{{"offer", offer}}.dump(), none, helperToken);
    for (;;) {
      std::string events;
      if (helper.Call("GET", prefix + "/events?cursor=" + std::to_string(cursor), "", none, helperToken, &events) != 200)
        return state.SkipWithError("events refused");
      const auto e = nlohmann::json::parse(events, nullptr, false);
      cursor = e.value("cursor", cursor);
      if (e.value("answer", "") == "answer to " + offer) break;
    }
  }
  done = true;
  helper.Call("POST", prefix + "/end", R"({"reason":"bench"})", none, helperToken);
  answering.join();
}
BENCHMARK(BM_SignallingThroughTheService)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// The same exchange between two WebSocket clients of a bare TLS relay that hands each
// message to the other client.
void BM_SignallingOverABareWebSocket(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  asio::io_context serverIo;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(rig.ca.certFile.string());
  tls.use_private_key_file(rig.ca.keyFile.string(), asio::ssl::context::pem);
  asio::ip::tcp::acceptor acceptor(serverIo, {asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  std::thread relay([&] {
    std::vector<std::unique_ptr<ws::stream<Tls>>> sides;
    for (int i = 0; i < 2; ++i) {
      auto s = std::make_unique<ws::stream<Tls>>(Tls(beast::tcp_stream(acceptor.accept()), tls));
      s->next_layer().handshake(asio::ssl::stream_base::server);
      s->accept();
      sides.push_back(std::move(s));
    }
    std::thread back([&] {
      beast::error_code ec;
      for (beast::flat_buffer buf; !ec; buf.consume(buf.size())) {
        sides[1]->read(buf, ec);
        if (!ec) sides[0]->write(buf.data(), ec);
      }
    });
    beast::error_code ec;
    for (beast::flat_buffer buf; !ec; buf.consume(buf.size())) {
      sides[0]->read(buf, ec);
      if (!ec) sides[1]->write(buf.data(), ec);
    }
    back.join();
  });
  asio::io_context clientIo;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.load_verify_file(rig.ca.caFile.string());
  ctx.set_verify_mode(asio::ssl::verify_peer);
  auto connect = [&] {
    auto s = std::make_unique<ws::stream<Tls>>(clientIo, ctx);
    beast::get_lowest_layer(*s).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    s->next_layer().handshake(asio::ssl::stream_base::client);
    s->handshake("127.0.0.1", "/");
    return s;
  };
  auto helper = connect(), host = connect();
  std::thread answering([&] {
    beast::error_code ec;
    for (beast::flat_buffer buf; !ec; buf.consume(buf.size())) {
      host->read(buf, ec);
      if (!ec) host->write(asio::buffer("answer to " + beast::buffers_to_string(buf.data())), ec);
    }
  });
  int n = 0;
  for (auto _ : state) {
    const std::string offer = "offer " + std::to_string(n++);
    helper->write(asio::buffer(offer));
    beast::flat_buffer buf;
    helper->read(buf);
    if (beast::buffers_to_string(buf.data()) != "answer to " + offer) return state.SkipWithError("wrong answer");
  }
  beast::error_code ec;
  beast::get_lowest_layer(*helper).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(*host).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  answering.join();
  relay.join();
}
BENCHMARK(BM_SignallingOverABareWebSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// ---- the bare server: HTTPS answers and WebSocket relaying (bare_server.h) ------------------

using BareRelay::BareServer;

// The bare server of the run, started on first use with the service's thread count.
BareServer& Bare() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  Rig& rig = Peers::Get();
  static std::unique_ptr<BareServer> bare;
  if (!bare) bare = std::make_unique<BareServer>(rig.ca.certFile.string(), rig.ca.keyFile.string(), rig.Config("", "").threads);
  return *bare;
}

// ---- signalling through notes ----------------------------------------------------------------

// pc-a writes a note for pc-b; pc-b, hearing it on its hub, writes the answer note for pc-a;
// pc-a's hub brings it back. Each device has its kept-alive HTTPS connection and its hub
// connection, pc-a's to `portA` and pc-b's to `portB`. Timed from the note's request to the
// answer's message; median and p99.
// `stores`: the services' databases, whose statements per round trip and time per statement
// are reported with it.
void NoteRoundTrips(benchmark::State& state, const TestDevice& a, const TestDevice& b, uint16_t portA, uint16_t portB, const std::string& prefix,
                    const std::vector<CloudService::Store*>& stores = {}) {
  const std::string caFile = Peers::Get().ca.caFile.string();
  std::string why;
  HubClient hubA(portA, caFile, a, &why), hubB(portB, caFile, b, &why);
  if (!why.empty() || !hubA.Next("welcome") || !hubB.Next("welcome")) return state.SkipWithError(("hub: " + why).c_str());
  DeviceCaller clientA(portA, caFile), clientB(portB, caFile);
  const bool bare = prefix == "bare";
  auto body = [](const std::string& to, int n) {
    return nlohmann::json{{"json", nlohmann::json{{"kind", "line"}, {"targetId", to}, {"n", n}}.dump()}}.dump();
  };
  std::atomic<bool> done{false};
  std::thread answering([&] {
    for (int n = 0; !done; ++n) {
      if (!hubB.Next("msg", 1000)) continue;
      clientB.Call("PUT", bare ? "/relay/" + a.id : "/notes/" + prefix + "-answer-" + std::to_string(n % 50), body(a.id, n), b);
    }
  });
  std::vector<double> ms;
  int n = 0;
  auto database = [&stores] {
    std::pair<int64_t, int64_t> out{0, 0};
    for (auto* s : stores) out.first += s->Statements(), out.second += s->BusyMicros();
    return out;
  };
  const auto before = database();
  for (auto _ : state) {
    const auto start = BenchClock::now();
    if (clientA.Call("PUT", bare ? "/relay/" + b.id : "/notes/" + prefix + "-offer-" + std::to_string(n % 50), body(b.id, n), a) != 200) {
      state.SkipWithError("note refused");
      break;
    }
    ++n;
    if (!hubA.Next("msg")) {
      state.SkipWithError("no answer on the hub");
      break;
    }
    const double s = SecondsSince(start);
    state.SetIterationTime(s);
    ms.push_back(s * 1000);
  }
  done = true;
  answering.join();
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  if (const auto after = database(); !ms.empty() && after.first > before.first) {
    state.counters["statements"] = static_cast<double>(after.first - before.first) / static_cast<double>(ms.size());
    state.counters["us_per_statement"] = static_cast<double>(after.second - before.second) / static_cast<double>(after.first - before.first);
  }
}

void NoteSignalling(benchmark::State& state, const std::string& kind) {
  if (Peers::Missing(state)) return;
  Backend* b = Peers::Get().Get(kind);
  if (!b) return state.SkipWithError(Peers::Get().error.c_str());
  NoteRoundTrips(state, b->a, b->b, b->server->Port(), b->server->Port(), kind, {&b->service->store()});
}
void BM_NoteSignalling_Sqlite(benchmark::State& state) { NoteSignalling(state, "sqlite"); }
void BM_NoteSignalling_Postgres(benchmark::State& state) { NoteSignalling(state, "postgres"); }
void BM_NoteSignalling_Bare(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  const TestDevice a{"", "pc-a", "", "", ""}, b{"", "pc-b", "", "", ""};
  NoteRoundTrips(state, a, b, Bare().Port(), Bare().Port(), "bare");
}
void BM_NoteSignalling_TwoInstancesHaproxy(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const uint16_t port = rig.Haproxy();
  if (!port) return state.SkipWithError((rig.error + rig.haproxyError).c_str());
  const Backend& b = rig.backends["postgres"];
  NoteRoundTrips(state, b.a, b.b, port, port, "two", {&b.service->store(), &rig.secondService->store()});
}
BENCHMARK(BM_NoteSignalling_Bare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_NoteSignalling_Sqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_NoteSignalling_Postgres)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_NoteSignalling_TwoInstancesHaproxy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2000);

// ---- authenticated reads at 1, 8 and 64 connections ------------------------------------------

// Each benchmark thread is one kept-alive connection asking `GET /access` as pc-a, answered
// by the service or by the bare server's static answer.
void AccessReads(benchmark::State& state, const std::string& kind) {
  static std::mutex setUp;
  uint16_t port = 0;
  TestDevice device;
  {
    std::lock_guard lock(setUp);
    if (Peers::Missing(state)) return;
    if (kind == "bare") {
      port = Bare().Port();
    } else if (kind == "two") {
      port = Peers::Get().Haproxy();
      if (!port) return state.SkipWithError((Peers::Get().error + Peers::Get().haproxyError).c_str());
      device = Peers::Get().backends["postgres"].a;
    } else {
      Backend* b = Peers::Get().Get(kind);
      if (!b) return state.SkipWithError(Peers::Get().error.c_str());
      port = b->server->Port();
      device = b->a;
    }
  }
  DeviceCaller client(port, Peers::Get().ca.caFile.string());
  // The statements per request, counted by the first thread over the time all threads ask.
  std::vector<CloudService::Store*> stores;
  if (kind == "two") {
    stores = {&Peers::Get().backends["postgres"].service->store(), &Peers::Get().secondService->store()};
  } else if (kind != "bare") {
    stores = {&Peers::Get().Get(kind)->service->store()};
  }
  auto statements = [&stores] {
    int64_t n = 0;
    for (auto* s : stores) n += s->Statements();
    return n;
  };
  const int64_t before = statements();
  for (auto _ : state)
    if (client.Call("GET", "/access", "", device) != 200) {
      state.SkipWithError("refused");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && !stores.empty() && state.iterations() > 0)
    state.counters["statements"] = static_cast<double>(statements() - before) / static_cast<double>(state.iterations()) / state.threads();
}
void BM_AccessGet_Bare(benchmark::State& state) { AccessReads(state, "bare"); }
void BM_AccessGet_Sqlite(benchmark::State& state) { AccessReads(state, "sqlite"); }
void BM_AccessGet_Postgres(benchmark::State& state) { AccessReads(state, "postgres"); }
BENCHMARK(BM_AccessGet_Bare)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);
BENCHMARK(BM_AccessGet_Sqlite)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);
void BM_AccessGet_TwoInstancesHaproxy(benchmark::State& state) { AccessReads(state, "two"); }
BENCHMARK(BM_AccessGet_Postgres)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);
BENCHMARK(BM_AccessGet_TwoInstancesHaproxy)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);

// ---- many accounts at once through two instances ---------------------------------------------

constexpr int CrowdAccounts = 100;

// The crowd's devices, made once: account i's pc-a and pc-b, for the service; for the bare
// relay, ids of their own (its hubs are known by id alone).
const std::vector<std::pair<TestDevice, TestDevice>>& Crowd(bool bare) {
  static std::mutex mu;
  static std::vector<std::pair<TestDevice, TestDevice>> service, relay;
  std::lock_guard lock(mu);
  Rig& rig = Peers::Get();
  if (bare && relay.empty())
    for (int i = 0; i < CrowdAccounts; ++i)
      relay.push_back({{"", "crowd-a-" + std::to_string(i), "", "", ""}, {"", "crowd-b-" + std::to_string(i), "", "", ""}});
  if (!bare && service.empty()) {
    Backend* b = rig.Get("postgres");
    CloudService::Server* second = b ? rig.Second() : nullptr;
    if (!second) return service;
    for (int i = 0; i < CrowdAccounts; ++i) {
      const std::string email = "crowd-" + std::to_string(i) + "@example.test";
      b->service->AddAccount(email, "correct horse battery");
      TestDevice a = rig.Device(b->server->Port(), email, "pc-a"), d = rig.Device(second->Port(), email, "pc-b");
      Call(b->server->Port(), rig.ca.caFile.string(), "POST", "/v1/devices/pc-b/approve", R"({"allow":true})", a.Headers());
      service.push_back({a, d});
    }
  }
  return bare ? relay : service;
}

// Every pair signals as NoteRoundTrips does (pc-a's connections to `portA`, pc-b's to
// `portB`), all at once: after a second's warm-up, the round trips that start within the next
// five seconds, each timed from the note's request to the answer's message.
void CrowdRoundTrips(benchmark::State& state, bool bare) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const auto& pairs = Crowd(bare);
  if (pairs.empty()) return state.SkipWithError(rig.error.c_str());
  const uint16_t portA = bare ? Bare().Port() : rig.backends["postgres"].server->Port();
  const uint16_t portB = bare ? Bare().Port() : rig.Second()->Port();
  const std::string caFile = rig.ca.caFile.string();
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::vector<std::unique_ptr<HubClient>> hubsA, hubsB;
    std::vector<std::unique_ptr<DeviceCaller>> clientsA, clientsB;
    std::string why;
    for (const auto& [a, b] : pairs) {
      hubsA.push_back(std::make_unique<HubClient>(portA, caFile, a, &why));
      hubsB.push_back(std::make_unique<HubClient>(portB, caFile, b, &why));
      if (!why.empty() || !hubsA.back()->Next("welcome") || !hubsB.back()->Next("welcome")) return state.SkipWithError(("hub: " + why).c_str());
      clientsA.push_back(std::make_unique<DeviceCaller>(portA, caFile));
      clientsB.push_back(std::make_unique<DeviceCaller>(portB, caFile));
    }
    auto body = [](const std::string& to, int n) {
      return nlohmann::json{{"json", nlohmann::json{{"kind", "line"}, {"targetId", to}, {"n", n}}.dump()}}.dump();
    };
    std::atomic<bool> done{false}, failed{false};
    std::mutex mu;
    std::vector<double> ms;
    const auto from = Clock::now() + std::chrono::seconds(1), until = from + std::chrono::seconds(5);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const TestDevice &a = pairs[i].first, &b = pairs[i].second;
      threads.emplace_back([&, i] {
        for (int n = 0; !done; ++n) {
          if (!hubsB[i]->Next("msg", 1000)) continue;
          clientsB[i]->Call("PUT", bare ? "/relay/" + a.id : "/notes/crowd-answer-" + std::to_string(n % 50), body(a.id, n), b);
        }
      });
      threads.emplace_back([&, i] {
        std::vector<double> mine;
        for (int n = 0; Clock::now() < until; ++n) {
          const auto start = Clock::now();
          if (clientsA[i]->Call("PUT", bare ? "/relay/" + b.id : "/notes/crowd-offer-" + std::to_string(n % 50), body(b.id, n), a) != 200 ||
              !hubsA[i]->Next("msg")) {
            failed = true;
            break;
          }
          if (start >= from && start < until) mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::lock_guard lock(mu);
        ms.insert(ms.end(), mine.begin(), mine.end());
      });
    }
    for (size_t t = 1; t < threads.size(); t += 2) threads[t].join();
    done = true;
    for (size_t t = 0; t < threads.size(); t += 2) threads[t].join();
    if (failed) return state.SkipWithError("a note or its answer did not come");
    const double window = std::chrono::duration<double>(until - from).count();
    state.SetIterationTime(window);
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return state.SkipWithError("no round trip in the window");
    state.counters["round_trips_per_second"] = static_cast<double>(ms.size()) / window;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["goal_round_trips_per_second"] = 2000;
    state.counters["goal_p99_ms"] = 50;
  }
}
void BM_CrowdNoteSignalling_TwoInstances(benchmark::State& state) { CrowdRoundTrips(state, false); }
void BM_CrowdNoteSignalling_Bare(benchmark::State& state) { CrowdRoundTrips(state, true); }
BENCHMARK(BM_CrowdNoteSignalling_Bare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CrowdNoteSignalling_TwoInstances)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- sync: 100 documents up, and the change page that reads them -------------------------------

void SyncRounds(benchmark::State& state, const std::string& kind) {
  if (Peers::Missing(state)) return;
  Backend* b = Peers::Get().Get(kind);
  if (!b) return state.SkipWithError(Peers::Get().error.c_str());
  DeviceCaller writer(b->server->Port(), Peers::Get().ca.caFile.string()), reader(b->server->Port(), Peers::Get().ca.caFile.string());
  static int64_t batch = 0;  // new documents in every round
  for (auto _ : state) {
    nlohmann::json docs = nlohmann::json::array();
    for (int i = 0; i < 100; ++i)
      docs.push_back({{"id", "s:" + std::to_string(batch) + ":" + std::to_string(i)}, {"payload", std::string(300, 'p')}});
    ++batch;
    std::string answer;
    if (writer.Call("POST", "/sync/docs", nlohmann::json{{"docs", docs}}.dump(), b->a, {}, &answer) != 200) {
      state.SkipWithError("upload refused");
      break;
    }
    const int64_t version = nlohmann::json::parse(answer, nullptr, false).value("version", int64_t{0});
    if (reader.Call("GET", "/sync/docs/changes?since=" + std::to_string(version - 1), "", b->b, {}, &answer) != 200 ||
        nlohmann::json::parse(answer, nullptr, false)["items"].size() != 100) {
      state.SkipWithError("the change page did not hold the upload");
      break;
    }
  }
  state.counters["rounds_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["documents_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * 100), benchmark::Counter::kIsRate);
}
void BM_SyncUpload100AndChanges_Sqlite(benchmark::State& state) { SyncRounds(state, "sqlite"); }
void BM_SyncUpload100AndChanges_Postgres(benchmark::State& state) { SyncRounds(state, "postgres"); }
BENCHMARK(BM_SyncUpload100AndChanges_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncUpload100AndChanges_Postgres)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- two instances -------------------------------------------------------------------------

void BM_HubFanOutAcrossInstances(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  Backend* b = rig.Get("postgres");
  CloudService::Server* second = b ? rig.Second() : nullptr;
  if (!second) return state.SkipWithError(rig.error.c_str());
  NotesToHub(state, b, second->Port(), "fan-");
}
BENCHMARK(BM_HubFanOutAcrossInstances)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace Pylonar::Tests

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare-hub") return Pylonar::Tests::RunBareServer(argv[2], argv[3]);
  return Pylonar::Tests::RunBenchmarks(argc, argv, [] { Pylonar::Tests::Peers::End(); }, nullptr, [](const Pylonar::Bench::PairedReporter& r) {
    std::printf("ours / the bare reference:\n");
    for (const char* n : {"10000", "50000"})
      if (!r.PrintCounterRatio(std::string("KiB per idle hub connection at ") + n, std::string("BM_HubIdleConnections/") + n + "/iterations:1",
                               std::string("BM_BareWebSocketIdleConnections/") + n + "/iterations:1", "kb_per_connection", false))
        std::printf("%-44s   (no figure in this run; a case that could not run says why above)\n",
                    (std::string("KiB per idle hub connection at ") + n).c_str());
    r.PrintTimeRatio("signalling round trip through a room", "BM_SignallingThroughTheService/iterations:300/real_time",
                     "BM_SignallingOverABareWebSocket/iterations:300/real_time");
    for (const auto& [kind, goal] : {std::pair{"Sqlite", 1.5}, std::pair{"Postgres", 2.0}, std::pair{"TwoInstancesHaproxy", 0.0}})
      for (const char* counter : {"median_ms", "p99_ms"})
        r.PrintCounterRatio(std::string("note signalling, ") + kind + ", " + counter,
                            std::string("BM_NoteSignalling_") + kind + "/iterations:2000/manual_time",
                            "BM_NoteSignalling_Bare/iterations:2000/manual_time", counter, false,
                            std::string(counter) == "median_ms" ? goal : 0.0);
    for (const char* kind : {"Sqlite", "Postgres", "TwoInstancesHaproxy"})
      for (const char* threads : {"1", "8", "64"})
        r.PrintCounterRatio(std::string("GET /access per second, ") + kind + ", threads:" + threads,
                            std::string("BM_AccessGet_") + kind + "/min_time:2.000/real_time/threads:" + threads,
                            std::string("BM_AccessGet_Bare/min_time:2.000/real_time/threads:") + threads, "items_per_second", true,
                            std::string(threads) == "8" && std::string(kind) != "TwoInstancesHaproxy" ? 0.5 : 0.0);
    const std::string crowd = "BM_CrowdNoteSignalling_TwoInstances/iterations:1/manual_time", crowdBare = "BM_CrowdNoteSignalling_Bare/iterations:1/manual_time";
    r.PrintCounterRatio("100 accounts, round trips per second", crowd, crowdBare, "round_trips_per_second", true);
    for (const char* counter : {"median_ms", "p99_ms"})
      r.PrintCounterRatio(std::string("100 accounts, ") + counter, crowd, crowdBare, counter, false);
    std::printf("ours / the goal:\n");
    r.PrintSideBySide("100 accounts, round trips per second", crowd, "round_trips_per_second", "goal_round_trips_per_second", true, 1.0);
    r.PrintSideBySide("100 accounts, p99", crowd, "p99_ms", "goal_p99_ms", false, 1.0);
  }, 3);
}
