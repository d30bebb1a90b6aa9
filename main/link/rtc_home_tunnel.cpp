#include "main/link/rtc_home_tunnel.h"

#include <netdb.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <thread>

#include <fmt/format.h>

#include "main/base/platform_hooks.h"
#include "main/link/messages.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/tunnel_raw_udp.h"
#include "platform/clock.h"
#include "platform/socket_owner.h"

namespace Pylonar::Link {
namespace {

void Log(const std::string& text) { Base::Platform::Log("Home tunnel: " + text); }

std::optional<uint32_t> ResolveV4(const std::string& host) {
  if (auto a = ParseIpv4(host)) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return a;
}

}  // namespace

// ---- the direct flow --------------------------------------------------------------------------

HomeTunnelUdp::Direct::Direct(PylonarLink::ChannelPtr channel, const Endpoint4& endpoint, const std::array<uint8_t, 32>& key,
                              std::string name, std::function<void(const uint8_t*, size_t)> deliver)
    : channel_(std::move(channel)), endpoint_(endpoint), cipher_(key), name_(std::move(name)), deliver_(std::move(deliver)) {
  socket_.Bind(0);
  socket_.SetSendBuffer(1 << 20);
  socket_.SetReceiveBuffer(1 << 20);
}

HomeTunnelUdp::Direct::~Direct() = default;

std::shared_ptr<HomeTunnelUdp::Direct> HomeTunnelUdp::Direct::Open(const PylonarLink::ChannelPtr& channel, const Peer& home,
                                                                   const std::string& targetHost, int targetPort,
                                                                   std::function<void(const uint8_t*, size_t)> deliver) {
  try {
    PylonarLink::SendJson(*channel, {{Msg::Type, Msg::RawUdp}, {TunnelMsg::TargetHost, targetHost}, {TunnelMsg::TargetPort, targetPort}});
    auto reply = PylonarLink::ReceiveJson(*channel);
    std::string type = reply && reply->is_object() ? reply->value(Msg::Type, std::string()) : std::string();
    if (type != TunnelMsg::Accepted) {
      std::string reason = reply && reply->is_object() ? reply->value(TunnelMsg::Reason, std::string()) : std::string();
      Log(fmt::format("{} refused the direct flow: {}", home.Name, reason.empty() ? "no reason given" : reason));
      channel->Dispose();
      return nullptr;
    }
    auto key = FromBase64(reply->value(TunnelMsg::Key, std::string()));
    int64_t port = (*reply)[TunnelMsg::LinkPort].is_number_integer() ? (*reply)[TunnelMsg::LinkPort].get<int64_t>() : 0;
    std::string host = home.TextA.substr(0, home.TextA.rfind(':'));
    if (!host.empty() && host.front() == '[') host.erase(0, 1);
    if (!host.empty() && host.back() == ']') host.pop_back();
    auto address = ResolveV4(host);
    if (!key || key->size() != 32 || port < 1 || port > 65535 || !address) {
      channel->Dispose();
      return nullptr;
    }
    std::array<uint8_t, 32> k;
    std::copy(key->begin(), key->end(), k.begin());
    Endpoint4 ep{*address, static_cast<uint16_t>(port)};
    auto flow = std::make_shared<Direct>(channel, ep, k, home.Name, std::move(deliver));
    std::thread([flow] { flow->ReceiveLoop(); }).detach();
    int64_t start = Sys::TickMs();
    while (!flow->received_ && Sys::TickMs() - start < HelloMs) {
      flow->Send(KindHello, nullptr, 0);
      for (int i = 0; i < 20 && !flow->received_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!flow->received_) {
      Log(fmt::format("no answer from {} on the direct flow after 2 seconds", home.Name));
      flow->Dispose();
      return nullptr;
    }
    Log(fmt::format("direct flow up for {}:{} through {}", targetHost, targetPort, ep.ToString()));
    std::thread([flow] { flow->KeepAliveLoop(); }).detach();
    return flow;
  } catch (const std::exception& e) {
    Log(std::string("the direct attempt failed: ") + e.what());
    channel->Dispose();
    return nullptr;
  }
}

bool HomeTunnelUdp::Direct::Send(uint8_t kind, const uint8_t* payload, size_t n) {
  std::vector<uint8_t> buf(n + Sealed::Overhead);
  std::lock_guard lock(lock_);
  if (closed_) return false;
  size_t len = RawVideo::Seal(cipher_, AwayPrefix, kind, sendCounter_++, payload, n, buf.data(), buf.size());
  return socket_.SendTo(endpoint_, buf.data(), len);
}

void HomeTunnelUdp::Direct::ReceiveLoop() {
  std::vector<uint8_t> buf(65536), plain(65536);
  for (;;) {
    Endpoint4 from;
    int n = socket_.Receive(buf.data(), buf.size(), &from, 200);
    if (n == -2) return;
    if (n < static_cast<int>(Sealed::Overhead) || from.address != endpoint_.address) {
      if (IsClosed()) return;
      continue;
    }
    int len;
    uint8_t kind = buf[1];
    {
      std::lock_guard lock(lock_);
      if (closed_) return;
      len = RawVideo::Open(cipher_, HomePrefix, buf.data(), static_cast<size_t>(n), plain.data());
      if (len < 0) continue;
      uint64_t seq = 0;
      for (int i = 0; i < 8; ++i) seq = seq << 8 | buf[2 + i];
      if (!TunnelRawUdp::Window(highest_, bitmap_, seq)) continue;
    }
    lastReceive_ = Sys::TickMs();
    received_ = true;
    if (kind == KindData) {
      deliver_(plain.data(), static_cast<size_t>(len));
    } else if (kind == KindClose) {
      Log(name_ + " closed the direct flow");
      Dispose();
      return;
    }
  }
}

void HomeTunnelUdp::Direct::KeepAliveLoop() {
  for (int round = 1;; ++round) {
    for (int i = 0; i < KeepAliveMs / 50; ++i) {
      if (IsClosed()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!Send(KindKeepAlive, nullptr, 0)) return;
    if (round % 12 == 0) {
      try {
        PylonarLink::SendJson(*channel_, {{Msg::Type, TunnelMsg::KeepAlive}});
        auto reply = PylonarLink::ReceiveJson(*channel_);
        if (!reply || !reply->is_object() || reply->value(Msg::Type, std::string()) != TunnelMsg::KeepAliveAnswer)
          throw IoError("no keep-alive answer");
      } catch (const std::exception&) {
        Log("the link to " + name_ + " was lost");
        Dispose();
        return;
      }
    }
  }
}

bool HomeTunnelUdp::Direct::IsClosed() {
  std::lock_guard lock(lock_);
  return closed_;
}

void HomeTunnelUdp::Direct::Dispose() {
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    closed_ = true;
  }
  socket_.Close();
  try {
    channel_->Dispose();
  } catch (...) {
  }
}

// ---- the tunnel -----------------------------------------------------------------------------

std::shared_ptr<HomeTunnelUdp> HomeTunnelUdp::Open(int localPort, const Peer& homePeer, const std::string& targetHost,
                                                   int targetPort, ConnectFn connect, PeerProviderFn peerProvider) {
  std::shared_ptr<HomeTunnelUdp> t;
  try {
    t.reset(new HomeTunnelUdp());
    if (localPort < 0 || localPort > 65535 || !t->socket_.Bind(static_cast<uint16_t>(localPort), 0x7f000001))
      throw IoError(std::strerror(errno));
  } catch (const std::exception& e) {
    Log(fmt::format("port {} could not be opened: {}", localPort, e.what()));
    return nullptr;
  }
  t->localPort_ = t->socket_.LocalPort();
  t->home_ = homePeer;
  t->targetHost_ = targetHost;
  t->targetPort_ = targetPort;
  t->connect_ = std::move(connect);
  t->peerProvider_ = std::move(peerProvider);
  t->lastDatagram_ = Sys::TickMs();
  t->pump_ = std::thread([t] { t->Pump(); });
  t->pump_.detach();
  return t;
}

HomeTunnelUdp::~HomeTunnelUdp() = default;

void HomeTunnelUdp::Dispose() {
  if (disposed_.exchange(true)) return;
  socket_.Close();
}

void HomeTunnelUdp::ToLocal(const uint8_t* data, size_t n) {
  std::optional<Endpoint4> to;
  {
    std::lock_guard lock(senderLock_);
    to = lastSender_;
  }
  if (to) socket_.SendTo(*to, data, n);
}

bool HomeTunnelUdp::FromThisUser(const Endpoint4& from) {
  const int64_t now = Sys::TickMs();
  if (checkedSender_ && *checkedSender_ == from && now - checkedAt_ < SenderCheckMs) return true;
  const auto user = Sys::UdpSenderUser({from.address, from.port});
  if (!user || *user != ::geteuid()) {
    if (!strangerLogged_) Log("a datagram from another user's socket was dropped");
    strangerLogged_ = true;
    return false;
  }
  checkedSender_ = from;
  checkedAt_ = now;
  return true;
}

void HomeTunnelUdp::StartDirectAttempt() {
  if (attempt_ || home_.TextA.empty()) return;
  attemptWaited_ = false;
  std::weak_ptr<HomeTunnelUdp> weak = weak_from_this();
  auto connect = connect_;
  Peer home = home_;
  std::string host = targetHost_;
  int port = targetPort_;
  attempt_ = std::async(std::launch::async, [weak, connect, home, host, port]() -> std::shared_ptr<Direct> {
    auto channel = connect ? connect() : nullptr;
    if (!channel) return nullptr;
    return Direct::Open(channel, home, host, port, [weak](const uint8_t* d, size_t n) {
      if (auto t = weak.lock()) t->ToLocal(d, n);
    });
  });
}

void HomeTunnelUdp::Pump() {
  std::vector<uint8_t> buf(65536);
  StartDirectAttempt();
  for (;;) {
    if (disposed_) break;
    Endpoint4 from;
    int n = socket_.Receive(buf.data(), buf.size(), &from, 200);
    if (n == -2 || disposed_) break;
    if (n < 0) continue;
    if (!FromThisUser(from)) continue;
    {
      std::lock_guard lock(senderLock_);
      lastSender_ = from;
    }
    const uint8_t* data = buf.data();
    size_t len = static_cast<size_t>(n);
    int64_t now = Sys::TickMs();
    bool directOpen = direct_ && !direct_->IsClosed();
    if (now - lastDatagram_ > IdleResetMs && !directOpen) {
      if (pipe_) pipe_->Dispose();
      pipe_.reset();
      if (direct_) direct_->Dispose();
      direct_.reset();
      StartDirectAttempt();
      lastRtcFailure_ = INT64_MIN / 2;
    }
    lastDatagram_ = now;
    if (attempt_) {
      auto wait = attemptWaited_ ? std::chrono::milliseconds(0) : std::chrono::milliseconds(DirectFirstWaitMs);
      attemptWaited_ = true;
      if (attempt_->wait_for(wait) == std::future_status::ready) {
        auto result = attempt_->get();
        attempt_.reset();
        if (result) {
          if (pipe_ && !pipe_->IsClosed()) result->Dispose();
          else direct_ = result;
        }
      }
    }
    if (direct_ && !direct_->IsClosed()) {
      if (direct_->Send(Direct::KindData, data, len)) continue;
    }
    if (direct_) {
      direct_->Dispose();
      direct_.reset();
      Log("the direct flow to " + home_.Name + " was lost");
    }
    if (!pipe_ || pipe_->IsClosed()) {
      if (now - lastRtcFailure_ < RtcRetryMs || home_.NumberA < MinRtcLevel) continue;
      try {
        auto rtc = peerProvider_ ? peerProvider_() : nullptr;
        if (!rtc) throw IoError("no WebRTC peer to the home PC");
        auto pipe = rtc->OpenDatagram(fmt::format("{}|{}|{}", RtcPeer::TunnelPrefix, targetHost_, targetPort_), DatagramOpenMs);
        std::weak_ptr<HomeTunnelUdp> weak = weak_from_this();
        pipe->SetHandler([weak](std::vector<uint8_t> m) {
          if (auto t = weak.lock()) t->ToLocal(m.data(), m.size());
        });
        pipe_ = pipe;
        Log(fmt::format("WebRTC datagram channel open for {}:{}", targetHost_, targetPort_));
      } catch (const std::exception& e) {
        Log(std::string("no WebRTC datagram channel: ") + e.what());
        lastRtcFailure_ = Sys::TickMs();
        continue;
      }
    }
    pipe_->Send(data, len);
  }
  if (pipe_) pipe_->Dispose();
  if (direct_) direct_->Dispose();
  if (attempt_) {
    auto pending = std::make_shared<std::future<std::shared_ptr<Direct>>>(std::move(*attempt_));
    std::thread([pending] {
      if (auto d = pending->get()) d->Dispose();
    }).detach();
  }
}

}  // namespace Pylonar::Link
