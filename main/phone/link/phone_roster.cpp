/*
 * Keeps the lists of phones and PCs and the running link's id and secret, and answers questions
 * from copies taken under one mutex. PhoneRun drives it: Begin sets the link, RefreshLists loads
 * the account's devices, Found replaces the phones seen on the local network, and End switches the
 * link off. Records from discovery are merged with the account's record of the same id, both when
 * they are found and when the lists are reloaded. The mutex is not recursive, so helpers that lock
 * it are called before a method takes it, and account requests run without it.
 */
#include "main/phone/link/phone_roster.h"

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/link/net.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
namespace JsonFields = Base::JsonFields;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }
}  // namespace

PhoneRoster::PhoneRoster(std::shared_ptr<PhoneAccount> account, std::function<std::vector<std::string>()> localAddresses)
    : account_(std::move(account)), localAddresses_(std::move(localAddresses)) {}

std::vector<std::string> PhoneRoster::LocalAddresses() {
  return localAddresses_ ? localAddresses_() : PL::LocalAddresses();
}

// Live phones come first and win over the account's record of the same id: live {A} and account
// {A, B} give the live A, then B.
std::vector<Peer> PhoneRoster::PhonePeers() {
  std::lock_guard lock(mu_);
  std::vector<Peer> out = live_;
  for (const auto& p : phones_)
    if (std::none_of(live_.begin(), live_.end(), [&](const Peer& l) { return l.Id == p.Id; })) out.push_back(p);
  return out;
}

std::vector<Peer> PhoneRoster::LivePeers() {
  std::lock_guard lock(mu_);
  return live_;
}

bool PhoneRoster::HasLivePeer() {
  std::lock_guard lock(mu_);
  return !live_.empty();
}

bool PhoneRoster::IsLinked(const std::string& phoneId) {
  std::lock_guard lock(mu_);
  return std::any_of(live_.begin(), live_.end(), [&](const Peer& l) { return l.Id == phoneId; });
}

std::string PhoneRoster::Prefix(const std::string& address) {
  if (std::count(address.begin(), address.end(), '.') != 3) return address;
  return address.substr(0, address.rfind('.'));
}

// A linked phone is near by definition. Otherwise it must have been seen within 12 hours
// (43,200,000 ms) and share a network prefix with this PC.
bool PhoneRoster::IsNearby(const Peer& peer) {
  if (IsLinked(peer)) return true;
  if (Sys::UnixMs() - peer.LastSeen > NearbyMs) return false;
  std::set<std::string> prefixes;
  {
    std::lock_guard lock(mu_);
    // The prefixes are cached for 30 s. The start value of -60,000 makes the first call read them
    // even at tick 0. The address callback runs under the lock here, so it must not call back into
    // the roster.
    if (Sys::TickMs() - localPrefixesAt_ > PrefixRefreshMs) {
      localPrefixes_.clear();
      for (const auto& a : LocalAddresses()) localPrefixes_.insert(Prefix(a));
      localPrefixesAt_ = Sys::TickMs();
    }
    prefixes = localPrefixes_;
  }
  return std::any_of(peer.Addresses.begin(), peer.Addresses.end(),
                     [&](const std::string& a) { return prefixes.count(Prefix(a)) > 0; });
}

// The count includes the peer itself when it is listed, so 2 means a shared name. Two phones
// called "Pixel", one with an id ending in 1234, show that one as "Pixel · 1234".
std::string PhoneRoster::DisplayName(const Peer& peer) {
  const auto all = PhonePeers();
  const auto same = std::count_if(all.begin(), all.end(), [&](const Peer& p) { return p.Name == peer.Name; });
  if (same < 2) return peer.Name;
  const std::string tail = peer.Id.size() > 4 ? peer.Id.substr(peer.Id.size() - 4) : peer.Id;
  return peer.Name + " · " + tail;
}

// No value means the link is off; an empty list means it is on but no PC takes links.
std::optional<std::vector<Peer>> PhoneRoster::ReachablePeers() {
  std::lock_guard lock(mu_);
  if (linkId_.empty()) return std::nullopt;
  std::vector<Peer> out;
  for (const auto& p : pcs_)
    if (Reachable(p)) out.push_back(p);
  return out;
}

std::optional<Peer> PhoneRoster::PeerOnNetwork(const std::string& address) {
  const size_t dot = address.rfind('.');
  if (dot == std::string::npos || LinkId().empty()) return std::nullopt;
  const std::string network = address.substr(0, dot);
  for (const auto& own : LocalAddresses())
    if (own.rfind(network + ".", 0) == 0) return std::nullopt;
  std::lock_guard lock(mu_);
  auto there = [&](const Peer& p) {
    return std::any_of(p.Addresses.begin(), p.Addresses.end(), [&](const std::string& a) { return Prefix(a) == network; });
  };
  // RefreshLists sorts pcs_ by last sight, so the first match in each pass is the PC seen most
  // recently.
  for (const auto& p : pcs_)
    if (p.Online && there(p)) return p;
  for (const auto& p : pcs_)
    if (there(p)) return p;
  return std::nullopt;
}

