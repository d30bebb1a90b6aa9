#include "service/net_keep.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>

#include "platform/clock.h"
#include "platform/net_socket/net_watch.h"
#include "service/parameters.h"

namespace Pylonar::Service {
namespace {

uint32_t HostOrder(uint32_t a) { return ntohl(a); }

bool InRange(uint32_t a, uint32_t network, int prefix) {
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (HostOrder(a) & mask) == (HostOrder(network) & mask);
}

uint32_t MaskOf(uint8_t prefix) { return prefix == 0 ? 0 : htonl(~uint32_t{0} << (32 - prefix)); }

constexpr const char* RoutesParam = "VpnKeepRoutes";

}  // namespace

bool AddressAccepted(uint32_t a, const BaseRoute& base) {
  uint8_t first = static_cast<uint8_t>(a & 0xff);
  if (a == 0 || a == 0xffffffffu || a == ProbeAddress) return false;
  if (first == 0 || first == 127 || first >= 224) return false;
  struct Range {
    uint32_t net;
    int prefix;
  };
  static constexpr Range Rejected[] = {{Ip(169, 254, 0, 0), 16}, {Ip(192, 0, 0, 0), 24}, {Ip(192, 0, 2, 0), 24},
                                        {Ip(198, 51, 100, 0), 24}, {Ip(198, 18, 0, 0), 15}, {Ip(203, 0, 113, 0), 24}};
  for (const auto& r : Rejected) {
    if (InRange(a, r.net, r.prefix)) return false;
  }
  if (base.mask != 0 && (a == base.network || a == (base.network | ~base.mask))) return false;
  static constexpr Range Private[] = {
      {Ip(10, 0, 0, 0), 8}, {Ip(172, 16, 0, 0), 12}, {Ip(192, 168, 0, 0), 16}, {Ip(100, 64, 0, 0), 10}};
  bool inPrivate = false;
  for (const auto& r : Private) inPrivate = inPrivate || InRange(a, r.net, r.prefix);
  if (!inPrivate) return true;
  return base.mask != 0 && (a & base.mask) == base.network && a != base.local;
}

std::string MaskedAddress(uint32_t a) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%u.%u.x.x", a & 0xff, (a >> 8) & 0xff);
  return buf;
}

RouteKeeper::RouteKeeper(NetRoutes& routes, NetLog log) : routes_(routes), log_(std::move(log)) {}

bool RouteKeeper::IsHardware(uint32_t ifindex) { return routes_.HardwareInterface(ifindex).value_or(false); }

std::optional<BaseRoute> RouteKeeper::FindBaseRoute() {
  auto rows = routes_.Routes();
  if (!rows) return std::nullopt;
  // Linux keeps no metric per interface: the route's own metric is the whole cost.
  const RouteRow* best = nullptr;
  for (const auto& r : *rows) {
    if (r.prefixLength != 0 || r.gateway == 0) continue;
    if (!IsHardware(r.ifindex) || !routes_.InterfaceUp(r.ifindex)) continue;
    if (!best || r.metric < best->metric) best = &r;
  }
  if (!best) return std::nullopt;
  auto address = routes_.PreferredAddress(best->ifindex);
  if (!address) return std::nullopt;
  BaseRoute base;
  base.ifindex = best->ifindex;
  base.gateway = best->gateway;
  base.local = address->address;
  base.mask = MaskOf(address->prefixLength);
  base.network = base.local & base.mask;
  return base;
}

std::string RouteKeeper::Register(uint32_t pid, const std::vector<uint32_t>& addresses, bool allowed) {
  std::unique_lock lock(mu_);
  if (!addresses.empty() && !allowed) {
    registrations_.erase(pid);
    return "o";
  }
  if (addresses.empty()) {
    registrations_.erase(pid);
  } else {
    std::vector<uint32_t> accepted;
    if (base_) {
      for (uint32_t a : addresses) {
        if (AddressAccepted(a, *base_) && std::find(accepted.begin(), accepted.end(), a) == accepted.end())
          accepted.push_back(a);
      }
    }
    Registration& reg = registrations_[pid];
    if (reg.addresses.empty()) log_("vpnkeep-register", nullptr, pid);
    reg.addresses = std::move(accepted);
    reg.leaseUntil = Sys::TickMs() + LeaseMs;
  }
  lock.unlock();
  Evaluate();
  lock.lock();
  if (base_) {
    std::string out = "Y";
    out += static_cast<char>(pins_.empty() ? 0 : 1);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((base_->ifindex >> (8 * i)) & 0xff);
    out.append(reinterpret_cast<const char*>(&base_->local), 4);
    return out;
  }
  auto rows = routes_.Routes();
  if (rows) {
    for (const auto& r : *rows) {
      if (r.prefixLength == 0 && routes_.InterfaceUp(r.ifindex)) return "h";
    }
  }
  return "n";
}

void RouteKeeper::LogOnce(uint32_t address, const char* word, uint32_t number) {
  std::string text = std::string(word) + "/" + std::to_string(number);
  auto& last = logMemory_[address];
  if (last == text) return;
  last = text;
  log_(word, MaskedAddress(address).c_str(), number);
}

