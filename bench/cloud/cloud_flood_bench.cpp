// The account service while a stranger floods its sign-in, each figure beside the same calls on
// the quiet service as its reference, both timed over the same window:
//  - a known device's `GET /devices`, `/healthz` and a note's `PUT`, one call after the other
//    on a kept-alive connection, quiet and beside 40 or 80 threads that post sign-ins with wrong
//    passwords as fast as they are answered (each of a new e-mail address, so that every one is
//    checked or waits for a check, as a stranger with many addresses would have them), on
//    kept-alive connections or a new connection per try, on SQLite and PostgreSQL; the flood
//    runs in a process of its own, as a stranger's comes from a machine of its own;
//  - 100 accounts x 2 devices exchanging notes through two instances on PostgreSQL (a note to
//    the other device, heard on its hub, answered by a note heard on the first device's hub),
//    quiet and beside the same floods, spread over both instances;
//  the ratios flooded / quiet of the median and the p99 at the end, with the machine's load
//  (threads, connections), against the goal of 2, and the database statements per refused
//  sign-in while the flood alone runs;
//  - the peak resident memory of a `pylonar-cloud serve` with its default password settings
//    (moderate cost, the default password_memory_mb) through 12 and 50 parallel sign-ins,
//    against 1 GiB.
// The service runs with its defaults but the rate limit, which a stranger with many addresses
// does not meet.
// Each instance takes the default password_memory_mb unless --password_memory_mb=<MiB> says
// otherwise: the crowd's two instances, on one machine, then run twice one instance's checks at
// once, where 384 gives each half of the default.
//   build/release/bench/cloud/cloud_flood_bench [--rounds=3] [--password_memory_mb=<MiB>] [--benchmark_filter=...]
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/bench_env.h"
#include "bench/cloud/bench_service.h"
#include "bench/load.h"
#include "cloud_service/test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using Clock = std::chrono::steady_clock;

// Each case: a second of its load alone, then the calls timed one after the other for the
// window.
constexpr auto WarmUp = std::chrono::seconds(1), Window = std::chrono::seconds(4);
constexpr int CrowdAccounts = 100;
constexpr const char* Password = "correct horse battery";

// Each instance's password_memory_mb when --password_memory_mb=<MiB> is given; else the default.
int64_t instancePasswordMemoryMb = 0;

// The service's defaults on loopback with the test CA, but for the rate limit and the token's
// lifetime (the devices sign in once for the run).
CloudService::Config BenchConfig(const TestCa& ca, const std::string& database, const std::string& stateDir) {
  CloudService::Config c = LoopbackConfig(ca, database, stateDir);
  const CloudService::Config defaults;
  c.passwordCost = defaults.passwordCost;
  c.passwordMemoryMb = instancePasswordMemoryMb > 0 ? instancePasswordMemoryMb : defaults.passwordMemoryMb;
  c.threads = defaults.threads;
  c.rateLimitPerMinute = 1000000;
  c.tokenLifetimeS = 7 * 24 * 3600;
  return c;
}

struct Backend {
  std::unique_ptr<CloudService::Service> service;
  std::unique_ptr<CloudService::Server> server;
  TestDevice device;
};

struct Rig {
  std::string error;
  TestCa ca;
  PgCluster pg;
  std::map<std::string, Backend> backends;

  Rig() {
    std::string why;
    if (!ca.Make(&why)) error = why;
  }

  Backend* Get(const std::string& kind) {
    if (auto it = backends.find(kind); it != backends.end()) return &it->second;
    Backend& b = backends[kind];
    const auto config = [&](const std::string& database, const std::string& stateDir) { return BenchConfig(ca, database, stateDir); };
    if (!CloudBench::StartService(kind, pg, config, b.service, b.server, error)) {
      backends.erase(kind);
      return nullptr;
    }
    b.service->AddAccount("known@example.test", Password);
    b.device = Device(b.server->Port(), "known@example.test", "pc-a");
    if (b.device.secret.empty()) return error = "the known device was not registered", nullptr;
    return &b;
  }

