// Whether saved hosts are up right now. A background sweep tests every saved host with short
// TCP connection attempts (at most 6 hosts at a time), keeps the answers in one map keyed by
// host id and tells subscribers when the map changes. A host that cannot be reached from here
// but lies in a private network where one of the person's linked PCs lives is asked about
// through that PC. CheckAwake is the one-off check while waiting for a woken PC.
//
// What the checks use of the program (the linked PCs and the probe) is a Neighbours record
// that the caller hands to each check and to the sweep loop; only the published map, the
// loop's wake and the linked PCs' recent answers are kept for the process.
//
// Times are the program's tick clock (Sys::TickMs); the sweep's waits run on the program's
// timers, so a fake clock drives them in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/hosts/host.h"
#include "main/network/this_pc.h"

namespace Pylonar::Network {

// What the checks use of the phone link: finding the linked PC that lives in a private
// network, and asking it to try TCP connections from its side. The phone link implements it
// and the application object hands it over at start-up.
class ReachabilityLink {
 public:
  struct Peer {
    std::string Key;   // the linked PC's key
    std::string Name;  // for the log
  };
  virtual ~ReachabilityLink() = default;
  // The linked PC that can reach the network of `address`, or none.
  virtual std::optional<Peer> PeerOnNetwork(const std::string& address) = 0;
  // Asks the peer to try each target ("address:port"); none when the request failed.
  virtual std::optional<std::map<std::string, bool>> ProbeThrough(const Peer& peer, const std::vector<std::string>& targets) = 0;
};

class Reachability {
 public:
  using Map = std::map<std::string, bool>;
  using ProbeFn = std::function<bool(const std::string&, int32_t)>;

  // What the checks use of the program.
  struct Neighbours {
    // The linked PCs; null means that no checks go through them.
    std::shared_ptr<ReachabilityLink> link;
    // The TCP probe of one address and port; empty: Probe.
    ProbeFn probe;
  };

  static constexpr int64_t ProbeTimeoutMs = 1500;
  static constexpr int SweepWidth = 6;
  static constexpr int64_t FastWaitMs = 3000;
  static constexpr int64_t SlowWaitMs = 30000;
  static constexpr int64_t FastSpanMs = 120000;
  static constexpr int64_t StaleMs = 300000;
  static constexpr int64_t PeerAnswerMs = 60000;
  static constexpr int64_t LocalRdpCacheMs = 60000;
  static constexpr int64_t LocalRdpConnectMs = 400;

  // Starts the sweep loop on a thread of its own (once per process), checking with
  // `neighbours`; while `keepGoing` is false it only waits.
  static void Start(std::function<bool()> keepGoing, Neighbours neighbours);
  static std::optional<bool> Cached(const Hosts::Host& host);
  static void Nudge();
  static boost::signals2::signal<void(const Map&)>& Changed();

  static std::optional<bool> Check(const Hosts::Host& host, const Neighbours& neighbours);
  static std::optional<bool> CheckAwake(const Hosts::Host& host, const Neighbours& neighbours);
  static bool Probe(const std::string& address, int32_t port);
  static void ThroughHome(const std::vector<Hosts::Host>& hosts, Map& map, const Neighbours& neighbours);
  static std::optional<std::string> ProbeTarget(const Hosts::Host& host);
  static bool IsLanAddress(const std::string& text);
  // This PC's RDP listener of the configuration `rdpConfig`: its port, and whether it answers.
  static std::pair<int32_t, bool> LocalRdp(const std::string& rdpConfig = ThisPc::RdpConfigFile);

  // The published map (a copy).
  static Map Current();
  // Runs one sweep of the loop now, on the calling thread.
  static void SweepOnce(const Neighbours& neighbours);
};

}  // namespace Pylonar::Network