void RouteKeeper::UnpinLocked(uint32_t address, const Pin& pin) {
  int err = routes_.DeleteHostRoute(pin.ifindex, address, pin.gateway);
  log_("vpnkeep-unpin", MaskedAddress(address).c_str(), static_cast<uint32_t>(err));
  logMemory_.erase(address);
}

void RouteKeeper::UnpinAllLocked(const char* word) {
  if (pins_.empty()) return;
  log_(word, nullptr, static_cast<uint32_t>(pins_.size()));
  for (const auto& [address, pin] : pins_) UnpinLocked(address, pin);
  pins_.clear();
  Save();
}

uint32_t RouteKeeper::PinGateway(uint32_t a) const {
  return base_->mask != 0 && (a & base_->mask) == base_->network ? 0 : base_->gateway;
}

void RouteKeeper::Evaluate() {
  std::lock_guard lock(mu_);
  int64_t now = Sys::TickMs();
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    if (it->second.leaseUntil <= now) {
      log_("vpnkeep-lease-gone", nullptr, it->first);
      it = registrations_.erase(it);
    } else {
      ++it;
    }
  }
  std::set<uint32_t> wanted;
  for (const auto& [pid, reg] : registrations_) wanted.insert(reg.addresses.begin(), reg.addresses.end());

  auto probe = routes_.BestRoute(ProbeAddress);
  uint32_t probeIf = probe ? probe->ifindex : 0;
  bool vpnDefault = probeIf != 0 && !IsHardware(probeIf);

  auto candidate = FindBaseRoute();
  if (!candidate && !base_) {
    // no base
  } else if (!candidate && base_ && routes_.InterfaceUp(base_->ifindex)) {
    // the known base stays
  } else {
    bool changed = candidate && base_ &&
                   (candidate->ifindex != base_->ifindex || candidate->gateway != base_->gateway ||
                    candidate->local != base_->local);
    if (candidate.has_value() != base_.has_value() || changed) {
      log_("vpnkeep-base", candidate ? MaskedAddress(candidate->gateway).c_str() : nullptr,
           candidate ? candidate->ifindex : 0);
    }
    if (changed || !candidate) UnpinAllLocked("vpnkeep-unpin-all base");
    base_ = candidate;
  }

  if (wanted.empty() || !base_) {
    UnpinAllLocked("vpnkeep-unpin-all idle");
    return;
  }

  bool pinsChanged = false;
  std::optional<std::vector<RouteRow>> table;
  for (auto it = pins_.begin(); it != pins_.end();) {
    bool keep = false;
    if (wanted.count(it->first)) {
      if (vpnDefault) {
        keep = true;
      } else if (routes_.InterfaceUp(it->second.virtualIf) && it->second.before) {
        if (!table) table = routes_.Routes();
        const RouteRow& b = *it->second.before;
        keep = table && std::any_of(table->begin(), table->end(), [&](const RouteRow& r) {
                 return r.ifindex == b.ifindex && r.destination == b.destination &&
                        r.prefixLength == b.prefixLength && r.gateway == b.gateway;
               });
      }
    }
    if (keep) {
      ++it;
    } else {
      UnpinLocked(it->first, it->second);
      it = pins_.erase(it);
      pinsChanged = true;
    }
  }

  std::erase_if(hourSet_, [&](const auto& e) { return now - e.second >= HourSetMs; });
  std::erase_if(backoff_, [&](const auto& e) { return now - e.second >= BackoffMs; });
  std::erase_if(foreign_, [&](uint32_t a) { return !wanted.count(a); });
  std::erase_if(logMemory_, [&](const auto& e) { return !wanted.count(e.first) && !pins_.count(e.first); });

  for (uint32_t a : wanted) {
    if (auto pin = pins_.find(a); pin != pins_.end()) {
      Pin& p = pin->second;
      auto best = routes_.BestRoute(a);
      bool present = best && best->destination == a && best->prefixLength == 32 && best->protocol == PinProtocol &&
                     best->ifindex == p.ifindex && best->gateway == p.gateway;
      if (!present || now - p.renewedAt >= RenewMs) {
        int err = routes_.AddHostRoute(p.ifindex, a, p.gateway, present);
        if (!present) LogOnce(a, err == 0 ? "vpnkeep-repin" : "vpnkeep-repin-fail", static_cast<uint32_t>(err));
        else if (err != 0) LogOnce(a, "vpnkeep-renew-fail", static_cast<uint32_t>(err));
        p.renewedAt = now;
      }
      continue;
    }
    if (foreign_.count(a) || backoff_.count(a)) continue;
    auto best = routes_.BestRoute(a);
    uint32_t bestIf = best ? best->ifindex : 0;
    bool virtualRoute = bestIf != 0 && bestIf != base_->ifindex && !IsHardware(bestIf);
    if (!vpnDefault && !virtualRoute) continue;
    if (pins_.size() >= MaxPins) {
      LogOnce(a, "vpnkeep-cap", static_cast<uint32_t>(MaxPins));
      continue;
    }
    if (!hourSet_.count(a) && hourSet_.size() >= HourSetCap) {
      LogOnce(a, "vpnkeep-hour-cap", 0);
      continue;
    }
    uint32_t gateway = PinGateway(a);
    // A host route for the address that is not ours belongs to someone else: never touched.
    bool taken = best && best->destination == a && best->prefixLength == 32 && best->protocol != PinProtocol;
    int err = taken ? EEXIST : routes_.AddHostRoute(base_->ifindex, a, gateway, false);
    if (err == EEXIST) {
      foreign_.insert(a);
      LogOnce(a, "vpnkeep-foreign", 0);
    } else if (err != 0) {
      LogOnce(a, "vpnkeep-pin-fail", static_cast<uint32_t>(err));
      backoff_[a] = now;
    } else {
      LogOnce(a, "vpnkeep-pin", base_->ifindex);
      Pin p;
      p.ifindex = base_->ifindex;
      p.gateway = gateway;
      p.virtualIf = vpnDefault ? probeIf : bestIf;
      p.renewedAt = now;
      p.before = best;
      pins_[a] = p;
      hourSet_.emplace(a, now);
      pinsChanged = true;
    }
  }
  if (pinsChanged) Save();
}

