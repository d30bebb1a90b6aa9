/*
 * Finds out whether saved hosts answer by opening TCP connections, and shares the latest results
 * within the process. Start runs a loop of SweepOnce and WaitWake: a sweep runs Check on several
 * threads, lets ThroughHome turn failures into successes by way of linked PCs, swaps in the new
 * map and raises the signal. Cached and Current read that map without testing a host; Nudge, or a
 * stale map met by Cached, wakes the loop early. CheckAwake and LocalRdp do their tests on the
 * caller's thread. The shared data sits in one State, and none of its mutexes is held during a
 * connection or a request to a linked PC.
 */
#include "main/network/reachability.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "main/base/platform_hooks.h"
#include "main/network/this_pc.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/net_socket/net_socket.h"
#include "platform/text.h"

namespace Pylonar::Network {
namespace {

// One linked PC's last answer. Its map is keyed by "address:port", unlike the published map, which
// is keyed by host id.
struct PeerAnswer {
  Reachability::Map answer;
  int64_t time = 0;
};

struct State {
  std::mutex mapLock;
  // A published map is not modified again; a sweep replaces the pointer. A reader can therefore
  // copy the pointer under the lock and search after releasing it.
  std::shared_ptr<const Reachability::Map> map = std::make_shared<Reachability::Map>();

  // The wake semaphore.
  std::mutex wakeLock;
  std::condition_variable wakeCv;
  // Releases not yet used up by a wait. Counting them keeps a wake that arrives during a sweep
  // from being lost.
  int64_t wakeCount = 0;

  boost::signals2::signal<void(const Reachability::Map&)> changed;

  std::mutex peerLock;
  std::map<std::string, PeerAnswer> peerAnswers;

  std::atomic<int64_t> fastUntil{0};
  std::atomic<int64_t> lastSweep{0};
  // 1 from the first read that finds the map stale until a sweep completes, so that many such
  // reads release one wake.
  std::atomic<int32_t> sweeping{0};

  std::mutex rdpLock;
  std::pair<int32_t, bool> localRdp{0, false};
  std::string localRdpConfig;  // the configuration localRdp is of
  int64_t localRdpTime = 0;
  bool localRdpSet = false;

  std::once_flag started;
};

State& S() {
  static State* s = new State();  // the loop runs for the life of the process
  return *s;
}

void ReleaseWake() {
  std::lock_guard lock(S().wakeLock);
  ++S().wakeCount;
  S().wakeCv.notify_all();
}

// Waits for a release of the wake semaphore or for `ms` of the program clock.
void WaitWake(int64_t ms) {
  // Shared with the timer callback, which may still be running when this function has returned.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto timer = Sys::GetClock().Schedule(ms, 0, [fired] {
    fired->store(true);
    // Taking the lock before notifying closes the gap between the waiter's test of `fired` and its
    // sleep, in which the notification would be missed.
    std::lock_guard lock(S().wakeLock);
    S().wakeCv.notify_all();
  });
  std::unique_lock lock(S().wakeLock);
  S().wakeCv.wait(lock, [&] { return S().wakeCount > 0 || fired->load(); });
  // One wait uses up one release, so two releases during a sweep lead to two more rounds without a
  // pause.
  if (S().wakeCount > 0) --S().wakeCount;
  // Unlocked before the timer is dropped, so that a callback running at this moment can take the
  // lock and finish.
  lock.unlock();
  timer.reset();
}

// A substituted probe that throws counts as "not reachable", the same result that Probe gives for
// its own failures.
bool RunProbe(const Reachability::Neighbours& n, const std::string& address, int32_t port) {
  if (!n.probe) return Reachability::Probe(address, port);
  try {
    return n.probe(address, port);
  } catch (...) {
    return false;
  }
}

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

std::vector<Hosts::Host> SavedHosts() {
  auto* vault = Base::Platform::Vault();
  return vault ? vault->Hosts() : std::vector<Hosts::Host>{};
}

