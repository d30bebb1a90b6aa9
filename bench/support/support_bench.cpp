// How long a remote support session takes from the helper's join by the code to the open channel
// on both sides (where the helped PC starts its stream and the helper waits for its first
// picture), through the account service's rooms over HTTPS and a coturn relay on loopback, with
// the person's consent given at once: the helped PC's room calls (Support) and the helper's
// (SupportHelper) over the link's WebRTC peers, as the programs make them. Beside it, the floor of
// the same path: the same two peers, their descriptions handed over in memory, from the
// helper's peer made to both channels open. Each is timed direct (every candidate) and relayed
// (the helped PC gathers relayed candidates alone, so every pair goes through coturn). The run
// has a network namespace of its own (it needs root).
//
//   build/release/bench/support/support_bench [--rounds=3]
// (PYLONAR_SUPPORT_BENCH_LOG=1 writes the program's log lines, the WebRTC descriptions' among
// them, to standard error.)
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_env.h"
#include "cloud_service/test_support.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/link/rtc_peer.h"
#include "main/remote/support/helper_peer.h"
#include "main/remote/support/support_helper.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "testsupport/helpers.h"
#include "platform/process.h"
#include "testsupport/ports.h"

namespace Pylonar::Tests {
namespace {

namespace P = Companion::RoomProtocol;
using Companion::Support;
using Companion::SupportHelper;
using Link::RtcPeer;
using Clock = std::chrono::steady_clock;

constexpr const char* Email = "helper@example.test";
constexpr const char* Password = "correct horse battery";
constexpr const char* TurnSecret = "bench-turn-secret";
// Rooms one address may make in a day: the service's clock moves on a day before that many.
constexpr int RoomsBeforeNextDay = 15;

// The helped PC's peer: every candidate, or relayed ones alone.
class BenchPeer final : public Companion::SupportPeer {
 public:
  explicit BenchPeer(std::shared_ptr<RtcPeer> peer) : peer_(std::move(peer)) {}
  std::string Answer(const std::string& offer) override { return peer_->Answer(offer); }
  std::shared_ptr<Link::IPipe> AwaitPipe(int64_t ms) override { return peer_->AwaitPipe(ms); }
  void Dispose() override { peer_->Dispose(); }
  std::shared_ptr<RtcPeer> Rtc() override { return peer_; }

 private:
  std::shared_ptr<RtcPeer> peer_;
};

bool WaitFor(const std::function<bool()>& done, int64_t ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The service on loopback with coturn beside it, and the helper's signed-in device.
struct Rig {
  std::string error;
  TestCa ca;
  ChildProcess turn;
  std::unique_ptr<CloudService::Service> service;
  std::unique_ptr<CloudService::Server> server;
  TestDevice device;
  std::vector<std::string> relays;
  int rooms = 0;

  Rig() {
    std::string why;
    if (!FindTool("turnserver")) {
      error = "needs turnserver (coturn)";
      return;
    }
    if (!ca.Make(&why)) {
      error = why;
      return;
    }
    const auto dir = MakeTempDir("coturn");
    std::ofstream(dir / "secret") << TurnSecret << "\n";
    const uint16_t turnPort = StartOnFreeTcpPort([&](uint16_t p) {
      turn = ChildProcess({*FindTool("turnserver"), "-n", "--listening-ip=10.83.9.1", "--listening-ip=127.0.0.1", "--relay-ip=10.83.9.1", "-p", std::to_string(p),
                           "--use-auth-secret", std::string("--static-auth-secret=") + TurnSecret, "--realm=pylonar", "--no-cli",
                           "--no-tls", "--no-dtls", "--allow-loopback-peers", "--log-file=stdout", "--simple-log",
                           "--userdb=" + (dir / "turndb").string(), "--pidfile=" + (dir / "pid").string()});
      return WaitForChildPort(turn, p);
    });
    if (turnPort == 0) {
      error = "coturn did not start: " + turn.Log();
      return;
    }
    const std::string database = "sqlite:" + (MakeTempDir("db") / "cloud.db").string();
    CloudService::Config c = LoopbackConfig(ca, database, MakeTempDir("state").string());
    c.rateLimitPerMinute = 1000000;
    c.tokenLifetimeS = 365 * 24 * 3600;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"turn_urls", "turn:10.83.9.1:" + std::to_string(turnPort)}, {"turn_secret_file", (dir / "secret").string()}})
      if (!c.Set(key, value, &why)) {
        error = why;
        return;
      }
    auto store = CloudService::OpenStore(database);
    store->Migrate();
    service = std::make_unique<CloudService::Service>(c, std::move(store));
    server = std::make_unique<CloudService::Server>(*service);
    if (!server->Start(&why)) {
      error = why;
      return;
    }
    service->AddAccount(Email, Password);
    auto in = Call(server->Port(), ca.caFile.string(), "POST", "/v1/identity/signin", nlohmann::json{{"email", Email}, {"password", Password}}.dump());
    const auto j = in.Json();
    device = {j.value("uid", ""), "pc-helper", j.value("idToken", ""), j.value("refreshToken", ""), ""};
    auto put = Call(server->Port(), ca.caFile.string(), "PUT", "/v1/devices/pc-helper",
                    R"({"name":"helper","model":"linux-pc","features":[],"hasKey":false})", device.Headers());
    device.secret = put.Json().value("deviceSecret", "");
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://127.0.0.1:" + std::to_string(server->Port()) + "/v1");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca.caFile.string());
    Base::Prefs::SetString(RtcPeer::StunServer1Setting, "");
    Base::Prefs::SetString(RtcPeer::StunServer2Setting, "");
    Cloud::CallGuard::ResetForTests();
    // The relay as the helper's account is given it, for the floor's peers.
    auto relay = Call(server->Port(), ca.caFile.string(), "POST", "/v1/relay/ice", R"({"bytes":0})", device.Headers());
    relays = RtcPeer::ReadIceServers(relay.Json());
    if (relays.empty()) error = "the service gave no relay: " + relay.body;
  }
  ~Rig() {
    server.reset();
    service.reset();
    turn.Stop(3000);
  }
  // The service's clock moves on a day, outside the timing, before the rooms' daily limit.
  void RoomMade() {
    if (++rooms % RoomsBeforeNextDay == 0) service->AdvanceClock(24LL * 3600 * 1000);
  }
};

