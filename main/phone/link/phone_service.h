// The phone link: the PC side of the device link with the person's phones and the account's
// other PCs. One service follows the account: signed in (and neither waiting for approval nor
// over the device limit) it runs, signed out it stops, and a new link secret restarts it.
//
// A run waits for the link secret (15, 30, 60, 300, 900 s apart, ±20 %), opens the listener
// (the fixed link port with outside access on, any free port otherwise), answers and performs
// LAN discovery every 15 s while the program is in use (60 s otherwise), dials the phones it
// finds, keeps the account's device lists fresh, announces this PC's link and reads the note
// mailbox. Every link it accepts or opens is served with a PhoneReceiver. Links from outside
// the local networks are taken only with outside access on; five failed handshakes from one
// such address shut it out for ten minutes. A link whose peer is no device of the account is
// closed.
//
// Calls to a phone go directly over the LAN when it is there, else over a WebRTC line whose
// offer travels through the mailbox; lines to other PCs are kept while they are used.
//
// Every member may be called from any thread. Changed and Noted are raised on the caller's
// or a background thread; windows move to their own thread themselves.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/discovery.h"
#include "main/link/link.h"
#include "main/link/requests.h"
#include "main/link/peer.h"
#include "main/link/rtc_home_tunnel.h"
#include "main/link/rtc_remote_link.h"
#include "main/phone/link/mailbox_takers.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/phone_approval.h"
#include "main/phone/phone_notes.h"
#include "main/phone/phone_services.h"
#include "main/serve/phone/phone_receiver.h"

namespace Pylonar::Link {

class PhoneService final : public PhoneLinkService, public PhoneApproval {
 public:
  // Kinds of devices in the account's lists and in discovery answers.
  static constexpr const char* PhoneKind = "phone";
  static constexpr const char* PcKind = LanDiscovery::KindPc;

  // Settings.
  static constexpr const char* OutsideAccessKey = "phoneLinkOutside";      // default off
  static constexpr const char* DialPhonesKey = "phoneLinkDialLocal";       // default on
  static constexpr const char* RemoteLinesKey = "phoneLinkRemoteLines";    // default on
  // The host name or address of this PC as the person gives it for outside access.
  static constexpr const char* PublicHostKey = "phoneLinkPublicHost";
  // The service that answers a GET with the caller's public address (HTTPS only).
  static constexpr const char* EchoUrlKey = "phoneLinkEchoUrl";
  static constexpr const char* EchoUrlDefault = "https://ip.pylonar.net/";
  static constexpr int64_t EchoMs = 6000;
  // The status of the public end point (argument 0 the end point, 1 the port).
  static constexpr const char* EndpointNoMapping = "공유기의 포트 연결 없이 {0}(으)로 연결을 받습니다.";
  static constexpr const char* EndpointBothMapped = "공유기가 포트 {1}을(를) TCP와 UDP로 열었습니다. 외부 주소: {0}";
  static constexpr const char* EndpointTcpMapped = "공유기가 포트 {1}을(를) TCP로만 열었습니다. 외부 주소: {0}";
  static constexpr const char* EndpointUnknown = "이 PC의 외부 주소를 알 수 없습니다.";