void RouteKeeper::Save() {
  std::string text;
  for (const auto& [a, p] : pins_) {
    text += std::to_string(a) + "/" + std::to_string(p.ifindex) + "/" + std::to_string(p.gateway) + ";";
  }
  UpdateParams([&](ParamsDoc& doc) {
    if (text.empty()) doc.erase(RoutesParam);
    else doc[RoutesParam] = text;
  });
}

void RouteKeeper::RemoveLeftovers() {
  std::lock_guard lock(mu_);
  ParamsDoc doc = LoadParams();
  auto it = doc.find(RoutesParam);
  if (it == doc.end()) return;
  std::string text = it->is_string() ? it->get<std::string>() : std::string();
  if (text.size() > 8190) text.resize(8190);
  uint32_t pieces = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    unsigned long a = 0, ifindex = 0, gateway = 0;
    char tail = 0;
    if (std::sscanf(piece.c_str(), "%lu/%lu/%lu%c", &a, &ifindex, &gateway, &tail) == 3 && a <= 0xffffffffu &&
        ifindex <= 0xffffffffu && gateway <= 0xffffffffu) {
      Pin p;
      p.ifindex = static_cast<uint32_t>(ifindex);
      p.gateway = static_cast<uint32_t>(gateway);
      UnpinLocked(static_cast<uint32_t>(a), p);
      ++pieces;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  log_("vpnkeep-leftover", nullptr, pieces);
  UpdateParams([](ParamsDoc& d) { d.erase(RoutesParam); });
}

void RouteKeeper::Stop() {
  std::lock_guard lock(mu_);
  UnpinAllLocked("vpnkeep-unpin-all stop");
}

bool RouteKeeper::Idle() {
  std::lock_guard lock(mu_);
  return registrations_.empty() && pins_.empty();
}

std::vector<uint32_t> RouteKeeper::PinnedAddresses() {
  std::lock_guard lock(mu_);
  std::vector<uint32_t> out;
  for (const auto& [a, p] : pins_) out.push_back(a);
  return out;
}

// The thread: leftovers, then an evaluation per change or period, then the unpin at stop.
class RouteKeepWorker::Impl {
 public:
  explicit Impl(RouteKeeper& keeper) : keeper_(keeper) {}
  ~Impl() { Stop(); }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Wake() {
    {
      std::lock_guard lock(mu_);
      wake_ = true;
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    keeper_.RemoveLeftovers();
    auto watch = Sys::AddressWatch::Start([this] { Wake(); });
    for (;;) {
      try {
        keeper_.Evaluate();
      } catch (...) {
      }
      bool idle = keeper_.Idle();
      std::unique_lock lock(mu_);
      auto ready = [&] { return stop_ || wake_; };
      if (idle) cv_.wait(lock, ready);
      else cv_.wait_for(lock, std::chrono::milliseconds(KeepPeriodMs), ready);
      if (stop_) break;
      wake_ = false;
      // Changes come in bursts: let a burst settle before the next evaluation.
      if (cv_.wait_for(lock, std::chrono::milliseconds(150), [&] { return stop_; })) break;
    }
    watch.reset();
    keeper_.Stop();
  }

  RouteKeeper& keeper_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool wake_ = false;
};

RouteKeepWorker::RouteKeepWorker(std::unique_ptr<NetRoutes> routes, NetLog log)
    : routes_(std::move(routes)), keeper_(*routes_, std::move(log)), impl_(std::make_unique<Impl>(keeper_)) {}

RouteKeepWorker::~RouteKeepWorker() { impl_->Stop(); }

void RouteKeepWorker::Start() { impl_->Start(); }

void RouteKeepWorker::Stop() { impl_->Stop(); }

}  // namespace Pylonar::Service