using Peers = RunPeers<Rig>;

std::shared_ptr<RtcPeer> HelpedPeer(const std::vector<std::string>& relays, bool relayed) {
  return RtcPeer::Create(relays, false, {}, relayed ? RtcPeer::Candidates::RelayOnly : RtcPeer::Candidates::All);
}

// From the helper's join to both sides' open channel, through the service.
void JoinToOpenChannel(benchmark::State& state, bool relayed) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  for (auto _ : state) {
    std::promise<void> servedPromise;
    auto served = servedPromise.get_future().share();
    auto servedOnce = std::make_shared<std::once_flag>();
    Support::Neighbours n;
    n.newPeer = [relayed](const std::optional<std::vector<std::string>>& ice) -> std::shared_ptr<Companion::SupportPeer> {
      return std::make_shared<BenchPeer>(HelpedPeer(ice.value_or(std::vector<std::string>{}), relayed));
    };
    n.readIceServers = [](const nlohmann::json& reply) { return RtcPeer::ReadIceServers(reply); };
    // Where the helped PC would start its stream.
    n.serve = [&servedPromise, servedOnce](Companion::SupportServing::Request r) -> Companion::SupportServing::Stop {
      std::call_once(*servedOnce, [&] { servedPromise.set_value(); });
      return [peer = r.peer](const std::string&) { peer->Dispose(); };
    };
    n.lastTeardown = [] {
      std::promise<void> done;
      done.set_value();
      return done.get_future().share();
    };
    n.guard = std::make_shared<Companion::SupportGuard>();
    n.guard->ReportNeighbours(true, "");
    auto host = Support::Create(std::move(n));
    host->SetAskAccept([](const std::string&, const std::string&) {
      std::promise<std::string> p;
      p.set_value(std::string(P::FullControl) + P::ScopeSeparator + P::WholeScreenScope);
      return p.get_future();
    });
    rig.RoomMade();
    // The program's request guard would hold a run's many rooms back as a flood.
    Cloud::CallGuard::ResetForTests();
    host->Make().wait();
    if (host->GetPhase() != Support::Phase::Waiting) {
      state.SkipWithError(("no room: " + host->Status()).c_str());
      return;
    }
    SupportHelper::Neighbours h;
    h.authorize = [d = rig.device](Network::HttpRequest& r) {
      for (const auto& [k, v] : d.Headers()) r.headers.emplace_back(k, v);
    };
    h.deviceId = [d = rig.device] { return d.id; };
    h.name = [] { return std::string(Email); };
    h.newPeer = Companion::RtcHelperPeers();
    auto helper = SupportHelper::Create(std::move(h));

    const auto start = Clock::now();
    helper->Join(host->Code());
    const bool open = WaitFor([&] {
      return served.wait_for(std::chrono::seconds(0)) == std::future_status::ready && helper->GetPhase() == SupportHelper::Phase::Connected;
    }, 60000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!open) {
      state.SkipWithError(("no channel: " + host->Status() + " / " + helper->StatusText()).c_str());
      helper->Dispose();
      host->End("", true, P::NormalReason);
      return;
    }
    state.SetIterationTime(seconds);
    helper->Dispose();
    WaitFor([&] { return host->GetPhase() == Support::Phase::Ended; }, 30000);
    host->End("", true, P::NormalReason);
    WaitFor([&] { return host.use_count() == 1; }, 30000);
  }
  state.SetLabel(relayed ? "relayed, through the service" : "direct, through the service");
}

