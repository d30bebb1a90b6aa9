#include "main/link/udp/tunnel_raw_udp.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/udp_neighbours.h"
#include "main/link/messages.h"

namespace Pylonar::Link {
namespace {

constexpr size_t MaxTunnelPayload = 65000;

void Log(const std::string& line) { Base::Platform::Log(line); }

uint64_t Be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

TunnelRawUdp::TunnelRawUdp(UdpNeighbours neighbours) : neighbours_(std::move(neighbours)) {}

TunnelRawUdp::~TunnelRawUdp() {
  // Whoever served a tunnel has returned; what is left is closed and its threads joined.
  std::vector<TunPtr> left;
  {
    std::lock_guard l(lock_);
    left = tunnels_;
  }
  for (const auto& t : left) Close(t);
  std::shared_ptr<UdpSocket> own;
  {
    std::lock_guard l(lock_);
    own = std::move(own_);
    if (ownReader_.joinable()) finished_.push_back(std::move(ownReader_));
  }
  if (own) own->Close();
  ReapFinished();
}

void TunnelRawUdp::ReapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard l(lock_);
    done.swap(finished_);
  }
  for (auto& t : done) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  }
}

void TunnelRawUdp::ReaderLoop(const std::shared_ptr<UdpSocket>& socket) {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    Endpoint4 from;
    const int n = socket->Receive(buf.data(), buf.size(), &from, 100);
    if (n == -2) return;
    if (n == -3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (n < 0) continue;
    if (static_cast<size_t>(n) < Sealed::Overhead || buf[0] != Sealed::Magic) continue;
    try {
      Foreign(buf.data(), static_cast<size_t>(n), from);
    } catch (const std::exception&) {
      if (socket->Closed()) return;
    }
  }
}

// ---- Tun ----

TunnelRawUdp::Tun::Tun(const std::array<uint8_t, 32>& key, std::shared_ptr<UdpSocket> target, std::string description)
    : cipher_(key), target_(std::move(target)), description_(std::move(description)) {}

TunnelRawUdp::Tun::~Tun() {
  Dispose();
  if (pump_.joinable()) {
    if (pump_.get_id() == std::this_thread::get_id()) pump_.detach();
    else pump_.join();
  }
}

void TunnelRawUdp::Tun::Dispose() {
  if (closed_.exchange(true)) return;
  if (target_) target_->Close();
  std::lock_guard l(lock_);
  cipher_.Dispose();
}

std::optional<Endpoint4> TunnelRawUdp::Tun::Remote() const {
  std::lock_guard l(remoteLock_);
  return remote_;
}

// ---- the window ----

bool TunnelRawUdp::Window(uint64_t& largest, uint64_t& mask, uint64_t s) {
  if (s > largest) {
    const uint64_t d = s - largest;
    mask = d < 64 ? mask << d : 0;
    mask |= 1;
    largest = s;
    return true;
  }
  const uint64_t back = largest - s;
  if (back >= 64) return false;
  if (mask & (uint64_t{1} << back)) return false;
  mask |= uint64_t{1} << back;
  return true;
}

// ---- sockets ----