  // A device of the account of `email`, signed in and registered through the server on `port`.
  // A sign-in told to come back (every password check taken) comes back.
  TestDevice Device(uint16_t port, const std::string& email, const std::string& id) {
    HttpResult r;
    for (int tries = 0; tries < 600; ++tries) {
      r = Call(port, ca.caFile.string(), "POST", "/v1/identity/signin",
               nlohmann::json{{"email", email}, {"password", Password}}.dump());
      if (r.status != 503 && r.status != 429) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto j = r.Json();
    TestDevice d{j.value("uid", ""), id, j.value("idToken", ""), j.value("refreshToken", ""), ""};
    auto reg = Call(port, ca.caFile.string(), "PUT", "/v1/devices/" + id, R"({"name":"bench"})", d.Headers());
    d.secret = reg.Json().value("deviceSecret", "");
    return d;
  }

  // A second instance on the PostgreSQL back end's database and state folder.
  std::unique_ptr<CloudService::Service> secondService;
  std::unique_ptr<CloudService::Server> secondServer;
  CloudService::Server* Second() {
    if (secondServer) return secondServer.get();
    Backend* first = Get("postgres");
    if (!first) return nullptr;
    const auto config = [&](const std::string& database, const std::string& stateDir) {
      return BenchConfig(ca, database, stateDir);
    };
    return CloudBench::StartSecond(*first->service, pg.Url(), config, secondService, secondServer, error);
  }

  // The crowd, made once: account i's pc-a through the first instance and its pc-b, let in by
  // pc-a, through the second (empty when that failed).
  std::vector<std::pair<TestDevice, TestDevice>> crowd;
  const std::vector<std::pair<TestDevice, TestDevice>>& Crowd() {
    if (!crowd.empty()) return crowd;
    Backend* b = Get("postgres");
    CloudService::Server* second = b ? Second() : nullptr;
    if (!second) return crowd;
    std::vector<std::pair<TestDevice, TestDevice>> made(CrowdAccounts);
    std::atomic<int> next{0};
    std::vector<std::thread> makers;
    // A few at a time: each sign-in is a password check at the moderate cost.
    for (int t = 0; t < 8; ++t)
      makers.emplace_back([&] {
        for (int i; (i = next++) < CrowdAccounts;) {
          const std::string email = "crowd-" + std::to_string(i) + "@example.test";
          // Its password is hashed in a check's place: one taken by a sign-in waits for it.
          for (int tries = 0;; ++tries) {
            try {
              b->service->AddAccount(email, Password);
              break;
            } catch (const CloudService::ServiceBusy&) {
              if (tries == 600) throw;
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
          }
          TestDevice a = Device(b->server->Port(), email, "pc-a"), d = Device(second->Port(), email, "pc-b");
          Call(b->server->Port(), ca.caFile.string(), "POST", "/v1/devices/pc-b/approve", R"({"allow":true})",
               a.Headers());
          made[static_cast<size_t>(i)] = {a, d};
        }
      });
    for (auto& t : makers) t.join();
    for (const auto& [a, d] : made)
      if (a.secret.empty() || d.secret.empty()) return error = "a device of the crowd was not registered", crowd;
    crowd = std::move(made);
    return crowd;
  }
};

using Peers = RunPeers<Rig>;

// The stranger's machine is not the service's: on a machine of 8 cores or more, the flood's
// process runs on the last quarter of them and the service with its callers on the rest.
void FloodCores(bool flood) {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 8) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  const long split = n - n / 4;
  for (long c = flood ? split : 0; c < (flood ? n : split); ++c) CPU_SET(static_cast<int>(c), &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// `threads` threads posting sign-ins with wrong passwords, each of a new e-mail address, as
// fast as they are answered, on a kept-alive connection each or a new connection per try, until
// the process ends; thread t to the t-th of `ports` (round). Every 20 ms the counts so far go
// out on a line, "<checked> <refused>".
int FloodProcess(int threads, bool newConnections, const std::string& caFile, const std::vector<uint16_t>& ports) {
  FloodCores(true);
  std::atomic<int64_t> checked{0}, refused{0};
  for (int t = 0; t < threads; ++t)
    std::thread([&, port = ports[static_cast<size_t>(t) % ports.size()], t] {
      KeptClient client(port, caFile);
      asio::ssl::context ctx(asio::ssl::context::tls_client);
      ctx.load_verify_file(caFile);
      ctx.set_verify_mode(asio::ssl::verify_peer);
      for (int n = 0;; ++n) {
        const std::string body = nlohmann::json{
            {"email", "stranger-" + std::to_string(t) + "-" + std::to_string(n) + "@example.test"},
            {"password", "a guess"}}.dump();
        int status = 0;
        if (!newConnections) {
          status = client.Call("POST", "/v1/identity/signin", body, {});
        } else {
          try {
            status = CallWith(ctx, port, "POST", "/v1/identity/signin", body).status;
          } catch (const std::exception&) {}
        }
        ++(status == 400 ? checked : refused);
      }
    }).detach();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::printf("%lld %lld\n", static_cast<long long>(checked.load()), static_cast<long long>(refused.load()));
    std::fflush(stdout);
  }
}

// The flood, from a process of its own, as a stranger's would come from a machine of its own:
// what it costs its own side (its TLS handshakes, its threads) is not the service's. Its counts
// as its last line said them.
class SignInFlood {
 public:
  SignInFlood(const std::vector<uint16_t>& ports, const std::string& caFile, int threads, bool newConnections) {
    std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--flood",
                                     std::to_string(threads), newConnections ? "1" : "0", caFile};
    for (uint16_t port : ports) argv.push_back(std::to_string(port));
    std::string why;
    child_ = Sys::StartProcess(argv, {}, why);
    if (!child_) {
      std::fprintf(stderr, "the flood did not start: %s\n", why.c_str());
      return;
    }
    reader_ = std::thread([this] {
      std::string line;
      char buf[4096];
      // The pipe does not block: a read waits for its bytes here.
      for (ssize_t n;;) {
        pollfd p{child_->out, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        if ((n = ::read(child_->out, buf, sizeof buf)) == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] != '\n') {
            line += buf[i];
            continue;
          }
          long long c = 0, r = 0;
          if (std::sscanf(line.c_str(), "%lld %lld", &c, &r) == 2) checked_ = c, refused_ = r;
          line.clear();
        }
      }
    });
  }
  ~SignInFlood() {
    if (!child_) return;
    ::kill(child_->pid, SIGKILL);
    reader_.join();
    ::close(child_->out);
    child_->out = -1;
    Sys::WaitProcess(*child_);
  }
  int64_t Checked() const { return checked_; }
  int64_t Refused() const { return refused_; }

