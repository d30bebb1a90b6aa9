// The account service while a stranger floods its sign-in, each figure beside the same call on
// the quiet service as its reference:
//  - a known device's `GET /devices`, `/healthz` and a note's `PUT`, one call after the other
//    on a kept-alive connection, quiet and beside 40 or 80 threads that post sign-ins with wrong
//    passwords as fast as they are answered (each to a new address, so that every one is
//    checked or waits for a check, as a stranger with many addresses would have them), on
//    kept-alive connections or a new connection per try, on SQLite and PostgreSQL; the ratios
//    flooded / quiet of the median and the p99 at the end, with the load (threads, connections)
//    and the database statements per refused sign-in, against the goal of 2;
//  - the peak resident memory of a `pylonar-cloud serve` with its default password settings
//    (moderate cost, the default password_memory_mb) through 12 and 50 parallel sign-ins,
//    against 1 GiB.
// The service runs with its defaults but the rate limit, which a stranger with many addresses
// does not meet.
//   build/release/bench/cloud/cloud_flood_bench [--rounds=3] [--benchmark_filter=...]
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "bench/bench_env.h"
#include "bench/cloud/bench_service.h"
#include "cloud_service/test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using Clock = std::chrono::steady_clock;

// The service's defaults on loopback with the test CA, but for the rate limit and the token's
// lifetime (the devices sign in once for the run).
CloudService::Config BenchConfig(const TestCa& ca, const std::string& database, const std::string& stateDir) {
  CloudService::Config c = LoopbackConfig(ca, database, stateDir);
  const CloudService::Config defaults;
  c.passwordCost = defaults.passwordCost;
  c.passwordMemoryMb = defaults.passwordMemoryMb;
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
    b.service->AddAccount("known@example.test", "correct horse battery");
    auto r = Call(b.server->Port(), ca.caFile.string(), "POST", "/v1/identity/signin",
                  nlohmann::json{{"email", "known@example.test"}, {"password", "correct horse battery"}}.dump());
    auto j = r.Json();
    b.device = {j.value("uid", ""), "pc-a", j.value("idToken", ""), j.value("refreshToken", ""), ""};
    auto reg = Call(b.server->Port(), ca.caFile.string(), "PUT", "/v1/devices/pc-a", R"({"name":"bench"})", b.device.Headers());
    b.device.secret = reg.Json().value("deviceSecret", "");
    if (b.device.secret.empty()) return error = "the known device was not registered: " + reg.body, nullptr;
    return &b;
  }
};

using Peers = RunPeers<Rig>;

// `threads` threads posting sign-ins with wrong passwords, each to a new address, as fast as
// they are answered, on a kept-alive connection each or a new connection per try, until the
// flood ends.
class SignInFlood {
 public:
  SignInFlood(uint16_t port, const std::string& caFile, int threads, bool newConnections) {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, port, caFile, t, newConnections] {
        KeptClient client(port, caFile);
        for (int n = 0; !done_; ++n) {
          const std::string body = nlohmann::json{{"email", "stranger-" + std::to_string(t) + "-" + std::to_string(n) + "@example.test"},
                                                  {"password", "a guess"}}
                                       .dump();
          int status = 0;
          if (newConnections) {
            try {
              status = Call(port, caFile, "POST", "/v1/identity/signin", body).status;
            } catch (const std::exception&) {}
          } else {
            status = client.Call("POST", "/v1/identity/signin", body, {});
          }
          ++(status == 400 ? checked_ : refused_);
        }
      });
  }
  ~SignInFlood() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }
  int64_t Checked() const { return checked_; }
  int64_t Refused() const { return refused_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int64_t> checked_{0}, refused_{0};
  std::vector<std::thread> threads_;
};

