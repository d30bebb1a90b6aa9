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

class CompanionHost {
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
  // Limits before a device is admitted (settable for tests). From the connection to an
  // accepted hello (TLS handshake included); from the hello to the right pairing code.
  inline static int64_t AdmissionMs = 15'000;
  inline static int64_t PairingMs = 300'000;
  // The TLS handshake alone, counted from the connection: a device that trickles its bytes
  // holds its place no longer than this.
  inline static int64_t HandshakeMs = 5'000;
  // Connections not yet admitted: per remote address and in total (channels count in the
  // total). Addresses that never had an admitted session share the total but the part kept
  // for addresses that had one, so slow strangers cannot lock the person's devices out.
  inline static int PendingPerAddress = 4;
  inline static int PendingTotal = 64;
  inline static int PendingKeptForKnown = 16;
  static constexpr size_t KnownAddressesMax = 256;
  // Admitted sessions: per device and in total.
  inline static int AdmittedPerDevice = 4;
  inline static int AdmittedTotal = 32;
  // Pairing codes shown within the window: per device and for the whole host.
  inline static int PairingsPerDevice = 3;
  inline static int PairingsPerHost = 10;
  inline static int64_t PairingWindowMs = 600'000;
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

  // Starts or stops the host as the switch and the account say, from now on with these
  // neighbours (what it uses of the account, the main window and the LAN; none: the plain
  // answers of CompanionHostNeighbours).
  static void Refresh(std::shared_ptr<CompanionHostNeighbours> neighbours);
  // The same with the neighbours it was last given.
  static void Refresh();
  static bool IsRunning();
  static uint16_t Port();
  static bool OnChannel(const Pylonar::Link::PylonarLink::ChannelPtr& channel, const Json& hello);
  static void SendAll(const std::string& reason);
  static bool IsOnline(const std::string& deviceId);
  // Removes the device's pairing and ends its sessions at once.
  static void Forget(const std::string& deviceId);
  // The devices paired under the current account.
  static std::vector<PairedStore::Device> PairedDevices();
  // The current account's id (empty without one).
  static std::string CurrentAccount();
  static std::pair<std::string, bool> Identity();
  static Json Features();
  static void Refuse(Pylonar::Link::PylonarLink::Channel& channel);
  static bool CheckAccountProof(const Json& message, const std::string& context);
  static std::string HelpLink();
  static std::string HostId();

  // Registry.
  static std::vector<LinkPtr> Sessions();
  // Whether one more session of the device may be admitted (caps per device and in total);
  // an admitted session over TCP makes its address known.
  static bool MayAdmit(const std::string& deviceId);
  static void AddressAdmitted(const std::string& address);
  static std::vector<LinkPtr> PairedSessions();
  static void Unregister(const Link* session);

  // Announcement.
  static void Advertise(uint16_t port);
  static void OnLinkSecretChanged();
  static void Reannounce();
  static void StopAnnouncement();
  static void ClearAccountKey();
  // The system's mDNS responder (Avahi), the neighbours' default responder.
  static std::unique_ptr<Announcement> SystemResponder();

  // Feeds.
  static void SendSessions();
  static Json GamesStatusMessage(const Json& status);
  static void SendGamesStatus(const LinkPtr& session);
  static void PushGamesStatus();
  static void PlayEvent(Json event);
  static bool OnPlayRequest(const LinkPtr& session, const Json& message);
  static constexpr const char* SessionsType = "sessions";
  static constexpr const char* GamesStatusType = "games-status";
  static constexpr const char* PlayEventType = "play-event";

 private:
  static std::shared_ptr<CompanionHostNeighbours> Neighbours();
  static void Start();
  static void Stop();
  static void AcceptLoop(int fd);
  static void Admit(int fd, std::string address, std::shared_ptr<void> slot);
  static std::optional<AccountKey> CachedAccountKey();
  static void Register(const LinkPtr& session);
  // A place among the connections not yet admitted; none when the address (empty for a
  // channel: the total only) or the host has no room. Dropping it frees the place.
  static std::shared_ptr<void> TakeSlot(const std::string& address);
  // Counts a pairing code about to be shown; false when the device or the host showed too
  // many within the window.
  static bool MayStartPairing(const std::string& deviceId);
  // Drops the pairings and sessions of an account other than the current one.
  static void KeepAccount();
};

}  // namespace Pylonar::Companion