std::optional<std::string> TunnelRawUdp::Listen() {
  try {
    auto socket = std::make_shared<UdpSocket>();
    socket->SetReceiveBuffer(1048576);
    socket->SetSendBuffer(1048576);
    neighbours_.BypassVpn(socket->Fd());
    const int32_t port = Base::Prefs::LinkPort();
    if (port < 1 || port > 65535 || !socket->Bind(static_cast<uint16_t>(port))) return std::string(std::strerror(errno));
    own_ = socket;
    ownReader_ = std::thread([this, socket] { ReaderLoop(socket); });
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void TunnelRawUdp::Yield() {
  std::shared_ptr<UdpSocket> own;
  {
    std::lock_guard l(lock_);
    own = std::move(own_);
    if (ownReader_.joinable()) finished_.push_back(std::move(ownReader_));
  }
  if (own) {
    own->Close();
    Log("UDP tunnel: the link port goes to the video path");
  }
  ReapFinished();
}

void TunnelRawUdp::Borrow(std::shared_ptr<UdpSocket> socket) {
  std::lock_guard l(lock_);
  borrowed_ = std::move(socket);
}

void TunnelRawUdp::Return(const std::shared_ptr<UdpSocket>& socket) {
  std::lock_guard l(lock_);
  if (borrowed_ != socket) return;
  borrowed_.reset();
  if (!tunnels_.empty() && !own_)
    if (auto err = Listen()) Log("UDP tunnel: cannot listen on the link port again: " + *err);
}

void TunnelRawUdp::Restore() {
  std::lock_guard l(lock_);
  if (!tunnels_.empty() && !own_ && !borrowed_)
    if (auto err = Listen()) Log("UDP tunnel: cannot listen on the link port again: " + *err);
}

size_t TunnelRawUdp::OpenCount() {
  std::lock_guard l(lock_);
  return tunnels_.size();
}

bool TunnelRawUdp::HasOwnSocket() {
  std::lock_guard l(lock_);
  return static_cast<bool>(own_);
}

std::shared_ptr<UdpSocket> TunnelRawUdp::BorrowedSocket() {
  std::lock_guard l(lock_);
  return borrowed_;
}

// ---- tunnels ----

TunnelRawUdp::TunPtr TunnelRawUdp::Open(const std::string& host, int port, const std::array<uint8_t, 32>& key) {
  std::shared_ptr<UdpSocket> target = neighbours_.OpenTarget(host, port);
  if (!target) return nullptr;
  auto local = target->LocalEndpoint();
  auto tun = std::make_shared<Tun>(key, target, local ? local->ToString() : std::string("?"));
  bool borrowed;
  {
    std::lock_guard l(lock_);
    if (!own_ && !borrowed_) {
      if (auto err = Listen()) {
        target->Close();
        Log("UDP tunnel: cannot listen on UDP port " + std::to_string(Base::Prefs::LinkPort()) + ": " + *err);
        return nullptr;
      }
    }
    if (!routeKeep_) {
      routeKeep_ = neighbours_.KeepRoutes(
          [this] {
            std::vector<std::string> out;
            std::lock_guard g(lock_);
            for (const auto& t : tunnels_)
              if (auto r = t->Remote()) out.push_back(r->AddressText());
            return out;
          },
          false);
    }
    tunnels_.push_back(tun);
    borrowed = !own_ && borrowed_;
  }
  Log("UDP tunnel: open for " + tun->Description() + " on port " + std::to_string(Base::Prefs::LinkPort()) +
      (borrowed ? " (through the video path's socket)" : ""));
  return tun;
}

void TunnelRawUdp::Send(Tun& t, const Endpoint4& to, uint8_t kind, const uint8_t* payload, size_t n) {
  if (t.closed_.load() || n > MaxTunnelPayload) return;
  std::shared_ptr<UdpSocket> socket;
  {
    std::lock_guard l(lock_);
    socket = own_ ? own_ : borrowed_;
  }
  if (!socket) return;
  std::lock_guard l(t.lock_);
  if (t.closed_.load()) return;
  std::vector<uint8_t> out(n + Sealed::Overhead);
  try {
    RawVideo::Seal(t.cipher_, Sealed::HostPrefix, kind, ++t.sendCounter_, payload, n, out.data(), out.size());
    socket->SendTo(to, out.data(), out.size());
  } catch (const std::exception&) {
  }
}

void TunnelRawUdp::Foreign(const uint8_t* d, size_t n, const Endpoint4& sender) {
  if (n < Sealed::Overhead || d[0] != Sealed::Magic) return;
  {
    std::lock_guard l(lock_);
    if (tunnels_.empty()) return;
  }
  std::vector<uint8_t> plain(n);
  Incoming(d, n, sender, plain.data());
}

void TunnelRawUdp::Incoming(const uint8_t* d, size_t n, const Endpoint4& sender, uint8_t* plain) {
  std::vector<TunPtr> snapshot;
  {
    std::lock_guard l(lock_);
    snapshot = tunnels_;
  }
  std::stable_partition(snapshot.begin(), snapshot.end(), [&](const TunPtr& t) { return t->Remote() == sender; });
  TunPtr hit;
  int len = -1;
  for (const auto& t : snapshot) {
    std::lock_guard l(t->lock_);
    if (t->closed_.load()) continue;
    len = RawVideo::Open(t->cipher_, Sealed::ViewerPrefix, d, n, plain);
    if (len < 0) continue;
    if (!Window(t->largest_, t->mask_, Be64(d + 2))) return;
    hit = t;
    break;
  }
  if (!hit) return;
  bool moved = false;
  {
    std::lock_guard l(hit->remoteLock_);
    if (hit->remote_ != sender) {
      hit->remote_ = sender;
      moved = true;
    }
  }
  if (moved) {
    neighbours_.RefreshRoutes();
    Log("UDP tunnel: " + hit->Description() + " now answers " + sender.ToString());
  }
  const uint8_t kind = d[1];
  if (kind == Sealed::Hello || kind == Sealed::Ping) Send(*hit, sender, Sealed::Answer, nullptr, 0);
  else if (kind == Sealed::TunnelData && hit->target_) hit->target_->Send(plain, static_cast<size_t>(len));
}

void TunnelRawUdp::Pump(const TunPtr& tunnel) {
  std::weak_ptr<Tun> weak = tunnel;
  auto target = tunnel->target_;
  tunnel->pump_ = std::thread([this, weak, target] {
    std::vector<uint8_t> buf(65536);
    while (!target->Closed()) {
      const int n = target->Receive(buf.data(), buf.size(), nullptr, 250);
      if (n == -2) return;
      if (n < 0) continue;
      auto t = weak.lock();
      if (!t || t->Closed()) return;
      if (auto r = t->Remote()) Send(*t, *r, Sealed::TunnelData, buf.data(), static_cast<size_t>(n));
    }
  });
}

void TunnelRawUdp::Close(const TunPtr& tunnel) {
  if (!tunnel) return;
  if (auto r = tunnel->Remote()) Send(*tunnel, *r, Sealed::Bye, nullptr, 0);
  std::shared_ptr<UdpSocket> own;
  std::unique_ptr<RouteKeepHandle> keep;
  {
    std::lock_guard l(lock_);
    auto& ts = tunnels_;
    ts.erase(std::remove(ts.begin(), ts.end(), tunnel), ts.end());
    if (ts.empty()) {
      own = std::move(own_);
      keep = std::move(routeKeep_);
      if (ownReader_.joinable()) finished_.push_back(std::move(ownReader_));
    }
  }
  tunnel->Dispose();
  if (tunnel->pump_.joinable() && tunnel->pump_.get_id() != std::this_thread::get_id()) tunnel->pump_.join();
  keep.reset();
  if (own) own->Close();
  ReapFinished();
}

void TunnelRawUdp::Serve(const PylonarLink::ChannelPtr& channel, const nlohmann::json& request) {
  using PylonarLink::SendJson;
  PylonarLink::KeepOpen(*channel);
  std::string host;
  int port = 0;
  if (auto it = request.find(TunnelMsg::TargetHost); it != request.end() && it->is_string()) host = it->get<std::string>();
  if (auto it = request.find(TunnelMsg::TargetPort); it != request.end() && it->is_number_integer()) {
    const auto p = it->get<int64_t>();
    port = p >= 0 && p <= 65535 ? static_cast<int>(p) : 0;
  }
  std::array<uint8_t, 32> key{};
  RandomBytes(key.data(), key.size());
  TunPtr tun;
  if (neighbours_.IsPhoneLinkEnabled()) {
    try {
      tun = Open(host, port, key);
    } catch (const std::exception& e) {
      Base::Platform::Log(std::string("UDP tunnel: opening failed: ") + e.what());
    }
  }
  if (!tun) {
    try {
      SendJson(*channel, {{Msg::Type, TunnelMsg::Refused}, {TunnelMsg::Reason, TunnelMsg::RefusedReason}});
    } catch (const std::exception&) {
    }
    return;
  }
  Pump(tun);
  try {
    const std::string keyText = ToBase64(key.data(), key.size());
    SendJson(*channel, {{Msg::Type, TunnelMsg::Accepted}, {TunnelMsg::Key, keyText}, {TunnelMsg::LinkPort, Base::Prefs::LinkPort()}});
    for (;;) {
      auto m = PylonarLink::ReceiveJson(*channel);
      if (!m || !m->is_object()) break;
      auto type = m->find(Msg::Type);
      if (type == m->end() || !type->is_string() || type->get<std::string>() != TunnelMsg::KeepAlive) break;
      SendJson(*channel, {{Msg::Type, TunnelMsg::KeepAliveAnswer}});
    }
  } catch (const std::exception&) {
    // The link broke: the tunnel ends with it.
  }
  const std::string description = tun->Description();
  Close(tun);
  Log("UDP tunnel: closed for " + description);
}

}  // namespace Pylonar::Link