std::optional<Peer> PhoneRoster::PcById(const std::string& id) {
  std::lock_guard lock(mu_);
  if (linkId_.empty()) return std::nullopt;
  for (const auto& p : pcs_)
    if (p.Id == id) return p;
  return std::nullopt;
}

// The whole label must equal an entry of a PC's addresses, so "office.lan" finds a PC that lists
// "office". A dotted IPv4 text is cut to its first number and does not match its own full address.
std::optional<Peer> PhoneRoster::FindByName(const std::string& hostName) {
  const std::string label = hostName.substr(0, hostName.find('.'));
  if (LinkId().empty()) return std::nullopt;
  if (!label.empty()) {
    const std::string own = Sys::AsciiLower(label + ".");
    for (const auto& a : PL::OwnAddressTexts())
      if (Sys::AsciiLower(a).rfind(own, 0) == 0) return std::nullopt;
  }
  if (label.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  auto holds = [&](const Peer& p) { return std::find(p.Addresses.begin(), p.Addresses.end(), label) != p.Addresses.end(); };
  // A pinned PC goes before one that merely comes earlier in the list.
  for (const auto& p : pcs_)
    if (Pinned(p) && holds(p)) return p;
  for (const auto& p : pcs_)
    if (holds(p)) return p;
  return std::nullopt;
}

// The cached lists answer first and spare a request to the account. The lock is released before
// HasDevice, which may throw; an account that cannot be read means "no".
bool PhoneRoster::IsAccountDevice(const std::string& id) {
  if (id.empty() || (account_ && id == account_->DeviceId())) return false;
  auto known = [&] {
    std::lock_guard lock(mu_);
    return byId_.count(id) > 0 ||
           std::any_of(pcs_.begin(), pcs_.end(), [&](const Peer& p) { return p.Id == id; }) ||
           std::any_of(live_.begin(), live_.end(), [&](const Peer& p) { return p.Id == id; });
  };
  if (known()) return true;
  try {
    return account_ && account_->HasDevice(id);
  } catch (const std::exception& e) {
    Log(std::string("the account's devices could not be read: ") + e.what());
    return false;
  }
}

bool PhoneRoster::IsTheDeviceAsked(const PL::ChannelPtr& link, const std::string& askedId) {
  if (link->PeerId() == askedId && IsAccountDevice(askedId)) return true;
  Log("the device that answered (" + link->PeerName() + ") is not the one asked for");
  return false;
}

std::string PhoneRoster::LinkId() {
  std::lock_guard lock(mu_);
  return linkId_;
}

std::pair<std::string, std::vector<uint8_t>> PhoneRoster::Link() {
  std::lock_guard lock(mu_);
  return {linkId_, secret_};
}

bool PhoneRoster::Begin(const std::string& linkId, const std::vector<uint8_t>& secret, const Cloud::StopFlag& stop) {
  std::lock_guard lock(mu_);
  // The flag is tested under the same lock End takes. PhoneRun::Stop requests the stop before it
  // calls End, so either this test sees it or End clears what is set here; a stopped run cannot
  // leave its link behind.
  if (stop.Requested()) return false;
  linkId_ = linkId;
  secret_ = secret;
  // Zero makes the run's first cycle read the account's lists.
  refreshedAt_ = 0;
  return true;
}

// The PCs and the by-id records stay, but the PC lookups test the link id first and so return
// nothing.
void PhoneRoster::End() {
  std::lock_guard lock(mu_);
  live_ = {};
  phones_ = {};
  // Without a run the link is off: calls and channels say so.
  linkId_.clear();
  secret_.clear();
}

std::optional<std::string> PhoneRoster::FreshToken() {
  const int64_t now = Sys::TickMs();
  // The exchange lets one of several simultaneous callers through. The time is claimed before the
  // request, so a failed one also uses up the minute: after a try at tick 100,000 the next is
  // possible at 160,000.
  int64_t last = tokenAt_.load();
  // One cloud request a minute, shared by every caller.
  if (now - last < TokenRefreshMs || !tokenAt_.compare_exchange_strong(last, now)) return std::nullopt;
  auto secret = account_->ReloadLinkSecret();
  if (!secret || secret->empty()) return std::nullopt;
  return PL::DeriveHex(*secret);
}

int64_t PhoneRoster::RefreshedAt() {
  std::lock_guard lock(mu_);
  return refreshedAt_;
}

void PhoneRoster::Outdate() {
  std::lock_guard lock(mu_);
  refreshedAt_ = 0;
}

// The caller's records are merged in place and then replace the live list, so phones that no
// longer answer drop out. "New" is judged against the list before that.
bool PhoneRoster::Found(std::vector<Peer>& found) {
  bool anyNew = false;
  std::lock_guard lock(mu_);
  for (auto& p : found) p = Merged(p);
  if (found.size() != live_.size()) Log(std::to_string(found.size()) + " phone(s) on the local network");
  for (const auto& p : found)
    if (std::none_of(live_.begin(), live_.end(), [&](const Peer& l) { return l.Id == p.Id; })) anyNew = true;
  live_ = found;
  return anyNew;
}

// Name, addresses, port, time and link key come from discovery, the remaining fields from the
// account. An empty discovered name keeps the account's.
Peer PhoneRoster::Merged(const Peer& found) const {
  auto it = byId_.find(found.Id);
  if (it == byId_.end()) return found;
  Peer p = it->second;
  p.Name = found.Name.empty() ? p.Name : found.Name;
  p.Addresses = found.Addresses;
  p.Port = found.Port;
  p.LastSeen = found.LastSeen;
  p.LinkKey = found.LinkKey;
  return p;
}

void PhoneRoster::RefreshLists(int64_t nowMs) {
  std::string linkId, ownId = account_->DeviceId();
  {
    std::lock_guard lock(mu_);
    // Set before the request, so a failing account is asked again after the usual interval and not
    // in every cycle. The old lists stay in that case.
    refreshedAt_ = nowMs;
    linkId = linkId_;
  }
  std::vector<Peer> devices;
  try {
    devices = account_->Devices();
  } catch (const std::exception& e) {
    Log(std::string("the account's devices could not be read: ") + e.what());
    return;
  }
  // Pinned, online or seen within 25 minutes (1,500,000 ms).
  auto fresh = [&](const Peer& p) { return Pinned(p) || p.Online || nowMs - p.LastSeen < FreshPeerMs; };
  std::vector<Peer> phones, pcs;
  std::map<std::string, Peer> byId;
  for (auto p : devices) {
    p.LinkKey = linkId;
    if (p.Kind == PhoneKind) {
      // When the account lists an id more than once, the entry seen last is the one discovery
      // results are merged with.
      auto& newest = byId[p.Id];
      if (newest.Id.empty() || p.LastSeen > newest.LastSeen) newest = p;
      if (fresh(p) || Kept(p)) phones.push_back(p);
    } else if (p.Kind == PcKind && Reachable(p) && p.Id != ownId && fresh(p)) {
      pcs.push_back(p);
    }
  }
  std::stable_sort(pcs.begin(), pcs.end(), [](const Peer& a, const Peer& b) { return a.LastSeen > b.LastSeen; });
  std::lock_guard lock(mu_);
  phones_ = std::move(phones);
  pcs_ = std::move(pcs);
  byId_ = std::move(byId);
  // Live phones take over the new account data, so this has to follow the replacement of byId_.
  std::vector<Peer> live;
  for (const auto& p : live_) live.push_back(Merged(p));
  live_ = std::move(live);
}

std::optional<Peer> PhoneRoster::PeerOfLink(const Json& entry, const std::string& key) {
  if (!entry.is_object()) return std::nullopt;
  Peer p;
  p.Id = JsonFields::Text(entry, "deviceId");
  if (p.Id.empty()) p.Id = key;
  if (p.Id.empty()) return std::nullopt;
  p.Name = JsonFields::Text(entry, "name");
  p.Kind = JsonFields::Text(entry, "kind");
  auto link = entry.find("link");
  // The address fields may sit in a nested "link" object or in the entry itself.
  const Json& reach = link != entry.end() && link->is_object() ? *link : entry;
  if (auto a = reach.find("addresses"); a != reach.end() && a->is_array())
    for (const Json& address : *a)
      if (address.is_string() && !address.get<std::string>().empty()) p.Addresses.push_back(address.get<std::string>());
  const int64_t port = JsonFields::Whole(reach, "port", 0);
  // A port outside 1 to 65535, such as 70000, becomes 0 and the entry is still used.
  p.Port = port > 0 && port <= 65535 ? static_cast<int32_t>(port) : 0;
  p.TextA = JsonFields::Text(reach, "direct");
  p.LastSeen = JsonFields::Whole(entry, "lastSeen", 0);
  p.Online = JsonFields::Flag(entry, "online");
  p.FlagA = JsonFields::Flag(entry, "kept");
  p.FlagB = JsonFields::Flag(entry, "pinned");
  p.LiveFlagA = JsonFields::Flag(entry, "reachable") || JsonFields::Flag(reach, "reachable");
  return p;
}

}  // namespace Pylonar::Link
