/*
 * Metering answers pass from the source's cost bits through IsMeteredCost to FrameCap, while
 * change notices go from the source to Watchers::Forward and on to the handlers. Watchers is
 * shared, so the source's callback needs only a weak reference to it. The route and subnet checks
 * keep no state of their own here: they reduce the interface list to IPv4 text or to masked 32-bit
 * numbers and compare those.
 */
#include "main/rdp/network_watch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <map>
#include <vector>

#include "main/base/prefs.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

struct MeteredNet::Watchers {
  std::mutex lock;
  Metering::INetworkCost* source = nullptr;
  bool subscribed = false;
  int64_t next = 1;
  std::map<int64_t, MeteredNet::Handler> handlers;

  // Calls the handlers on a copy, outside the lock, so a handler may itself call Watch or Unwatch.
  // A handler removed during a pass can therefore still run once.
  void Forward() {
    std::vector<MeteredNet::Handler> copy;
    {
      std::lock_guard guard(lock);
      for (auto& [id, h] : handlers) copy.push_back(h);
    }
    for (auto& h : copy) h();
  }
};

namespace {

std::optional<uint32_t> Ipv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

int PrefixOf(const std::string& mask) {
  auto m = Ipv4(mask);
  return m ? std::popcount(*m) : -1;
}

}  // namespace

MeteredNet::MeteredNet(Metering::INetworkCost* source) : w_(std::make_shared<Watchers>()) { w_->source = source; }

MeteredNet::~MeteredNet() = default;

// A cost of 0 counts as unmetered, and the Unrestricted bit outweighs all other bits.
bool MeteredNet::IsMeteredCost(uint32_t cost) { return cost != 0 && !(cost & Metering::Cost::Unrestricted); }

bool MeteredNet::IsMetered() const {
  Metering::INetworkCost* source = w_->source;
  uint32_t cost = 0;
  return source && source->Query(cost) && IsMeteredCost(cost);
}

int32_t MeteredNet::ParseCap(const std::string& text) {
  std::string t(Sys::TrimAscii(text));
  if (t.empty()) return 0;
  // from_chars accepts no leading plus, so "+30" loses it here and gives 30; "15 fps", "-5" and
  // numbers beyond 32 bits give 0.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || v <= 0) return 0;
  return v;
}

int32_t MeteredNet::FrameCap() const {
  if (!IsMetered()) return 0;
  return ParseCap(Base::Prefs::GetString(FrameCapKey, FrameCapDefault));
}

int64_t MeteredNet::Watch(Handler handler) {
  std::lock_guard lock(w_->lock);
  int64_t id = w_->next++;
  w_->handlers.emplace(id, std::move(handler));
  // One subscription serves all handlers. Subscribe runs with the lock held and Forward takes the
  // same lock, so the source must not call back from inside Subscribe.
  if (!w_->subscribed && w_->source) {
    w_->subscribed = true;
    // The subscription lasts as long as the source; it ends its work when this object is gone.
    std::weak_ptr<Watchers> weak = w_;
    w_->source->Subscribe([weak] {
      if (auto w = weak.lock()) w->Forward();
    });
  }
  return id;
}

void MeteredNet::Unwatch(int64_t id) {
  std::lock_guard lock(w_->lock);
  w_->handlers.erase(id);
}

std::string RouteWatch::SnapshotOf(const std::vector<Sys::NetInterface>& interfaces) {
  std::vector<std::string> texts;
  for (const auto& i : interfaces) {
    // Virtual covers tunnels and VPN interfaces, which are no local network of their own.
    if (!i.up || i.kind == Sys::NetKind::Loopback || i.kind == Sys::NetKind::Virtual) continue;
    for (const auto& a : i.addresses)
      if (!a.v6) texts.push_back(a.text);
  }
  // Sorted so that a different order of interfaces does not look like a different network.
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (size_t k = 0; k < texts.size(); ++k) out += (k ? Separator : "") + texts[k];
  return out;
}

std::string RouteWatch::Snapshot() {
  try {
    return SnapshotOf(Sys::ListNetInterfaces());
  } catch (...) {
    return Failed;
  }
}

// Without a stored snapshot nothing counts as changed, nor does an empty one, as when no interface
// is up.
bool RouteWatch::Changed(RouteKind kind, const std::string& now) const {
  if (kind != RouteKind::Lan || !snapshot_) return false;
  return !now.empty() && now != *snapshot_;
}

bool LocalSubnet::Has(const std::string& address) { return Has(address, Sys::ListNetInterfaces()); }

bool LocalSubnet::Has(const std::string& address, const std::vector<Sys::NetInterface>& interfaces) {
  auto target = Ipv4(address);
  if (!target) return false;
  for (const auto& i : interfaces) {
    if (!i.up || i.kind == Sys::NetKind::Loopback) continue;
    for (const auto& a : i.addresses) {
      if (a.v6) continue;
      auto mine = Ipv4(a.text);
      int prefix = PrefixOf(a.mask);
      if (!mine || prefix < 8 || prefix > 32) continue;
      uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
      if ((*mine & mask) == (*target & mask)) return true;
    }
  }
  return false;
}

}  // namespace Pylonar::Rdp
