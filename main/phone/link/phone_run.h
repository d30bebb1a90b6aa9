// The run of the phone link. It waits for the link secret (15, 30, 60, 300, 900 s apart,
// ±20 %), opens the listener (the fixed link port with outside access on, any free port
// otherwise), answers and performs LAN discovery every 15 s while the program is in use (60 s
// otherwise), dials the phones it finds, keeps the account's device lists fresh, announces
// this PC's link and starts the mailbox passes, the relay keeping and the clipboard sharing.
// Every link it accepts or opens is served with a receiver. Links from outside the local
// networks are taken only on the fixed port of outside access; a link whose peer is no device
// of the account is closed.
//
// Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/link/link.h"
#include "main/link/peer.h"
#include "main/link/tcp_client.h"
#include "main/phone/link/lan_search.h"
#include "main/phone/link/link_notes.h"
#include "main/phone/link/open_links.h"
#include "main/phone/link/outside_blocks.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_lines.h"
#include "main/phone/link/phone_mailbox.h"
#include "main/phone/link/phone_roster.h"
#include "main/phone/link/phone_sends.h"
#include "main/phone/link/phone_tasks.h"
#include "main/phone/link/public_endpoint.h"

namespace Pylonar::Link {

class PhoneRun {
 public:
  // Figures (milliseconds unless named otherwise).
  static constexpr int64_t BackoffMs[5] = {15'000, 30'000, 60'000, 300'000, 900'000};
  static constexpr int64_t SecretGapMs = 15'000;
  static constexpr int PortTries = 7;
  static constexpr int64_t PortTryGapMs = 500;
  static constexpr int64_t DiscoveryWindowMs = 1200;
  static constexpr int64_t BusyCycleMs = 15'000, QuietCycleMs = 60'000;
  static constexpr uint32_t QuietInputMs = 300'000;
  static constexpr int64_t AnnounceEveryMs = 600'000, ListsEveryMs = 1'800'000, ListsSoonMs = 60'000;
  static constexpr int64_t ReceiveTimeoutMs = 60'000;
  // Connections that may be in their handshake at once; more are closed at once.
  static constexpr int MaxHandshakes = 32;

  struct Neighbours {
    std::shared_ptr<PhoneAccount> account;
    // Milliseconds since the person's last input; none: always in use.
    std::function<uint32_t()> idleMs;
    // [0, 1) for the back-off's jitter; none: a random generator.
    std::function<double()> uniform;
    // Whether the run keeps the relay servers fresh (they are still fetched when a call needs them).
    bool keepRelays = true;
  };
  struct Parts {
    PhoneRoster& roster;
    OpenLinks& links;
    OutsideBlocks& blocks;
    PublicEndpoint& endpoint;
    LinkNotes& notes;
    PhoneLines& lines;
    PhoneMailbox& mailbox;
    PhoneSends& sends;
    LanSearch& search;
    PhoneTasks& tasks;
  };
  PhoneRun(Neighbours n, Parts parts);
  PhoneRun(const PhoneRun&) = delete;
  PhoneRun& operator=(const PhoneRun&) = delete;

  // Starts the run when the account allows it (stops it when not); wakes a run that waits for
  // the link secret. Returns at once.
  void Start();
  // Ends the run: the listener, every served link and the lists of found phones; Changed once.
  void Stop();
  // Stop, then Start (the settings page calls it when outside access changes).
  void Restart();
  // Announces this PC's link to the account at once, when something the announcement stands
  // for changed (the game-features switch): only while the run holds its listener, nothing
  // otherwise. Blocks (outside access looks for the public end point first).
  void AnnounceAgain();
  bool Running();
  // The listener's port, 0 while none is held.
  int Port() { return port_.load(); }
  // Whether the listener holds the fixed link port.
  bool FixedPort() { return fixedPort_.load(); }
  // The notice of the phone settings page about the port (empty while the fixed port is held).
  std::string PortNotice();
  // Whether the accept loop serves a connection from `address` (outside ones only on the
  // fixed port of outside access and while not blocked).
  bool Admits(const IpAddress& address);
  // The key of a local phone while it is dialled.
  static std::string DialKey(const Peer& phone);

  // Test seam.
  int64_t RunsStarted() const { return runsStarted_.load(); }

 private:
  struct RunState;

  void Run(std::shared_ptr<RunState> run);
  std::optional<std::vector<uint8_t>> WaitForSecret(RunState& run);
  bool OpenListener(RunState& run);
  void AcceptLoop(std::shared_ptr<RunState> run);
  void ServeIncoming(std::shared_ptr<RunState> run, std::shared_ptr<TcpClient> client, IpAddress address, bool outside);
  void DialPhone(std::shared_ptr<RunState> run, Peer phone);
  void ServeLink(RunState& run, const PylonarLink::ChannelPtr& link, bool reverse);
  void Cycle(RunState& run);
  void Announce();
  double Uniform();

  Neighbours n_;
  Parts p_;
  std::mutex runMu_;
  std::shared_ptr<RunState> run_;
  std::atomic<int64_t> runsStarted_{0};
  std::atomic<int> port_{0};
  std::atomic<bool> fixedPort_{false};
  std::atomic<int> handshaking_{0};
  std::mutex announceMu_;  // one announcement at a time (the run's and AnnounceAgain's)
  std::mutex dialMu_;
  std::set<std::string> dialling_;
  std::mutex rngMu_;
  uint64_t rng_;
};

}  // namespace Pylonar::Link