// The floor: the same peers, their descriptions handed over in memory.
void DescriptionsInMemory(benchmark::State& state, bool relayed) {
  if (Peers::Missing(state)) return;
  Rig& rig = Peers::Get();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto helper = RtcPeer::Create(rig.relays, false);
    auto helped = HelpedPeer(rig.relays, relayed);
    try {
      const std::string offer = helper->Offer();
      helper->SetRemote(helped->Answer(offer));
      helper->AwaitPipe(60000);
      helped->AwaitPipe(60000);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      helper->Dispose();
      helped->Dispose();
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (relayed && !helped->IsRelayed()) state.SkipWithError("the pair did not go through the relay");
    helper->Dispose();
    helped->Dispose();
  }
  state.SetLabel(relayed ? "relayed floor" : "direct floor");
}

void Register() {
  for (const bool relayed : {false, true}) {
    const std::string path = relayed ? "Relayed" : "Direct";
    benchmark::RegisterBenchmark(("BM_JoinToOpenChannel/" + path).c_str(), [relayed](benchmark::State& s) { JoinToOpenChannel(s, relayed); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4);
    benchmark::RegisterBenchmark(("BM_Floor/" + path).c_str(), [relayed](benchmark::State& s) { DescriptionsInMemory(s, relayed); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4);
  }
}

}  // namespace
}  // namespace Pylonar::Tests

namespace {

// The run takes place in a network namespace of its own with one address on a link of its own, where
// the peers' host candidates and coturn meet (a relay on loopback is out of a host candidate's
// reach): made here, the program started again inside it, removed after.
constexpr const char* InsideVariable = "PYLONAR_SUPPORT_BENCH_INSIDE";
constexpr const char* Address = "10.83.9.1";

int RunInside(char** argv) {
  namespace Sys = Pylonar::Sys;
  const std::string ns = "pysb" + std::to_string(::getpid());
  auto run = [](const std::vector<std::string>& a) { return Sys::RunProcess(a, {.timeoutMs = 20000}).exitCode == 0; };
  if (::geteuid() != 0 || !run({"ip", "netns", "add", ns})) {
    std::fprintf(stderr, "support_bench: cannot make a network namespace (needs root and ip)\n");
    return 1;
  }
  const bool made = run({"ip", "-n", ns, "link", "set", "lo", "up"}) && run({"ip", "-n", ns, "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) &&
                    run({"ip", "-n", ns, "addr", "add", std::string(Address) + "/24", "dev", "v0"}) &&
                    run({"ip", "-n", ns, "link", "set", "v0", "up"}) && run({"ip", "-n", ns, "link", "set", "v1", "up"});
  int status = 1;
  if (!made) std::fprintf(stderr, "support_bench: the namespace's link could not be made\n");
  if (made) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv(InsideVariable, "1", 1);
      std::vector<char*> args{const_cast<char*>("ip"), const_cast<char*>("netns"), const_cast<char*>("exec"), const_cast<char*>(ns.c_str())};
      for (char** a = argv; *a; ++a) args.push_back(*a);
      args.push_back(nullptr);
      ::execvp("ip", args.data());
      ::_exit(127);
    }
    int raw = 0;
    if (child > 0 && ::waitpid(child, &raw, 0) == child && WIFEXITED(raw)) status = WEXITSTATUS(raw);
  }
  run({"ip", "netns", "del", ns});
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv(InsideVariable)) return RunInside(argv);
  if (std::getenv("PYLONAR_SUPPORT_BENCH_LOG"))
    Pylonar::Base::Platform::SetLog([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
  Pylonar::Tests::Register();
  return Pylonar::Tests::RunBenchmarks(argc, argv, [] { Pylonar::Tests::Peers::End(); });
}
