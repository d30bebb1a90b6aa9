// The companion host: serves this PC to the person's other devices. It listens for TLS
// connections (the device's identity is the hash of the certificate it presents), admits
// device-link channels by a signed certificate exchange, keeps the registry of connected
// device sessions, announces itself on the LAN and pushes status feeds to paired sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/listener/host_crypto.h"
#include "main/serve/listener/paired_store.h"
#include "main/link/link.h"

namespace Pylonar::Companion {

class CompanionHostNeighbours;

// The host's limits (tests make a host with smaller ones).
struct CompanionHostLimits {
  // From the connection to an accepted hello (TLS handshake included); from the hello to
  // the right pairing code.
  int64_t admissionMs = 15'000;
  int64_t pairingMs = 300'000;
  // The TLS handshake alone, counted from the connection: a device that trickles its bytes
  // holds its place no longer than this.
  int64_t handshakeMs = 5'000;
  // Connections not yet admitted: per remote address and in total (channels count in the
  // total). Addresses that never had an admitted session share the total but the part kept
  // for addresses that had one, so slow strangers cannot lock the person's devices out.
  int pendingPerAddress = 4;
  int pendingTotal = 64;
  int pendingKeptForKnown = 16;
  // Admitted sessions: per device and in total.
  int admittedPerDevice = 4;
  int admittedTotal = 32;
  // Pairing codes shown within the window: per device and for the whole host.
  int pairingsPerDevice = 3;
  int pairingsPerHost = 10;
  int64_t pairingWindowMs = 600'000;
};


class CompanionHost : public std::enable_shared_from_this<CompanionHost> {
 public:
  class Link;
  using LinkPtr = std::shared_ptr<Link>;
  using Json = nlohmann::json;

  // Settings.
  static constexpr const char* HostSwitchKey = "companion-host";
  static constexpr const char* HostPortKey = "companion-host-port";
  static constexpr const char* PairHintDoneKey = "companion-pair-hint-done";

  // Message texts of the channel admission.
  static constexpr const char* ChallengeType = "companion-challenge";
  static constexpr const char* AnswerType = "companion-answer";
  static constexpr const char* RefusalType = "companion-refused";
  static constexpr const char* RefusalReason = "not-admitted";
  static constexpr const char* RouteRelayed = "relayed";
  static constexpr const char* RouteDirect = "direct";
  // A TLS handshake must finish within this time (no device holds a connection unadmitted).
  static constexpr int HandshakeTimeoutMs = 10'000;
  using Limits = CompanionHostLimits;
  static constexpr size_t KnownAddressesMax = 256;
  // Where the codes shown within the window are kept (in the data folder).
  static constexpr const char* PairingsFileName = "companion-pairings.json";
  static constexpr int64_t SecretReloadSpacingMs = 60'000;
  static constexpr int64_t GamesPeriodMs = 30'000;

  // A LAN announcement: disposing it ends the announcement.
  class Announcement {
   public:
    virtual ~Announcement() = default;
    virtual void Advertise(uint16_t port, const std::vector<std::pair<std::string, std::string>>& properties) = 0;
  };
  static constexpr const char* ServiceType = "_pylonar-host._tcp";
  static constexpr const char* IdProperty = "id";
  static constexpr const char* KindProperty = "kind";
  static constexpr const char* KindValue = "pc";
  static constexpr const char* TokenProperty = "token";

  // A host over `neighbours` (what it uses of the account, the main window and the LAN;
  // none: the plain answers of CompanionHostNeighbours). It starts at the first Refresh.
  // Its sessions and connections keep it until they end.
  explicit CompanionHost(std::shared_ptr<CompanionHostNeighbours> neighbours, Limits limits = {});
  ~CompanionHost();
  CompanionHost(const CompanionHost&) = delete;
  CompanionHost& operator=(const CompanionHost&) = delete;

  const Limits& Limit() const { return limits_; }
  const std::shared_ptr<CompanionHostNeighbours>& Neighbours() const { return neighbours_; }

  // Starts or stops the host as the switch and the account say.
  void Refresh();
  bool IsRunning();
  uint16_t Port();
  bool OnChannel(const Pylonar::Link::PylonarLink::ChannelPtr& channel, const Json& hello);
  void SendAll(const std::string& reason);
  bool IsOnline(const std::string& deviceId);
  // Removes the device's pairing and ends its sessions at once.
  void Forget(const std::string& deviceId);
  // The devices paired under the current account.
  std::vector<PairedStore::Device> PairedDevices();
  // The current account's id (empty without one).
  std::string CurrentAccount();
  std::pair<std::string, bool> Identity();
  static Json Features();
  static void Refuse(Pylonar::Link::PylonarLink::Channel& channel);
  bool CheckAccountProof(const Json& message, const std::string& context);
  static std::string HelpLink();
  std::string HostId();

  // Registry.
  std::vector<LinkPtr> Sessions();
  // Whether one more session of the device may be admitted (caps per device and in total);
  // an admitted session over TCP makes its address known.
  bool MayAdmit(const std::string& deviceId);
  void AddressAdmitted(const std::string& address);
  std::vector<LinkPtr> PairedSessions();
  void Unregister(const Link* session);
  // Counts a pairing code about to be shown; false when the device or the host showed too
  // many within the window.
  bool MayStartPairing(const std::string& deviceId);

  // Announcement.
  void Advertise(uint16_t port);
  void OnLinkSecretChanged();
  void Reannounce();
  void StopAnnouncement();
  void ClearAccountKey();
  // The system's mDNS responder (Avahi), the neighbours' default responder.
  static std::unique_ptr<Announcement> SystemResponder();

  // Feeds.
  void SendSessions();
  Json GamesStatusMessage(const Json& status);
  void SendGamesStatus(const LinkPtr& session);
  void PushGamesStatus();
  void PlayEvent(Json event);
  bool OnPlayRequest(const LinkPtr& session, const Json& message);
  static constexpr const char* SessionsType = "sessions";
  static constexpr const char* GamesStatusType = "games-status";
  static constexpr const char* PlayEventType = "play-event";

 private:
  struct State;  // host_state.h
  struct PendingSlot;
  void Start();
  void Stop();
  void AcceptLoop(int fd);
  void Admit(int fd, std::string address, std::shared_ptr<void> slot);
  std::optional<AccountKey> CachedAccountKey();
  // A place among the connections not yet admitted; none when the address (empty for a
  // channel: the total only) or the host has no room. Dropping it frees the place.
  std::shared_ptr<void> TakeSlot(const std::string& address);
  // Drops the pairings and sessions of an account other than the current one.
  void KeepAccount();
  void RunSession(const LinkPtr& session);
  void EnsureGamesTimer();
  State& S() const { return *state_; }

  const std::shared_ptr<CompanionHostNeighbours> neighbours_;
  const Limits limits_;
  const std::unique_ptr<State> state_;
};

}  // namespace Pylonar::Companion