  // Figures (milliseconds unless named otherwise).
  static constexpr int64_t NearbyMs = 43'200'000;
  static constexpr int64_t PrefixRefreshMs = 30'000;
  static constexpr int64_t BackoffMs[5] = {15'000, 30'000, 60'000, 300'000, 900'000};
  static constexpr int64_t SecretGapMs = 15'000;
  static constexpr int PortTries = 7;
  static constexpr int64_t PortTryGapMs = 500;
  static constexpr int64_t DiscoveryWindowMs = 1200;
  static constexpr int64_t BusyCycleMs = 15'000, QuietCycleMs = 60'000;
  static constexpr uint32_t QuietInputMs = 300'000;
  static constexpr int64_t AnnounceEveryMs = 600'000, ListsEveryMs = 1'800'000, ListsSoonMs = 60'000;
  static constexpr int64_t FreshPeerMs = 1'500'000;
  static constexpr int64_t ReceiveTimeoutMs = 60'000, DialMs = 2500;
  static constexpr int BlockAfter = 5;
  static constexpr int64_t BlockMs = 600'000;
  static constexpr int64_t TokenRefreshMs = 60'000;
  static constexpr int64_t LineCheckMs = 20'000, LineIdleMs = 600'000;
  static constexpr int64_t NoteFreshMs = 120'000;
  static constexpr int64_t RelayEarlyMs = 600'000, RelayKeepMs = 2'700'000;
  static constexpr int64_t EndpointSkipMs = 600'000, EndpointDialMs = 3000, OpenPipeMs = 10'000;
  static constexpr int64_t HubInboxMs = 3'600'000;
  static constexpr int64_t ClipboardPollMs = 1500;
  // Connections that may be in their handshake at once; more are closed at once.
  static constexpr int MaxHandshakes = 32;
  // Links a device may hold open at once after the handshake (a batch's lanes, its line, a
  // drive, a stream ...), and all devices together; one more from outside is closed at once.
  static constexpr size_t MaxLinksPerDevice = 24;
  static constexpr size_t MaxLinks = 64;

  // Carried pushes: a sealed mailbox note that the phone acknowledges.
  static constexpr size_t CarriedMaxBytes = 1500;
  static constexpr int64_t CarriedWaitMs = 20'000;
  static constexpr const char* CarriedKind = "carried";
  static constexpr const char* CarriedAckKey = "ack";
  static constexpr const char* CarriedDelivered = "delivered";
  static constexpr const char* CarriedLabel = "pylonar-carried/v1";

  // Kinds of mailbox notes this PC takes.
  static constexpr const char* WebOfferKind = "web-offer";
  // The element client's kind text (its note keys begin with it too).
  static constexpr const char* UiaKind = "uia:";
  // The reachability question of a channel to another PC.
  static constexpr const char* ReachKind = "reach";
  static constexpr const char* ReachResults = "results";

  // What the service uses besides the account; every member has a default.
  struct Neighbours {
    std::shared_ptr<PhoneAccount> account;
    // Milliseconds since the person's last input; none: always in use.
    std::function<uint32_t()> idleMs;
    // [0, 1) for the back-off's jitter; none: a random generator.
    std::function<double()> uniform;
    // This PC's IPv4 addresses; none: PylonarLink::LocalAddresses.
    std::function<std::vector<std::string>()> localAddresses;
    // LAN discovery: asking (secret, own id, window, wanted id) and answering (secret, this PC's
    // answer, keep going); none: LanDiscovery's. `discovery` false leaves both out.
    bool discovery = true;
    std::function<std::vector<LanDiscovery::Found>(const std::vector<uint8_t>&, const std::string&, int64_t,
                                                   const std::optional<std::string>&)>
        find;
    std::function<void(const std::vector<uint8_t>&, const std::function<LanDiscovery::Found()>&,
                       const std::function<bool()>&)>
        answer;
    // Whether the run keeps the relay servers fresh (they are still fetched when a call needs them).
    bool keepRelays = true;
    // Router port mappings (port, "TCP" or "UDP") and their removal, and the public address
    // echo; none: Upnp and an HTTPS request to the echo setting's address.
    std::function<std::optional<std::string>(uint16_t, const std::string&)> mapPort;
    std::function<void()> unmap;
    std::function<std::optional<std::string>()> echo;
    // Whether a connection to a home tunnel's loopback port comes from this user (the
    // connecting side's port, the tunnel's port); none: every local connection is taken.
    std::function<bool(uint16_t, uint16_t)> tunnelCaller;
    // The program of the foreground window (lower case); none: no program is checked.
    std::function<std::string()> foregroundProgram;
    // What a receiver asks of the program (clipboard, folders); the note hook is the service's.
    PhoneReceiver::Host receiver;
    // The mailbox's neighbours: a browser's offer and a UI automation request (key, note); an
    // empty hook hands the note to the taker in place in `takers` at the time, if any.
    std::function<void(const std::string&, const nlohmann::json&)> webOffer, uiaRequest;
    std::shared_ptr<MailboxTakers> takers;
    // The WebRTC peers of the remote lines (route keeping around a VPN); none: no route keeping.
    RtcRoutes rtcRoutes;
  };

  explicit PhoneService(Neighbours n);
  ~PhoneService() override;
  PhoneService(const PhoneService&) = delete;
  PhoneService& operator=(const PhoneService&) = delete;

  // --- The run.
  // Starts the run when the account allows it (stops it when not); wakes a run that waits for
  // the link secret. Returns at once.
  void Start();
  // Ends the run: the listener, every served link and the lists of found phones; Changed once.
  void Stop();
  // Stop, then Start (the settings page calls it when outside access changes).
  void Restart();
  bool Running();
  // The listener's port, 0 while none is held.
  int Port();
  // Whether the listener holds the fixed link port.
  bool FixedPort();
  // The notice of the phone settings page about the port (empty while the fixed port is held).
  std::string PortNotice();
  static bool OutsideAccess();

  // --- PhoneLinkService.
  void Refresh() override { Start(); }
  bool HasLivePeer() override;

  // --- The phones.
  std::vector<Peer> PhonePeers();
  bool IsLinked(const Peer& peer);
  bool IsNearby(const Peer& peer);
  std::string DisplayName(const Peer& peer);
  // The account's other PCs that take device links (none while no run serves).
  std::optional<std::vector<Peer>> ReachablePeers();
  // The linked PC a host name designates (its label before the first dot among a PC's
  // addresses); none for this PC or without a run.
  std::optional<Peer> FindByName(const std::string& hostName);
  // Whether the id is a device of the account (its lists, else the account's registrations).
  bool IsAccountDevice(const std::string& id);
  // Whether the device at the other end of a link is the one asked for and of the account
  // (never this PC): whoever answers at a device's address or line may be another device.
  bool IsTheDeviceAsked(const PylonarLink::ChannelPtr& link, const std::string& askedId);

  // --- PhoneApproval.
  std::vector<Phone> Peers() override;
  bool IsLinked(const std::string& phoneId) override;
  void Approve(const std::string& phoneId, const std::string& kind, Cancel cancel,
               std::function<void(std::optional<bool>)> done) override;
  void Answers(const std::string& phoneId, std::function<void(bool)> done) override;
  // The same, blocking (on the caller's thread).
  std::optional<bool> ApproveNow(const Peer& peer, const std::string& request, const Cancel& cancel);
  bool AnswersNow(const Peer& peer);

  // --- Notes.
  void Post(const PhoneLink::Note& note);
  boost::signals2::signal<void()> Changed;
  boost::signals2::signal<void(const PhoneLink::Note&)> Noted;
  std::string LastText();
  std::string LastClip();

  // --- Calls and lines.
  using Call = std::function<void(const PylonarLink::ChannelPtr&)>;
  // Runs `call` on a link to the peer: directly when it is on the LAN, else (with allowLine)
  // over WebRTC through the mailbox, with the relay servers when useRelays. A refused
  // handshake fetches the link id again (at most once a minute) and tries once more.
  void Reach(const Peer& peer, bool allowLine, const Call& call, bool useRelays);
  // A newly fetched link id, or none when the last fetch is less than a minute old or the
  // account has none.
  std::optional<std::string> FreshToken();
  // The kept WebRTC line to the peer, opened when missing or dead (or when fresh).
  std::shared_ptr<RemoteLink::Line> LineFor(const Peer& peer, bool fresh);
  void Touch(const std::string& peerId);
  // Whether a line to the peer is kept and open (file calls ask before they race for a route).
  bool HasLine(const std::string& peerId);
  // The cached relay servers, renewed ten minutes before they expire.
  std::vector<std::string> Relays();

  // --- The public end point (outside access).
  // The person's host, else the router's public address, else the echo's; maps the port on
  // the router for TCP and UDP. Sets the end point ("host:port", empty when none) and its note.
  void FindPublicEndpoint(int port);
  std::string PublicEndpoint();
  std::string PublicEndpointNote();

  // --- Sends to phones (each on its own thread; the person's sends report notes).
  // A text (asClip: for the phone's clipboard). Not quiet: a carried push first, else a link
  // on the LAN or over a line; quiet: the LAN only and no notes.
  void SendText(const Peer& phone, const std::string& text, bool quiet, bool asClip);
  // An http or https link.
  void SendUrl(const Peer& phone, const std::string& text);
  void SendImage(const Peer& phone, const std::vector<uint8_t>& png);
  // This PC's clipboard: its picture, else its text.
  void SendClipboard(const Peer& phone);
  // Files and folders (each folder with the files below it, under its own name) as one batch
  // of the transfers list: one batch at a time per phone (a later one waits), Sending notes while
  // it runs, then Sent or Failed. A failed link is tried again after 5, 15 and 45 s; a phone that
  // keeps partial files (feature level 2 and up) resumes them. The batch's retry sends the same
  // paths again. SendFiles registers the batch and returns; SendFilesNow sends on the caller's
  // thread.
  static constexpr int64_t SendRetryMs[3] = {5000, 15000, 45000};
  // Tells the account, in the background, of bytes carried through the relay servers.
  void ReportRelayUse(int64_t bytes);
  void SendFiles(const Peer& phone, const std::vector<std::string>& paths);
  void SendFilesNow(const Peer& phone, const std::vector<std::string>& paths);
  // The files the paths name: a file as itself, a folder's regular files with their folders
  // relative to the folder's parent; symbolic links are not followed and what cannot be read is
  // left out.
  static std::vector<PylonarLink::Outgoing> FilesOf(const std::vector<std::string>& paths);
  // The same on the caller's thread.
  void SendTextNow(const Peer& phone, const std::string& text, bool quiet, bool asClip);
  bool SendUrlNow(const Peer& phone, const std::string& text);
  void SendImageNow(const Peer& phone, const std::vector<uint8_t>& png);
  // Clipboard text to a phone on the LAN; only logged.
  void SendClipNow(const Peer& phone, const std::string& text);
  // Whether clipboard text is held back: a password manager is in front, or the text looks
  // like a password (16 to 64 characters without white space, three of the four classes of
  // lower case, upper case, digits and others, not a web address).
  bool LooksSecret(const std::string& text);
  // Offers the item through the mailbox to a phone that is not on the LAN: true when the phone
  // acknowledged it within 20 s. The note is always deleted.
  bool PushCarried(const Peer& phone, const std::string& kind, const std::string& payload);
  // The key of a carried push: SHA-256 of the label and the link secret.
  static std::array<uint8_t, 32> CarriedKey(const std::vector<uint8_t>& secret);
  // Base64 of nonce, ciphertext and tag of AES-256-GCM over `inner`, the note id as associated data.
  static std::string SealCarried(const std::vector<uint8_t>& secret, const std::string& id, const std::string& inner);

  // --- Channels to other PCs.
  // A channel with the current link id; on failure one more with a fresh link id and line.
  PylonarLink::ChannelPtr ChannelToPc(const Peer& pc);
  // One attempt: the PC's public end point unless it failed within ten minutes, else a new data
  // channel on the line.
  PylonarLink::ChannelPtr ChannelHome(const Peer& pc, bool freshLine);
  // For a PC stream: with preferLan, the PC found by discovery first.
  PylonarLink::ChannelPtr StreamChannelToPc(const Peer& pc, bool preferLan);
  // Which of the targets ("host:port") the home PC reaches; none on any failure.
  std::optional<std::map<std::string, bool>> ReachVia(const Peer& home, const std::vector<std::string>& targets);

  // --- The home tunnel.
  // The host that asks for the far PC's own console (its remote desktop host) instead of a
  // host behind it.
  static constexpr const char* ConsoleHost = "pylonar-console";
  // The console's desktop: width, height and scale (percent).
  using ConsoleSize = std::array<int, 3>;
  // A loopback port whose connections reach host:port from the far PC (each over its own
  // channel, ChannelHome), with a UDP companion on the same port number; or, for ConsoleHost,
  // the far PC's own remote desktop prepared at the console size (each connection over a
  // channel that prefers the LAN). The same key always gives the same port while the service
  // lives.
  int HomeTunnel(const Peer& pc, const std::string& host, int port,
                 std::optional<ConsoleSize> console = std::nullopt);
  bool IsTunnelPort(int port);
  // Whether the tunnel on this loopback port also carries UDP.
  bool HasUdpTunnel(int port);
  static std::string TunnelKey(const Peer& pc, const std::string& host, int port,
                               std::optional<ConsoleSize> console = std::nullopt);
  // The message of the last console connection that failed (empty when none), and its clearing.
  std::string LastTunnelError();
  void ClearTunnelError();
  // Until this tick (ms) the next console connection asks the far PC for a fresh desktop; the
  // connection takes the mark and clears it.
  void FreshStartUntil(int64_t tickMs) { freshStartUntil_.store(tickMs); }

  // --- The mailbox.
  // One pass over the notes addressed to this PC.
  void Inbox();
  // Handles one note: stale ones are deleted; fresh web offers, UI automation requests and
  // line requests without an answer are claimed once and handled on their own thread.
  void Take(const std::string& key, const nlohmann::json& note, int64_t nowMs, const std::string& linkId);

  // A hub message about waiting notes: the next cycle refreshes the lists and, while the link
  // runs, one mailbox pass starts at once (a pass asked for while one runs follows it once).
  void OnNotesWaiting();

  // --- Outside addresses.
  void RecordFailure(const std::string& address);
  bool IsBlocked(const std::string& address);
  // Whether the accept loop serves a connection from `address` (outside ones only on the
  // fixed port of outside access and while not blocked).
  bool Admits(const IpAddress& address);

  // The network prefix an address is compared by: the part before the last dot of a dotted
  // IPv4 text, else the whole text.
  static std::string Prefix(const std::string& address);
  // The key of a local phone while it is dialled.
  static std::string DialKey(const Peer& phone);
  // The peer of a link entry of the account (kind, id, name, link {addresses, port, direct},
  // lastSeen, online, kept, reachable, pinned); none without an id.
  static std::optional<Peer> PeerOfLink(const nlohmann::json& entry, const std::string& key = {});
  // Kept, reachable and pinned flags of a peer record.
  static bool Kept(const Peer& p) { return p.FlagA; }
  static bool Pinned(const Peer& p) { return p.FlagB; }
  static bool Reachable(const Peer& p) { return p.LiveFlagA; }

  // This PC as the account names it (what its links prove).
  std::string OwnId() { return account_ ? account_->DeviceId() : std::string(); }
  std::string OwnName() { return account_ ? account_->DeviceName() : std::string(); }

  // Test seams: the run's state for assertions.
  std::string LinkId();
  size_t OpenLinks();
  int64_t RunsStarted() const { return runsStarted_.load(); }

 private:
  struct RunState;
  class Tasks;

  void Run(std::shared_ptr<RunState> run);
  std::optional<std::vector<uint8_t>> WaitForSecret(RunState& run);
  bool OpenListener(RunState& run);
  void AcceptLoop(std::shared_ptr<RunState> run);
  void ServeIncoming(std::shared_ptr<RunState> run, std::shared_ptr<TcpClient> client, IpAddress address, bool outside);
  void DialPhone(std::shared_ptr<RunState> run, Peer phone, std::string key);
  void ServeLink(RunState& run, const PylonarLink::ChannelPtr& link, bool reverse);
  void Cycle(RunState& run);
  void RefreshLists(int64_t nowMs);
  void Announce(RunState& run);
  void InboxLoop(std::shared_ptr<RunState> run);
  void RelayKeeper(std::shared_ptr<RunState> run);
  void WatchClipboard(std::shared_ptr<RunState> run);
  std::vector<Peer> Discover(const std::vector<uint8_t>& secret, const std::string& wanted, int64_t windowMs);
  Peer Merged(const Peer& found) const;  // under mu_
  std::unique_ptr<PhoneReceiver> NewReceiver();
  void ReachOnce(const std::string& linkId, const Peer& peer, bool allowLine, const Call& call, bool useRelays);
  // A link to the PC's public end point; none when it fails or another device answers there.
  PylonarLink::ChannelPtr DirectChannel(const Peer& pc, const std::string& linkId);
  void KeepLine(std::string peerId, std::shared_ptr<RemoteLink::Line> line);
  bool Claim(const std::string& key);
  void Release(const std::string& key);
  double Uniform();

  Neighbours n_;
  std::shared_ptr<PhoneAccount> account_;
  std::unique_ptr<Tasks> tasks_;
  std::vector<boost::signals2::scoped_connection> watches_;

  // The run.
  std::mutex runMu_;
  std::shared_ptr<RunState> run_;
  std::atomic<int64_t> runsStarted_{0};
  std::atomic<int> port_{0};
  std::atomic<bool> fixedPort_{false};
  std::atomic<int> handshaking_{0};
  std::mutex publicMu_;
  std::string publicEndpoint_, publicNote_;  // under publicMu_
  std::atomic<bool> mapped_{false};

  // The lists (replaced whole under mu_).
  mutable std::mutex mu_;
  std::vector<Peer> live_, phones_, pcs_;
  std::map<std::string, Peer> byId_;
  std::string linkId_;
  std::vector<uint8_t> secret_;
  int64_t refreshedAt_ = 0;  // Unix ms
  std::set<std::string> localPrefixes_;
  int64_t localPrefixesAt_ = -60'000;  // tick ms
  std::string lastText_, lastClip_;

  std::mutex dialMu_;
  std::set<std::string> dialling_;
  std::mutex linksMu_;
  std::set<PylonarLink::ChannelPtr> openLinks_;
  std::mutex failMu_;
  std::map<std::string, std::pair<int32_t, int64_t>> failures_;  // address -> (count, until tick)

  // Requested when the service ends (the line keepers wait on it).
  Cloud::StopFlag closing_;
  // Lines and their refresh.
  std::atomic<int64_t> tokenAt_{-60'000};
  std::mutex lineMu_;                // the line table's changes, one at a time
  std::mutex lineTableMu_;           // short lookups of the table
  std::map<std::string, std::shared_ptr<RemoteLink::Line>> lines_;
  std::map<std::string, int64_t> lineUsed_;  // under lineTableMu_
  std::mutex relayMu_;
  std::vector<std::string> relays_;
  int64_t relayExpiry_ = 0;
  std::mutex endpointMu_;
  std::map<std::string, int64_t> endpointFailures_;
  struct Tunnel {
    int fd = -1;
    int port = 0;
    Peer pc;  // the link id may be renewed by a connection
    std::string host;
    int targetPort = 0;
    std::optional<ConsoleSize> console;
    std::shared_ptr<HomeTunnelUdp> udp;
  };
  std::mutex tunnelMu_;
  std::map<std::string, std::shared_ptr<Tunnel>> tunnels_;
  // Held shared by the UDP companions' calls into the service; the destructor takes it whole
  // and marks the service gone.
  struct UdpGuard {
    std::shared_mutex mu;
    bool alive = true;
  };
  std::shared_ptr<UdpGuard> udpGuard_ = std::make_shared<UdpGuard>();
  std::mutex tunnelErrorMu_;
  std::string tunnelError_;  // under tunnelErrorMu_
  std::atomic<int64_t> freshStartUntil_{0};
  void TunnelLoop(std::shared_ptr<Tunnel> tunnel);
  void TunnelConnection(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<TcpClient> client);
  PylonarLink::ChannelPtr TunnelChannel(Tunnel& tunnel, Peer& pc);
  std::mutex claimMu_;
  std::set<std::string> inFlight_;
  std::mutex wakeMu_;
  bool inboxRunning_ = false, inboxAgain_ = false;  // under wakeMu_
  // Sends of files: each phone's batches one after the other.
  struct FileSend;
  struct SendTurn;
  std::shared_ptr<FileSend> PrepareSend(const Peer& phone, const std::vector<std::string>& paths);
  void RunSend(const std::shared_ptr<FileSend>& send);
  std::mutex sendTurnsMu_;
  std::map<std::string, std::shared_ptr<SendTurn>> sendTurns_;
  std::atomic<int> waitingSends_{0};
  std::mutex rngMu_;
  uint64_t rng_;
};

}  // namespace Pylonar::Link
