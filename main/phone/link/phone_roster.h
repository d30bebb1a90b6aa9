// The devices the phone link knows: the account's phones and PCs as its link list names them,
// the phones found on the local network, and the link id and secret of the running link (empty
// while it is off). It answers whether a device belongs to the account and whether the device
// at the other end of a link is the one asked for.
//
// Every member may be called from any thread; the lists are replaced whole under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/discovery.h"
#include "main/link/link.h"
#include "main/link/peer.h"
#include "main/phone/link/phone_account.h"

namespace Pylonar::Link {

class PhoneRoster {
 public:
  // Kinds of devices in the account's lists and in discovery answers.
  static constexpr const char* PhoneKind = "phone";
  static constexpr const char* PcKind = LanDiscovery::KindPc;
  static constexpr int64_t NearbyMs = 43'200'000;
  static constexpr int64_t PrefixRefreshMs = 30'000;
  static constexpr int64_t FreshPeerMs = 1'500'000;
  static constexpr int64_t TokenRefreshMs = 60'000;

  // localAddresses: this PC's IPv4 addresses; none: PylonarLink::LocalAddresses.
  PhoneRoster(std::shared_ptr<PhoneAccount> account, std::function<std::vector<std::string>()> localAddresses);

  // The lists or the link changed.
  boost::signals2::signal<void()> Changed;

  std::vector<Peer> PhonePeers();
  // The phones linked on the local network now.
  std::vector<Peer> LivePeers();
  bool HasLivePeer();
  bool IsLinked(const std::string& phoneId);
  bool IsLinked(const Peer& peer) { return IsLinked(peer.Id); }
  bool IsNearby(const Peer& peer);
  std::string DisplayName(const Peer& peer);
  // The account's other PCs that take device links (none while the link is off).
  std::optional<std::vector<Peer>> ReachablePeers();
  // The linked PC a host name designates (its label before the first dot among a PC's
  // addresses); none for this PC or while the link is off.
  std::optional<Peer> FindByName(const std::string& hostName);
  // The linked PC that can reach the network of an address (the text before its last dot):
  // none while the link is off, for a text without a dot, or when this PC has an address in
  // that network itself; else the first PC with an address there that is online, else the
  // first with one there.
  std::optional<Peer> PeerOnNetwork(const std::string& address);
  // The account's PC of that id among those that take device links; none while the link is off.
  std::optional<Peer> PcById(const std::string& id);
  // Whether the id is a device of the account (its lists, else the account's registrations).
  bool IsAccountDevice(const std::string& id);
  // Whether the device at the other end of a link is the one asked for and of the account
  // (never this PC): whoever answers at a device's address or line may be another device.
  bool IsTheDeviceAsked(const PylonarLink::ChannelPtr& link, const std::string& askedId);
  // This PC's own addresses (for discovery answers and the announcement); none given: the system's.
  std::vector<std::string> LocalAddresses();

  // --- The link of the run.
  std::string LinkId();
  // The link id and the secret it comes from (both empty while the link is off).
  std::pair<std::string, std::vector<uint8_t>> Link();
  // A run's link, unless the run was stopped meanwhile (a newer run then owns it).
  bool Begin(const std::string& linkId, const std::vector<uint8_t>& secret, const Cloud::StopFlag& stop);
  // The link is off: the phones found and the link id go.
  void End();
  // A newly fetched link id, or none when the last fetch is less than a minute old or the
  // account has none.
  std::optional<std::string> FreshToken();

  // --- The lists.
  // When the account's lists were last read (Unix ms), and the ask to read them at the next cycle.
  int64_t RefreshedAt();
  void Outdate();
  void RefreshLists(int64_t nowMs);
  // The phones discovery found now; each is merged with its record of the account in place.
  // Whether one of them is new.
  bool Found(std::vector<Peer>& found);

  // The network prefix an address is compared by: the part before the last dot of a dotted
  // IPv4 text, else the whole text.
  static std::string Prefix(const std::string& address);
  // The peer of a link entry of the account (kind, id, name, link {addresses, port, direct},
  // lastSeen, online, kept, reachable, pinned); none without an id.
  static std::optional<Peer> PeerOfLink(const nlohmann::json& entry, const std::string& key = {});
  // Kept, reachable and pinned flags of a peer record.
  static bool Kept(const Peer& p) { return p.FlagA; }
  static bool Pinned(const Peer& p) { return p.FlagB; }
  static bool Reachable(const Peer& p) { return p.LiveFlagA; }

 private:
  Peer Merged(const Peer& found) const;  // under mu_

  std::shared_ptr<PhoneAccount> account_;
  std::function<std::vector<std::string>()> localAddresses_;
  std::atomic<int64_t> tokenAt_{-60'000};
  mutable std::mutex mu_;
  std::vector<Peer> live_, phones_, pcs_;
  std::map<std::string, Peer> byId_;
  std::string linkId_;
  std::vector<uint8_t> secret_;
  int64_t refreshedAt_ = 0;  // Unix ms
  std::set<std::string> localPrefixes_;
  int64_t localPrefixesAt_ = -60'000;  // tick ms
};

}  // namespace Pylonar::Link