 private:
  std::optional<Sys::StartedProcess> child_;
  std::thread reader_;
  std::atomic<int64_t> checked_{0}, refused_{0};
};

// The median and p99 of `ms`, with the load as the window began.
void Latencies(benchmark::State& state, std::vector<double>& ms, double load) {
  std::sort(ms.begin(), ms.end());
  state.counters["calls"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["load1"] = load;
}

// The flood of the case (`state`'s threads and new_connections) on `ports`, once it is under
// way, or none for a quiet case; then a second of the flood alone, whose database statements
// per refused sign-in are counted (the checked sign-ins' reads among them: at most what a
// refusal costs; none counted without `stores`). Null with the case skipped when no sign-in of
// the flood was answered.
std::unique_ptr<SignInFlood> StartLoad(benchmark::State& state, bool flooded, const std::vector<uint16_t>& ports,
                                       const std::vector<CloudService::Store*>& stores) {
  const auto statements = [&] {
    int64_t n = 0;
    for (auto* store : stores) n += store->Statements();
    return n;
  };
  if (!flooded) {
    std::this_thread::sleep_for(WarmUp);
    return nullptr;
  }
  auto flood = std::make_unique<SignInFlood>(ports, Peers::Get().ca.caFile.string(), static_cast<int>(state.range(0)),
                                             state.range(1) != 0);
  // Under way once a sign-in was told to come back or one was checked (every check's place was
  // taken meanwhile): spread over two instances, 40 threads may fit their queues.
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (flood->Refused() == 0 && flood->Checked() == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (flood->Refused() == 0 && flood->Checked() == 0) {
    state.SkipWithError("no sign-in of the flood was answered");
    return nullptr;
  }
  const int64_t before = statements(), refused = flood->Refused(), checked = flood->Checked();
  std::this_thread::sleep_for(WarmUp);
  if (stores.empty()) return flood;
  const int64_t alone = statements() - before, refusedAlone = flood->Refused() - refused,
                checkedAlone = flood->Checked() - checked;
  state.counters["flood_alone_refused"] = static_cast<double>(refusedAlone);
  state.counters["flood_alone_checked"] = static_cast<double>(checkedAlone);
  state.counters["flood_alone_statements"] = static_cast<double>(alone);
  state.counters["statements_per_refusal_at_most"] =
      refusedAlone == 0 ? 0.0 : static_cast<double>(alone) / static_cast<double>(refusedAlone);
  // A checked sign-in reads its account once: what is left over is the refusals' (and the
  // service's own sweeps').
  state.counters["statements_per_refusal_beyond_checks"] =
      refusedAlone == 0
          ? 0.0
          : static_cast<double>(std::max<int64_t>(0, alone - checkedAlone)) / static_cast<double>(refusedAlone);
  return flood;
}
void EndLoad(benchmark::State& state, std::unique_ptr<SignInFlood> flood, int64_t refusedBefore) {
  if (!flood) return;
  state.counters["flood_checked"] = static_cast<double>(flood->Checked());
  state.counters["flood_refused_in_window"] = static_cast<double>(flood->Refused() - refusedBefore);
  flood.reset();
}

// One call of the known device, timed one after the other over the window: median and p99 in
// ms.
void Calls(benchmark::State& state, const std::string& kind, const std::string& call, bool flooded) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  Backend* b = rig.Get(kind);
  if (!b) return state.SkipWithError(rig.error.c_str());
  const uint16_t port = b->server->Port();
  KeptClient client(port, rig.ca.caFile.string());
  const std::string note =
      nlohmann::json{{"json", nlohmann::json{{"kind", "line"}, {"targetId", "pc-a"}}.dump()}}.dump();
  int n = 0;
  auto once = [&] {
    if (call == "devices") return client.Call("GET", "/v1/devices", {}, b->device.Headers());
    if (call == "healthz") return client.Call("GET", "/healthz", {}, {});
    return client.Call("PUT", "/v1/notes/flood-" + std::to_string(n++ % 50), note, b->device.Headers());
  };
  if (once() != 200) return state.SkipWithError("the call was refused before any load");
  for (auto _ : state) {
    std::unique_ptr<SignInFlood> flood = StartLoad(state, flooded, {port}, {&b->service->store()});
    if (flooded && !flood) return;
    const int64_t refused = flood ? flood->Refused() : 0;
    const double load = Bench::LoadNow();
    std::vector<double> ms;
    const auto until = Clock::now() + Window;
    int status = 200;
    while (Clock::now() < until && status == 200) {
      const auto t0 = Clock::now();
      status = once();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    EndLoad(state, std::move(flood), refused);
    if (status != 200) return state.SkipWithError(("the call was answered " + std::to_string(status)).c_str());
    state.SetIterationTime(std::chrono::duration<double>(Window).count());
    Latencies(state, ms, load);
  }
}

#define FLOOD_LOADS(b)                        \
  b->ArgNames({"threads", "new_connections"}) \
      ->Args({40, 0})                         \
      ->Args({40, 1})                         \
      ->Args({80, 0})                         \
      ->Args({80, 1})                         \
      ->UseManualTime()                       \
      ->Unit(benchmark::kMillisecond)         \
      ->Iterations(1)
#define FLOOD_CASES(Kind, kind, Call, call)                                                           \
  void BM_##Call##_Quiet_##Kind(benchmark::State& state) { Calls(state, kind, call, false); }         \
  void BM_##Call##_SignInFlood_##Kind(benchmark::State& state) { Calls(state, kind, call, true); }    \
  BENCHMARK(BM_##Call##_Quiet_##Kind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1); \
  FLOOD_LOADS(BENCHMARK(BM_##Call##_SignInFlood_##Kind));
FLOOD_CASES(Sqlite, "sqlite", Devices, "devices")
FLOOD_CASES(Sqlite, "sqlite", Healthz, "healthz")
FLOOD_CASES(Sqlite, "sqlite", Note, "note")
FLOOD_CASES(Postgres, "postgres", Devices, "devices")
FLOOD_CASES(Postgres, "postgres", Healthz, "healthz")
FLOOD_CASES(Postgres, "postgres", Note, "note")

// Every pair of the crowd exchanging notes at once, pc-a through the first instance and pc-b
// through the second, each device on a kept-alive connection and its hub connection: pc-a's
// note to pc-b, heard on pc-b's hub, is answered by pc-b's note, heard on pc-a's hub; each
// round trip timed from the note's request to the answer's message, those that start in the
// window counted.
void CrowdNotes(benchmark::State& state, bool flooded) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const auto& pairs = rig.Crowd();
  if (pairs.empty()) return state.SkipWithError(rig.error.c_str());
  const uint16_t portA = rig.backends["postgres"].server->Port(), portB = rig.Second()->Port();
  const std::string caFile = rig.ca.caFile.string();
  for (auto _ : state) {
    std::vector<std::unique_ptr<HubClient>> hubsA, hubsB;
    std::vector<std::unique_ptr<KeptClient>> clientsA, clientsB;
    std::string why;
    for (const auto& [a, b] : pairs) {
      hubsA.push_back(std::make_unique<HubClient>(portA, caFile, a, &why));
      hubsB.push_back(std::make_unique<HubClient>(portB, caFile, b, &why));
      if (!why.empty() || !hubsA.back()->Next("welcome") || !hubsB.back()->Next("welcome"))
        return state.SkipWithError(("hub: " + why).c_str());
      clientsA.push_back(std::make_unique<KeptClient>(portA, caFile));
      clientsB.push_back(std::make_unique<KeptClient>(portB, caFile));
    }
    auto body = [](const std::string& to, int n) {
      return nlohmann::json{{"json", nlohmann::json{{"kind", "line"}, {"targetId", to}, {"n", n}}.dump()}}.dump();
    };
    // The offers stop first, then the answers (an offer in flight is answered).
    std::atomic<bool> measuring{false}, stop{false}, done{false}, failed{false};
    std::mutex mu;
    std::vector<double> ms;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const TestDevice &a = pairs[i].first, &b = pairs[i].second;
      threads.emplace_back([&, i] {
        for (int n = 0; !done; ++n) {
          if (!hubsB[i]->Next("msg", 1000)) continue;
          clientsB[i]->Call("PUT", "/v1/notes/crowd-answer-" + std::to_string(n % 50), body(a.id, n), b.Headers());
        }
      });
      threads.emplace_back([&, i] {
        std::vector<double> mine;
        for (int n = 0; !stop; ++n) {
          const bool counted = measuring;
          const auto start = Clock::now();
          if (clientsA[i]->Call("PUT", "/v1/notes/crowd-offer-" + std::to_string(n % 50), body(b.id, n), a.Headers()) !=
                  200 ||
              !hubsA[i]->Next("msg")) {
            failed = true;
            break;
          }
          if (counted && measuring)
            mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::lock_guard lock(mu);
        ms.insert(ms.end(), mine.begin(), mine.end());
      });
    }
    // The crowd's notes run meanwhile: the flood's statements are counted by the calls' cases.
    std::unique_ptr<SignInFlood> flood = StartLoad(state, flooded, {portA, portB}, {});
    const int64_t refused = flood ? flood->Refused() : 0;
    const double load = Bench::LoadNow();
    if (!flooded || flood) {
      measuring = true;
      std::this_thread::sleep_for(Window);
      measuring = false;
    }
    stop = true;
    for (size_t t = 1; t < threads.size(); t += 2) threads[t].join();
    done = true;
    for (size_t t = 0; t < threads.size(); t += 2) threads[t].join();
    EndLoad(state, std::move(flood), refused);
    if (state.error_occurred()) return;
    if (failed) return state.SkipWithError("a note or its answer did not come");
    if (ms.empty()) return state.SkipWithError("no round trip in the window");
    state.SetIterationTime(std::chrono::duration<double>(Window).count());
    state.counters["round_trips_per_second"] =
        static_cast<double>(ms.size()) / std::chrono::duration<double>(Window).count();
    Latencies(state, ms, load);
  }
}
void BM_CrowdNotes_Quiet_Postgres(benchmark::State& state) { CrowdNotes(state, false); }
void BM_CrowdNotes_SignInFlood_Postgres(benchmark::State& state) { CrowdNotes(state, true); }
BENCHMARK(BM_CrowdNotes_Quiet_Postgres)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
FLOOD_LOADS(BENCHMARK(BM_CrowdNotes_SignInFlood_Postgres));

int64_t PeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// A `pylonar-cloud serve` with the default password settings; `parallel` sign-ins at once,
// three times over, each checked at the moderate cost: its peak resident memory.
void BM_PeakMemoryParallelSignIns(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  const int parallel = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::string database = "sqlite:" + (MakeTempDir("memory") / "cloud.db").string(), stateDir = MakeTempDir("memory-state").string();
    CloudService::OpenStore(database)->Migrate();
    std::string why;
    auto child = Sys::StartProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--listen=127.0.0.1", "--port=0", "--cert=" + rig.ca.certFile.string(),
                                    "--key=" + rig.ca.keyFile.string(), "--database=" + database, "--state_dir=" + stateDir,
                                    "--rate_limit_per_minute=1000000", "--log_level=error", "serve"},
                                   {}, why);
    if (!child) return state.SkipWithError(why.c_str());
    const uint16_t port = ReadServePort(child->out);
    if (port == 0) {
      ::kill(child->pid, SIGKILL);
      Sys::WaitProcess(*child);
      return state.SkipWithError("the service did not start");
    }
    std::atomic<int> signedIn{0};
    for (int round = 0; round < 3; ++round) {
      std::vector<std::thread> threads;
      for (int i = 0; i < parallel; ++i)
        threads.emplace_back([&, round, i] {
          KeptClient client(port, rig.ca.caFile.string());
          // Each to an address of its own (all from one source, one e-mail address would
          // have its checks spaced): an address without an account costs the same check.
          // Told to come back when every check and its queue is taken: it comes back.
          for (int tries = 0; tries < 200; ++tries) {
            const std::string email = "memory-" + std::to_string(round) + "-" + std::to_string(i) + "-" + std::to_string(tries) + "@example.test";
            const int status = client.Call("POST", "/v1/identity/signin", nlohmann::json{{"email", email}, {"password", "a guess"}}.dump(), {});
            if (status == 400) {
              ++signedIn;
              return;
            }
            if (status != 503) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
        });
      for (auto& t : threads) t.join();
    }
    const int64_t peak = PeakRssKb(child->pid);
    ::kill(child->pid, SIGTERM);
    Sys::WaitProcess(*child);
    if (signedIn != 3 * parallel) return state.SkipWithError("not every sign-in was checked");
    state.counters["peak_mib"] = static_cast<double>(peak) / 1024;
    state.counters["goal_mib"] = 1024;
  }
}
BENCHMARK(BM_PeakMemoryParallelSignIns)->Arg(12)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Pylonar::Tests

int main(int argc, char** argv) {
  // The flood's own process: --flood <threads> <new connections 0|1> <CA file> <port>...
  if (argc >= 6 && std::string(argv[1]) == "--flood") {
    std::vector<uint16_t> ports;
    for (int i = 5; i < argc; ++i) ports.push_back(static_cast<uint16_t>(std::atoi(argv[i])));
    return Pylonar::Tests::FloodProcess(std::atoi(argv[2]), std::string(argv[3]) == "1", argv[4], ports);
  }
  // The instances' password memory, for two instances that share one machine's (both in this
  // process): --password_memory_mb=<MiB>, taken out before the benchmark library reads the rest.
  for (int i = 1; i < argc; ++i)
    if (std::string_view arg = argv[i]; arg.rfind("--password_memory_mb=", 0) == 0) {
      Pylonar::Tests::instancePasswordMemoryMb = std::atoll(argv[i] + arg.find('=') + 1);
      std::copy(argv + i + 1, argv + argc + 1, argv + i);
      --argc;
      break;
    }
  Pylonar::Tests::FloodCores(false);
  return Pylonar::Tests::RunBenchmarks(
      argc, argv, [] { Pylonar::Tests::Peers::End(); }, nullptr,
      [](const Pylonar::Bench::PairedReporter& r) {
        for (const char* load : {"threads:40/new_connections:0", "threads:40/new_connections:1",
                                 "threads:80/new_connections:0", "threads:80/new_connections:1"}) {
          std::printf("under a sign-in flood (%s) / quiet:\n", load);
          for (const char* kind : {"Sqlite", "Postgres"})
            for (const char* call : {"Devices", "Healthz", "Note", "CrowdNotes"}) {
              if (std::string(call) == "CrowdNotes" && std::string(kind) == "Sqlite") continue;
              for (const char* counter : {"median_ms", "p99_ms"})
                r.PrintCounterRatio(
                    std::string(call == std::string("CrowdNotes") ? "100 accounts' notes, two instances" : call) +
                        ", " + kind + ", " + counter,
                    std::string("BM_") + call + "_SignInFlood_" + kind + "/" + load + "/iterations:1/manual_time",
                    std::string("BM_") + call + "_Quiet_" + kind + "/iterations:1/manual_time", counter, false, 2.0);
            }
        }
        std::printf(
            "database statements per refused sign-in while the flood alone ran (beyond one read per checked "
            "sign-in):\n");
        for (const char* load : {"threads:40/new_connections:0", "threads:40/new_connections:1",
                                 "threads:80/new_connections:0", "threads:80/new_connections:1"})
          for (const char* kind : {"Sqlite", "Postgres"})
            if (const auto* f =
                    r.Find(std::string("BM_Devices_SignInFlood_") + kind + "/" + load + "/iterations:1/manual_time"))
              std::printf("  %-30s %-9s %.4f (%.0f refused, %.0f checked)\n", load, kind,
                          f->counters.at("statements_per_refusal_beyond_checks"), f->counters.at("flood_alone_refused"),
                          f->counters.at("flood_alone_checked"));
        std::printf("ours / the goal:\n");
        for (const char* n : {"12", "50"})
          r.PrintSideBySide(std::string("peak memory, ") + n + " parallel sign-ins",
                            std::string("BM_PeakMemoryParallelSignIns/") + n + "/iterations:1", "peak_mib", "goal_mib",
                            false, 1.0);
      },
      3);
}
