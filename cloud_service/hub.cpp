/*
 * Keeps this instance's connections by account and sends to them or closes them by account, device
 * or session. Peers picks the targets under mu_, and Send and Close run on that copy after the
 * lock is gone. Sends and closes meant for every instance act here first and then hand relay_ an
 * event with short keys, which Deliver turns back into the same action on the receiving side. Join
 * numbers, kept in peer->joined and latestJoin_ under mu_, settle which connection of a device
 * stays.
 */
#include "cloud_service/hub.h"

#include <algorithm>
#include <limits>

#include "cloud_service/log.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

void Hub::Join(const std::shared_ptr<HubPeer>& peer) {
  std::lock_guard lock(mu_);
  byAccount_.emplace(peer->account, peer);
}

namespace {
// The number of a join being numbered: no word of another join closes it until it has its own.
constexpr int64_t Numbering = std::numeric_limits<int64_t>::max();
}  // namespace

void Hub::JoinReplacing(const std::shared_ptr<HubPeer>& peer) {
  const std::string account = peer->account, device = peer->device;
  // Closing comes before joining here, as CloseDevice would otherwise reach the new peer too. With
  // an empty device it returns at once, so the peer merely joins.
  if (!numbers_ || device.empty()) {
    CloseDevice(account, device, 1000, "replaced");
    Join(peer);
    return;
  }
  // Joined before it is numbered: word of a later join that comes meanwhile is kept for it.
  {
    std::lock_guard lock(mu_);
    // The largest value is never below a join's number, so CloseJoinedBefore spares this peer
    // while numbers_ runs outside the lock.
    peer->joined = Numbering;
    byAccount_.emplace(account, peer);
  }
  int64_t number = 0;
  try {
    number = numbers_();
  } catch (const std::exception& e) {
    Log::Warn(std::string("hub: a join went unnumbered: ") + e.what());
  }
  // Reached with 0 when numbers_ threw. The new peer is already in the map, so it has to be
  // skipped by hand below.
  if (number <= 0) {
    {
      std::lock_guard lock(mu_);
      // 0 lies below every positive number, so a later numbered join can close this peer; left at
      // the maximum it would outlast them all.
      peer->joined = 0;
    }
    for (auto& p : Peers(account, device))
      if (p != peer) p->Close(1000, "replaced");
    // Without "j", Deliver closes the device's connections on the other side whatever their
    // numbers.
    if (relay_) relay_({{"k", "close"}, {"a", account}, {"d", device}, {"c", 1000}, {"r", "replaced"}});
    return;
  }
  CloseJoinedBefore(account, device, number, peer, 1000, "replaced");
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"d", device}, {"c", 1000}, {"r", "replaced"}, {"j", number}});
}

// `except` is the peer just numbered here, or null when Deliver passes on word of another
// instance's join.
void Hub::CloseJoinedBefore(const std::string& account, const std::string& device, int64_t number,
                            const std::shared_ptr<HubPeer>& except, int code, const std::string& reason) {
  std::vector<std::shared_ptr<HubPeer>> before;
  bool outdated = false;
  {
    std::lock_guard lock(mu_);
    bool here = false;
    auto [a, b] = byAccount_.equal_range(account);
    for (auto it = a; it != b; ++it) {
      auto p = it->second.lock();
      if (!p || p->device != device) continue;
      here = true;
      if (p != except && p->joined < number) before.push_back(std::move(p));
    }
    // With no connection of the device here, no join can be waiting for the number, so none is
    // kept.
    if (here) {
      // A new entry starts at 0. Say word of join 8 arrives while a peer here is being numbered:
      // latest becomes 8 and the peer stays. If its own number then turns out to be 7, 8 > 7 marks
      // it outdated and it is closed below; with 9 it stays and the device's peers numbered under
      // 9 close.
      int64_t& latest = latestJoin_[{account, device}];
      // A join numbered before one already heard of is the one replaced.
      if (except) {
        outdated = latest > number;
        except->joined = number;
      }
      latest = std::max(latest, number);
    }
  }
  // Outside mu_, which is not recursive: a Close that led back into the hub would lock it twice.
  for (auto& p : before) p->Close(code, reason);
  if (outdated) except->Close(code, reason);
}

// Also sweeps out the account's entries whose peer is gone. The join number goes with the device's
// last connection here, so latestJoin_ does not grow with devices that have left.
void Hub::Leave(const std::shared_ptr<HubPeer>& peer) {
  std::lock_guard lock(mu_);
  bool deviceHere = false;
  auto [a, b] = byAccount_.equal_range(peer->account);
  for (auto it = a; it != b;) {
    auto p = it->second.lock();
    if (!p || p == peer) {
      it = byAccount_.erase(it);
    } else {
      deviceHere = deviceHere || p->device == peer->device;
      ++it;
    }
  }
  if (!deviceHere) latestJoin_.erase({peer->account, peer->device});
}