// One call of the known device, timed one after the other: median and p99 in ms.
void Calls(benchmark::State& state, const std::string& kind, const std::string& call, bool flooded) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  Backend* b = rig.Get(kind);
  if (!b) return state.SkipWithError(rig.error.c_str());
  const uint16_t port = b->server->Port();
  KeptClient client(port, rig.ca.caFile.string());
  std::unique_ptr<SignInFlood> flood;
  int64_t statementsBefore = b->service->store().Statements();
  if (flooded) {
    flood = std::make_unique<SignInFlood>(port, rig.ca.caFile.string(), static_cast<int>(state.range(0)),
                                          state.range(1) != 0);
    // The checks' queue is full (a sign-in was told to come back) before the calls are timed.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (flood->Refused() == 0 && Clock::now() < until) std::this_thread::yield();
    if (flood->Refused() == 0) return state.SkipWithError("the flood never filled the password checks' queue");
  }
  const std::string note = nlohmann::json{{"json", nlohmann::json{{"kind", "line"}, {"targetId", "pc-a"}}.dump()}}.dump();
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int status = 0;
    if (call == "devices") status = client.Call("GET", "/v1/devices", {}, b->device.Headers());
    else if (call == "healthz") status = client.Call("GET", "/healthz", {}, {});
    else status = client.Call("PUT", "/v1/notes/flood-" + std::to_string(n++ % 50), note, b->device.Headers());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status != 200) return state.SkipWithError(("the call was answered " + std::to_string(status)).c_str());
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  if (flood) {
    const int64_t refused = flood->Refused(), checked = flood->Checked();
    const int64_t statements = b->service->store().Statements() - statementsBefore;
    flood.reset();
    state.counters["flood_checked"] = static_cast<double>(checked);
    state.counters["flood_refused"] = static_cast<double>(refused);
    // Every statement the database ran meanwhile (the known device's calls and the checked
    // sign-ins' reads among them), per refused sign-in: an upper bound of the refusals' share.
    state.counters["db_statements"] = static_cast<double>(statements);
    state.counters["statements_per_refusal_at_most"] =
        refused == 0 ? 0.0 : static_cast<double>(statements) / static_cast<double>(refused);
  }
}

#define FLOOD_CASES(Kind, kind, Call, call)                                                             \
  void BM_##Call##_Quiet_##Kind(benchmark::State& state) { Calls(state, kind, call, false); }           \
  void BM_##Call##_SignInFlood_##Kind(benchmark::State& state) { Calls(state, kind, call, true); }      \
  BENCHMARK(BM_##Call##_Quiet_##Kind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300); \
  BENCHMARK(BM_##Call##_SignInFlood_##Kind)                                                             \
      ->ArgNames({"threads", "new_connections"})                                                        \
      ->Args({40, 0})                                                                                   \
      ->Args({40, 1})                                                                                   \
      ->Args({80, 0})                                                                                   \
      ->Args({80, 1})                                                                                   \
      ->UseManualTime()                                                                                 \
      ->Unit(benchmark::kMillisecond)                                                                   \
      ->Iterations(300);
FLOOD_CASES(Sqlite, "sqlite", Devices, "devices")
FLOOD_CASES(Sqlite, "sqlite", Healthz, "healthz")
FLOOD_CASES(Sqlite, "sqlite", Note, "note")
FLOOD_CASES(Postgres, "postgres", Devices, "devices")
FLOOD_CASES(Postgres, "postgres", Healthz, "healthz")
FLOOD_CASES(Postgres, "postgres", Note, "note")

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
  return Pylonar::Tests::RunBenchmarks(
      argc, argv, [] { Pylonar::Tests::Peers::End(); }, nullptr,
      [](const Pylonar::Bench::PairedReporter& r) {
        for (const char* load : {"threads:40/new_connections:0", "threads:40/new_connections:1",
                                 "threads:80/new_connections:0", "threads:80/new_connections:1"}) {
          std::printf("under a sign-in flood (%s) / quiet:\n", load);
          for (const char* kind : {"Sqlite", "Postgres"})
            for (const char* call : {"Devices", "Healthz", "Note"})
              for (const char* counter : {"median_ms", "p99_ms"})
                r.PrintCounterRatio(
                    std::string(call) + ", " + kind + ", " + counter,
                    std::string("BM_") + call + "_SignInFlood_" + kind + "/" + load + "/iterations:300/manual_time",
                    std::string("BM_") + call + "_Quiet_" + kind + "/iterations:300/manual_time", counter, false, 2.0);
        }
        std::printf("ours / the goal:\n");
        for (const char* n : {"12", "50"})
          r.PrintSideBySide(std::string("peak memory, ") + n + " parallel sign-ins",
                            std::string("BM_PeakMemoryParallelSignIns/") + n + "/iterations:1", "peak_mib", "goal_mib",
                            false, 1.0);
      },
      3);
}