std::string NetworkPart(const std::string& target) { return target.substr(0, target.rfind(':')); }

}  // namespace

boost::signals2::signal<void(const Reachability::Map&)>& Reachability::Changed() { return S().changed; }

Reachability::Map Reachability::Current() {
  std::lock_guard lock(S().mapLock);
  return *S().map;
}

// None means "not known": the map is too old, or the host has no entry because the sweep could not
// or did not test it. An age of exactly 300000 ms still counts as fresh.
std::optional<bool> Reachability::Cached(const Hosts::Host& host) {
  if (Sys::TickMs() - S().lastSweep.load() > StaleMs) {
    int32_t expected = 0;
    if (S().sweeping.compare_exchange_strong(expected, 1)) ReleaseWake();
    return std::nullopt;
  }
  std::shared_ptr<const Map> map;
  {
    std::lock_guard lock(S().mapLock);
    map = S().map;
  }
  auto it = map->find(host.Id);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

void Reachability::Nudge() {
  // Set before the release; otherwise the woken loop could still see the old value and choose
  // another 30 s wait.
  S().fastUntil = Sys::TickMs() + FastSpanMs;
  ReleaseWake();
}

bool Reachability::IsLanAddress(const std::string& text) {
  auto v4 = Sys::ParseIpv4(text);
  if (!v4) return false;
  auto b = v4->Bytes();
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
}

std::optional<std::string> Reachability::ProbeTarget(const Hosts::Host& host) {
  if (!host.JumpHostId.empty() || (host.Protocol == Hosts::Protocol::RDP && !Trim(host.Gateway).empty()) ||
      host.Protocol == Hosts::Protocol::VNC)
    return std::nullopt;
  if (IsLanAddress(host.Address))
    return host.Address + ":" + std::to_string(host.Port > 0 ? host.Port : Hosts::Host::DefaultPort(host.Protocol));
  if (!host.AltAddress.empty() && IsLanAddress(host.AltAddress))
    return host.AltAddress + ":" + std::to_string(host.ConnectPort());
  return std::nullopt;
}

bool Reachability::Probe(const std::string& address, int32_t port) {
  // The range is checked before the cast to 16 bits, which would turn 65558 into port 22.
  if (port <= 0 || port > 65535 || address.empty()) return false;
  try {
    Sys::ConnectOptions options;
    options.timeoutMs = ProbeTimeoutMs;
    Sys::Socket s = Sys::ConnectTcpHost(address, static_cast<uint16_t>(port), options);
    return s.Valid();  // nothing is sent; the socket closes here
  } catch (...) {
    return false;
  }
}

std::optional<bool> Reachability::Check(const Hosts::Host& host, const Neighbours& neighbours) {
  if (host.Protocol == Hosts::Protocol::VNC) return std::nullopt;
  std::string address;
  int32_t port = 0;
  if (host.Protocol == Hosts::Protocol::SSH) {
    if (!host.JumpHostId.empty()) return std::nullopt;
    address = host.Address;
    port = host.Port;
  } else if (!Trim(host.Gateway).empty()) {
    // With a gateway, the gateway's own port is tested, so true says that the gateway answers and
    // nothing about the PC behind it.
    address = Trim(host.Gateway);
    port = host.GatewayPort;
  } else {
    address = host.Address;
    port = host.Port;
  }
  if (address.empty()) return std::nullopt;
  // The alternative address goes first, and its success saves the second probe. A failure here
  // decides nothing; the main address does.
  if (!host.AltAddress.empty() && RunProbe(neighbours, host.AltAddress, host.ConnectPort())) return true;
  return RunProbe(neighbours, address, port);
}

std::optional<bool> Reachability::CheckAwake(const Hosts::Host& host, const Neighbours& neighbours) {
  auto r = Check(host, neighbours);
  if (r == true) return true;
  auto target = ProbeTarget(host);
  const auto& link = neighbours.link;
  // Without a target or a link the direct result stands, be it false or none.
  if (!target || !link) return r;
  auto peer = link->PeerOnNetwork(NetworkPart(*target));
  if (!peer) return r;
  auto answer = link->ProbeThrough(*peer, {*target});
  // A failed request says nothing about the host, so the result is "not known" and not the false
  // of the direct check.
  if (!answer) return std::nullopt;
  {
    std::lock_guard lock(S().peerLock);
    // Replaces the PC's stored answer with one that holds this single target. The next sweep
    // reuses it if it needs no other target from that PC, and asks again otherwise.
    S().peerAnswers[peer->Key] = PeerAnswer{*answer, Sys::TickMs()};
  }
  auto it = answer->find(*target);
  return it != answer->end() && it->second;
}

// Changes entries from false to true and nothing else: hosts that are up or missing from the map
// are skipped, and no entry is added.
void Reachability::ThroughHome(const std::vector<Hosts::Host>& hosts, Map& map, const Neighbours& neighbours) {
  const auto& link = neighbours.link;
  if (!link) return;
  struct Group {
    ReachabilityLink::Peer peer;
    std::vector<std::pair<std::string, std::string>> items;  // (Id, target)
  };
  std::vector<Group> groups;
  for (const auto& host : hosts) {
    auto it = map.find(host.Id);
    if (it == map.end() || it->second) continue;
    auto target = ProbeTarget(host);
    if (!target) continue;
    auto peer = link->PeerOnNetwork(NetworkPart(*target));
    if (!peer) continue;
    Group* g = nullptr;
    for (auto& existing : groups)
      if (existing.peer.Key == peer->Key) g = &existing;
    if (!g) {
      groups.push_back(Group{*peer, {}});
      // Valid until the next push_back, which may move the groups; it is looked up anew for each
      // host.
      g = &groups.back();
    }
    g->items.emplace_back(host.Id, *target);
  }
  for (auto& g : groups) {
    int64_t now = Sys::TickMs();
    std::vector<std::string> targets;
    // Hosts sharing an address and port are asked about once, and both take the answer below.
    for (const auto& [id, t] : g.items)
      if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
    std::optional<Map> answer;
    {
      std::lock_guard lock(S().peerLock);
      auto it = S().peerAnswers.find(g.peer.Key);
      // An answer aged 59999 ms is reused and one of 60000 ms is not. It must also cover each
      // target, or a newly saved host would be taken for down without having been asked about.
      if (it != S().peerAnswers.end() && now - it->second.time < PeerAnswerMs) {
        bool covers = true;
        for (const auto& t : targets) covers = covers && it->second.answer.count(t);
        if (covers) answer = it->second.answer;
      }
    }
    if (!answer) {
      answer = link->ProbeThrough(g.peer, targets);
      // The hosts of this group keep the false of the direct check; the other groups are still
      // asked.
      if (!answer) continue;
      int up = 0;
      for (const auto& [t, v] : *answer) up += v ? 1 : 0;
      {
        std::lock_guard lock(S().peerLock);
        S().peerAnswers[g.peer.Key] = PeerAnswer{*answer, now};
      }
      Base::Platform::Log("Reachability: " + std::to_string(up) + " of " + std::to_string(targets.size()) +
                    " up through " + g.peer.Name);
    }
    for (const auto& [id, t] : g.items) {
      auto it = answer->find(t);
      if (it != answer->end() && it->second) map[id] = true;
    }
  }
}

void Reachability::SweepOnce(const Neighbours& neighbours) {
  std::vector<Hosts::Host> hosts;
  for (auto& h : SavedHosts())
    if (!h.HasSourceHost()) hosts.push_back(std::move(h));
  // One slot per host, each written by the one worker that drew its index, so the workers need no
  // lock. The joins below make the results visible here.
  std::vector<std::optional<bool>> results(hosts.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // fetch_add hands out each index once, and a worker stops at the first index past the end.
    for (size_t i; (i = next.fetch_add(1)) < hosts.size();) {
      try {
        results[i] = Check(hosts[i], neighbours);
      } catch (...) {
        results[i] = std::nullopt;
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::min<size_t>(SweepWidth, hosts.size()); ++i) workers.emplace_back(worker);
  for (auto& t : workers) t.join();
  Map map;
  for (size_t i = 0; i < hosts.size(); ++i)
    if (results[i]) map[hosts[i].Id] = *results[i];
  ThroughHome(hosts, map, neighbours);

  int64_t now = Sys::TickMs();
  // The new time is stored before `sweeping` is cleared. In the other order a reader could see the
  // old time with a cleared flag and release a needless wake.
  int64_t previous = S().lastSweep.exchange(now);
  S().sweeping = 0;
  std::shared_ptr<const Map> published;
  {
    std::lock_guard lock(S().mapLock);
    // Equal results stay silent while the sweeps are at most 300000 ms apart. After a longer gap
    // Cached had been answering "not known", so subscribers are told even if nothing changed.
    if (now - previous <= StaleMs && *S().map == map) return;
    S().map = std::make_shared<Map>(map);
    published = S().map;
  }
  // Raised on the sweeping thread with no lock held, so a subscriber may call Current or Cached.
  // `published` keeps this map alive if another sweep replaces it meanwhile.
  S().changed(*published);
}

void Reachability::Start(std::function<bool()> keepGoing, Neighbours neighbours) {
  // Later calls do nothing, and their arguments are dropped: the loop keeps the predicate and
  // neighbours of the first call.
  std::call_once(S().started, [&keepGoing, &neighbours] {
    std::thread([keepGoing = std::move(keepGoing), neighbours = std::move(neighbours)] {
      for (;;) {
        bool go = false;
        try {
          // An empty predicate means "always"; one that throws skips this round, and the loop goes
          // on.
          go = !keepGoing || keepGoing();
        } catch (...) {
          go = false;
        }
        if (go) {
          try {
            SweepOnce(neighbours);
          } catch (const std::exception& e) {
            Base::Platform::Log(std::string("Reachability: sweep failed: ") + e.what());
          }
        }
        // Chosen after the sweep, so a Nudge made during it already shortens this wait from 30 s
        // to 3 s.
        WaitWake(Sys::TickMs() < S().fastUntil.load() ? FastWaitMs : SlowWaitMs);
      }
    }).detach();
  });
}

// The cached pair holds for one configuration path and less than 60 s; asking about another path
// replaces it.
std::pair<int32_t, bool> Reachability::LocalRdp(const std::string& rdpConfig) {
  int64_t now = Sys::TickMs();
  {
    std::lock_guard lock(S().rdpLock);
    if (S().localRdpSet && S().localRdpConfig == rdpConfig && now - S().localRdpTime < LocalRdpCacheMs)
      return S().localRdp;
  }
  // The local RDP service counts as switched on when its configuration is installed.
  int32_t port = ThisPc::DefaultRdpPort;
  bool listening = false;
  try {
    std::error_code ec;
    bool on = std::filesystem::exists(rdpConfig, ec);
    port = ThisPc::RdpPort(rdpConfig);
    // A port outside 1 to 65535 is replaced by the default, so the returned port can be used as it
    // is.
    if (port < 1 || port > 65535) port = ThisPc::DefaultRdpPort;
    if (on) {
      Sys::ConnectOptions options;
      options.timeoutMs = LocalRdpConnectMs;
      listening = Sys::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), options).Valid();
    }
  } catch (...) {
    listening = false;
  }
  // The lock was free during the connection attempt, so two callers may both test; the later one's
  // result stays.
  std::lock_guard lock(S().rdpLock);
  S().localRdp = {port, listening};
  S().localRdpConfig = rdpConfig;
  S().localRdpTime = now;
  S().localRdpSet = true;
  return S().localRdp;
}

}  // namespace Pylonar::Network