// An empty device or session matches any, which is why ToDevice, CloseDevice, CloseSession and
// Online turn an empty name away first. The shared pointers keep the peers alive once the lock is
// released.
std::vector<std::shared_ptr<HubPeer>> Hub::Peers(const std::string& account, const std::string& device,
                                                 const std::string& session) {
  std::vector<std::shared_ptr<HubPeer>> out;
  std::lock_guard lock(mu_);
  auto [a, b] = byAccount_.equal_range(account);
  for (auto it = a; it != b; ++it)
    if (auto p = it->second.lock();
        p && (device.empty() || p->device == device) && (session.empty() || p->session == session))
      out.push_back(std::move(p));
  return out;
}

void Hub::SendHere(const std::string& account, const std::string& device, const std::string& exceptDevice,
                   const std::string& text) {
  for (auto& p : Peers(account, device))
    if (exceptDevice.empty() || p->device != exceptDevice) p->Send(text);
}

void Hub::CloseHere(const std::string& account, const std::string& device, const std::string& session, int code,
                    const std::string& reason) {
  for (auto& p : Peers(account, device, session)) p->Close(code, reason);
}

void Hub::ToAccount(const std::string& account, const nlohmann::json& message, const std::string& exceptDevice) {
  const std::string text = message.dump();
  SendHere(account, {}, exceptDevice, text);
  if (relay_) relay_({{"k", "to"}, {"a", account}, {"x", exceptDevice}, {"t", text}});
}

void Hub::ToDevice(const std::string& account, const std::string& device, const nlohmann::json& message,
                   const std::string& wake) {
  if (device.empty()) return;
  const std::string text = message.dump();
  SendHere(account, device, {}, text);
  if (!relay_) return;
  nlohmann::json event = {{"k", "to"}, {"a", account}, {"d", device}, {"t", text}};
  if (!wake.empty()) event["w"] = wake;
  relay_(event);
}

void Hub::CloseAccount(const std::string& account, int code, const std::string& reason) {
  CloseHere(account, {}, {}, code, reason);
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"c", code}, {"r", reason}});
}

void Hub::CloseDevice(const std::string& account, const std::string& device, int code, const std::string& reason) {
  if (device.empty()) return;
  CloseHere(account, device, {}, code, reason);
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"d", device}, {"c", code}, {"r", reason}});
}

void Hub::CloseSession(const std::string& account, const std::string& session, int code, const std::string& reason) {
  if (session.empty()) return;
  CloseHere(account, {}, session, code, reason);
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"s", session}, {"c", code}, {"r", reason}});
}

size_t Hub::Count(const std::string& account, const std::string& device) { return Peers(account, device).size(); }

void Hub::CloseAllHere(int code, const std::string& reason) {
  std::vector<std::shared_ptr<HubPeer>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [account, weak] : byAccount_)
      if (auto p = weak.lock()) all.push_back(std::move(p));
  }
  for (auto& p : all) p->Close(code, reason);
}

std::vector<std::shared_ptr<HubPeer>> Hub::AllHere() {
  std::vector<std::shared_ptr<HubPeer>> all;
  std::lock_guard lock(mu_);
  for (auto& [account, weak] : byAccount_)
    if (auto p = weak.lock()) all.push_back(std::move(p));
  return all;
}

// Uses only calls that stay on this instance, so a delivered event never goes back to relay_ and
// cannot circle between instances.
void Hub::Deliver(const nlohmann::json& event) {
  const std::string kind = JF::Text(event, "k"), account = JF::Text(event, "a"), device = JF::Text(event, "d");
  if (account.empty()) return;
  if (kind == "to") SendHere(account, device, JF::Text(event, "x"), JF::Text(event, "t"));
  if (kind != "close") return;
  // Word of a numbered join closes only the device's connections that joined before it.
  if (const int64_t joined = JF::Int(event, "j", 0); joined > 0 && !device.empty()) {
    CloseJoinedBefore(account, device, joined, nullptr, JF::Int(event, "c", 4000), JF::Text(event, "r"));
    return;
  }
  // An event from CloseAccount carries neither "d" nor "s" and so reaches the whole account. 4000
  // is used when the event has no code.
  CloseHere(account, device, JF::Text(event, "s"), JF::Int(event, "c", 4000), JF::Text(event, "r"));
}

bool Hub::Online(const std::string& account, const std::string& device) {
  return !device.empty() && !Peers(account, device).empty();
}

// Counts entries, so one whose peer is gone still counts until a Leave of the same account sweeps
// it.
size_t Hub::Connections() {
  std::lock_guard lock(mu_);
  return byAccount_.size();
}

}  // namespace Pylonar::CloudService
