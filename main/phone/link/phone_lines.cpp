// Calls to phones, kept lines and channels to other PCs, the relay servers and the mailbox.
#include <algorithm>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/messages.h"
#include "main/link/net.h"
#include "main/link/requests.h"
#include "main/link/reach.h"
#include "main/link/rtc_peer.h"
#include "main/network/http_client.h"
#include "main/phone/link/phone_run_state.h"
#include "main/phone/link/phone_service.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

constexpr const char* LinkOffText = "The phone link is off.";
constexpr int64_t RelayTtlMaxS = 7 * 86'400;
}  // namespace

// --- Calls.

void PhoneService::ReachOnce(const std::string& linkId, const Peer& peer, bool allowLine, const Call& call,
                             bool useRelays) {
  std::optional<Peer> here;
  {
    std::lock_guard lock(mu_);
    for (const auto& p : live_)
      if (p.Id == peer.Id) {
        here = p;
        break;
      }
  }
  if (here) {
    std::shared_ptr<TcpClient> client;
    try {
      client = PL::Dial(*here, DialMs);
    } catch (const std::exception&) {
      client.reset();
    }
    if (client) {
      auto pipe = std::make_shared<SocketPipe>(client, false);
      PL::ChannelPtr link;
      try {
        link = PL::Connect(pipe, linkId, account_->DeviceId(), account_->DeviceName());
        call(link);
      } catch (...) {
        if (link) link->Dispose();
        pipe->Dispose();
        throw;
      }
      link->Dispose();
      return;
    }
  }
  if (!allowLine) throw InvalidOperation(Base::Lang::Tr("휴대폰이 가까이에 없습니다."));
  Peer copy = peer;
  copy.LinkKey = linkId;
  const auto relays = useRelays ? Relays() : std::vector<std::string>();
  RemoteLink::DialWith(copy, account_->DeviceId(), account_->DeviceName(), call, relays, account_->Notes(), n_.rtcRoutes);
}

void PhoneService::Reach(const Peer& peer, bool allowLine, const Call& call, bool useRelays) {
  const std::string linkId = LinkId();
  if (linkId.empty()) throw InvalidOperation(Base::Lang::Tr("휴대폰 연결이 꺼져 있습니다."));
  // Whoever answers at the phone's address or line is that phone only when its handshake names
  // it, and it is a device of the account.
  const Call checked = [&](const PL::ChannelPtr& link) {
    if (!IsTheDeviceAsked(link, peer.Id)) throw IoError("The device that answered is not the phone asked.");
    call(link);
  };
  try {
    ReachOnce(linkId, peer, allowLine, checked, useRelays);
  } catch (const PL::HandshakeFailed&) {
    auto fresh = FreshToken();
    if (!fresh) throw;
    ReachOnce(*fresh, peer, allowLine, checked, useRelays);
  }
}

std::optional<std::string> PhoneService::FreshToken() {
  const int64_t now = Sys::TickMs();
  int64_t last = tokenAt_.load();
  // One cloud request a minute, shared by every caller.
  if (now - last < TokenRefreshMs || !tokenAt_.compare_exchange_strong(last, now)) return std::nullopt;
  auto secret = account_->ReloadLinkSecret();
  if (!secret || secret->empty()) return std::nullopt;
  return PL::DeriveHex(*secret);
}

// --- Lines.

std::shared_ptr<RemoteLink::Line> PhoneService::LineFor(const Peer& peer, bool fresh) {
  std::lock_guard changes(lineMu_);
  std::shared_ptr<RemoteLink::Line> old;
  {
    std::lock_guard lock(lineTableMu_);
    auto it = lines_.find(peer.Id);
    if (it != lines_.end()) {
      if (!fresh && it->second->IsOpen()) return it->second;
      old = it->second;
      lines_.erase(it);
      lineUsed_.erase(peer.Id);
    }
  }
  if (old) old->Dispose();
  std::shared_ptr<RemoteLink::Line> line =
      RemoteLink::OpenLine(account_->Notes(), account_->DeviceId(), account_->DeviceName(), peer, n_.rtcRoutes);
  {
    std::lock_guard lock(lineTableMu_);
    lines_[peer.Id] = line;
    lineUsed_[peer.Id] = Sys::TickMs();
  }
  Log("a line to " + peer.Name + " is open");
  tasks_->Spawn([this, id = peer.Id, line] { KeepLine(id, line); });
  return line;
}

void PhoneService::KeepLine(std::string peerId, std::shared_ptr<RemoteLink::Line> line) {
  while (line->IsOpen() && !closing_.Requested()) {
    Cloud::ClockSleep(LineCheckMs, &closing_);
    if (closing_.Requested()) break;
    int64_t used = 0;
    {
      std::lock_guard lock(lineTableMu_);
      auto it = lineUsed_.find(peerId);
      auto entry = lines_.find(peerId);
      // A line the table no longer holds is done.
      if (entry == lines_.end() || entry->second != line) break;
      used = it != lineUsed_.end() ? it->second : 0;
    }
    if (Sys::TickMs() - used > LineIdleMs) break;
    try {
      PL::Ping(*line->Channel);
    } catch (...) {
    }
  }
  {
    std::lock_guard changes(lineMu_);
    std::lock_guard lock(lineTableMu_);
    auto it = lines_.find(peerId);
    if (it != lines_.end() && it->second == line) {
      lines_.erase(it);
      lineUsed_.erase(peerId);
    }
  }
  line->Dispose();
  Log("a line closed");
}

void PhoneService::Touch(const std::string& peerId) {
  std::lock_guard lock(lineTableMu_);
  if (lines_.count(peerId)) lineUsed_[peerId] = Sys::TickMs();
}

bool PhoneService::HasLine(const std::string& peerId) {
  std::lock_guard lock(lineTableMu_);
  auto it = lines_.find(peerId);
  return it != lines_.end() && it->second->IsOpen();
}

std::vector<std::string> PhoneService::Relays() {
  const int64_t now = Sys::TickMs();
  {
    std::lock_guard lock(relayMu_);
    if (!relays_.empty() && now < relayExpiry_ - RelayEarlyMs) return relays_;
  }
  try {
    const Json answer = account_->RelayIce();
    auto list = RtcPeer::ReadIceServers(answer);
    // Seconds the list holds, at most a week (a larger one is no reason to keep it longer).
    const int64_t ttl = std::clamp<int64_t>(Base::JsonFields::Int64(answer, "ttl", 0), 0, RelayTtlMaxS);
    if (list.empty()) Log("the account gave no relay servers");
    std::lock_guard lock(relayMu_);
    relays_ = std::move(list);
    relayExpiry_ = now + ttl * 1000;
    return relays_;
  } catch (const std::exception& e) {
    Log(std::string("the relay servers could not be read: ") + e.what());
    std::lock_guard lock(relayMu_);
    relays_.clear();
    return relays_;
  }
}

// --- Channels to other PCs.

PL::ChannelPtr PhoneService::DirectChannel(const Peer& pc, const std::string& linkId) {
  const std::string& endpoint = pc.TextA;
  std::shared_ptr<TcpClient> client = PL::DialText(endpoint, EndpointDialMs);
  if (!client) return nullptr;
  try {
    auto link = PL::Connect(std::make_shared<SocketPipe>(client, false), linkId, account_->DeviceId(),
                            account_->DeviceName());
    if (IsTheDeviceAsked(link, pc.Id)) return link;
    link->Dispose();
    return nullptr;
  } catch (const std::exception& e) {
    client->Dispose();
    Log("the end point " + endpoint + " failed: " + e.what());
    return nullptr;
  }
}

PL::ChannelPtr PhoneService::ChannelHome(const Peer& pc, bool freshLine) {
  if (!pc.TextA.empty()) {
    bool skip = false;
    {
      std::lock_guard lock(endpointMu_);
      auto it = endpointFailures_.find(pc.TextA);
      skip = it != endpointFailures_.end() && Sys::TickMs() - it->second <= EndpointSkipMs;
    }
    if (!skip) {
      if (auto link = DirectChannel(pc, pc.LinkKey)) return link;
      std::lock_guard lock(endpointMu_);
      endpointFailures_[pc.TextA] = Sys::TickMs();
    }
  }
  auto line = LineFor(pc, freshLine);
  Touch(pc.Id);
  auto pipe = line->Rtc->OpenPipe(OpenPipeMs);
  auto link = PL::Connect(pipe, pc.LinkKey, account_->DeviceId(), account_->DeviceName());
  if (IsTheDeviceAsked(link, pc.Id)) return link;
  link->Dispose();
  throw IoError("The device that answered is not the PC asked.");
}

PL::ChannelPtr PhoneService::ChannelToPc(const Peer& pc) {
  const std::string linkId = LinkId();
  if (linkId.empty()) throw IoError(LinkOffText);
  Peer copy = pc;
  copy.LinkKey = linkId;
  try {
    return ChannelHome(copy, false);
  } catch (const std::exception& e) {
    Log("a channel to " + pc.Name + " failed, trying a fresh line: " + e.what());
  }
  if (auto fresh = FreshToken()) copy.LinkKey = *fresh;
  return ChannelHome(copy, true);
}

PL::ChannelPtr PhoneService::StreamChannelToPc(const Peer& pc, bool preferLan) {
  std::vector<uint8_t> secret;
  std::string linkId;
  {
    std::lock_guard lock(mu_);
    secret = secret_;
    linkId = linkId_;
  }
  if (linkId.empty() || secret.empty()) throw IoError(LinkOffText);
  if (preferLan) {
    std::optional<Peer> found;
    for (auto& p : Discover(secret, pc.Id, 900))
      if (p.Id == pc.Id && p.Port > 0) {
        found = p;
        break;
      }
    if (found) {
      found->LinkKey = linkId;
      std::shared_ptr<TcpClient> client;
      try {
        client = PL::Dial(*found, DialMs);
        client->SetNoDelay();
        auto link = PL::Connect(std::make_shared<SocketPipe>(client, false), linkId, account_->DeviceId(),
                                account_->DeviceName());
        if (IsTheDeviceAsked(link, pc.Id)) return link;
        link->Dispose();
      } catch (const std::exception& e) {
        if (client) client->Dispose();
        Log("the LAN link to " + pc.Name + " failed: " + e.what());
      }
    } else {
      Log(pc.Name + " is not on the local network");
    }
  }
  return ChannelToPc(pc);
}

std::optional<std::map<std::string, bool>> PhoneService::ReachVia(const Peer& home,
                                                                  const std::vector<std::string>& targets) {
  PL::ChannelPtr link;
  try {
    link = ChannelHome(home, false);
    Json request = PL::Request(Msg::Probe);
    request[Msg::Targets] = targets;
    PL::SendJson(*link, request);
    auto reply = PL::ReceiveJson(*link);
    link->Dispose();
    if (!reply || PL::TypeOf(*reply) != Msg::ProbeResult) return std::nullopt;
    auto results = reply->find(Msg::Results);
    if (results == reply->end() || !results->is_object()) return std::nullopt;
    std::map<std::string, bool> out;
    for (const auto& t : targets)
      if (auto r = results->find(t); r != results->end() && r->is_boolean()) out[t] = r->get<bool>();
    return out;
  } catch (const std::exception& e) {
    if (link) link->Dispose();
    Log("asking " + home.Name + " what it reaches failed: " + e.what());
    return std::nullopt;
  }
}

// --- The mailbox.

bool PhoneService::Claim(const std::string& key) {
  std::lock_guard lock(claimMu_);
  return inFlight_.insert(key).second;
}

void PhoneService::Release(const std::string& key) {
  std::lock_guard lock(claimMu_);
  inFlight_.erase(key);
}

void PhoneService::Inbox() {
  const std::string linkId = LinkId();
  if (linkId.empty()) {
    Log("the mailbox is not read while the link is off");
    return;
  }
  const int64_t now = Sys::UnixMs();
  for (const auto& [key, note] : account_->NotesFor(account_->DeviceId())) Take(key, note, now, linkId);
}

void PhoneService::OnNotesWaiting() {
  {
    std::lock_guard lock(mu_);
    refreshedAt_ = 0;
  }
  if (LinkId().empty()) return;
  {
    std::lock_guard lock(wakeMu_);
    if (inboxRunning_) {
      inboxAgain_ = true;
      return;
    }
    inboxRunning_ = true;
  }
  tasks_->Spawn([this] {
    for (;;) {
      try {
        Inbox();
      } catch (const std::exception& e) {
        Log(std::string("the mailbox could not be read: ") + e.what());
      }
      std::lock_guard lock(wakeMu_);
      if (!inboxAgain_ || closing_.Requested()) {
        inboxRunning_ = inboxAgain_ = false;
        return;
      }
      inboxAgain_ = false;
    }
  });
}

void PhoneService::Take(const std::string& key, const Json& note, int64_t nowMs, const std::string& linkId) {
  if (!RemoteLink::IsFresh(note, nowMs)) {
    account_->Notes().DeleteNote(key);
    return;
  }
  if (!note.is_object() || note.contains(RemoteLink::AnswerKey)) return;
  auto kind = note.find(RemoteLink::KindKey);
  const std::string k = kind != note.end() && kind->is_string() ? kind->get<std::string>() : std::string();
  if (k == WebOfferKind) {
    if (!Claim(key)) return;
    auto hook = n_.webOffer ? n_.webOffer : n_.takers ? n_.takers->webOffers.Get() : nullptr;
    tasks_->Spawn([this, key, note, hook] {
      try {
        if (hook) hook(key, note);
      } catch (const std::exception& e) {
        Log(std::string("a browser's offer failed: ") + e.what());
      }
      Release(key);
    });
  } else if (k == UiaKind) {
    if (!Claim(key)) return;
    auto hook = n_.uiaRequest ? n_.uiaRequest : n_.takers ? n_.takers->uiaRequests.Get() : nullptr;
    Log("UI automation request " + key.substr(0, 9) + (hook ? "" : " (no UI automation host)"));
    tasks_->Spawn([this, key, note, hook] {
      try {
        if (hook) hook(key, note);
      } catch (const std::exception& e) {
        Log(std::string("a UI automation request failed: ") + e.what());
      }
      Release(key);
    });
  } else if (k == RemoteLink::LineKind && Base::Prefs::GetBool(RemoteLinesKey, true)) {
    if (!Claim(key)) return;
    tasks_->Spawn([this, key, note, linkId] {
      try {
        // Only a device of the account gets an answer.
        const std::string caller = note.value(RemoteLink::CallerIdKey, std::string());
        if (IsAccountDevice(caller)) {
          auto receiver = NewReceiver();
          RemoteLink::Answer(linkId, account_->DeviceId(), account_->DeviceName(), *receiver, note,
                             account_->Notes(), key, n_.rtcRoutes);
        } else {
          Log("a line request of " + caller + " was left: no device of the account");
        }
      } catch (...) {
      }
      Release(key);
    });
  }
}

}  // namespace Pylonar::Link

namespace Pylonar::Link {

void PhoneService::FindPublicEndpoint(int port) {
  std::string host = Base::Prefs::GetString(PublicHostKey, "");
  host.erase(0, host.find_first_not_of(" \t\r\n"));
  host.erase(host.find_last_not_of(" \t\r\n") + 1);
  auto map = n_.mapPort ? n_.mapPort : [](uint16_t p, const std::string& protocol) { return Upnp::Map(p, protocol); };
  const auto tcp = map(static_cast<uint16_t>(port), Upnp::Tcp);
  const auto udp = map(static_cast<uint16_t>(port), Upnp::Udp);
  if (tcp || udp) mapped_ = true;
  if (host.empty() && tcp && !tcp->empty()) host = *tcp;
  if (host.empty()) {
    try {
      std::optional<std::string> answer;
      if (n_.echo) {
        answer = n_.echo();
      } else {
        Network::HttpOptions options;
        options.timeoutMs = EchoMs;
        options.connectTimeoutMs = EchoMs;
        options.maxBodyBytes = 4096;
        Network::HttpClient client(nullptr, options);
        auto r = client.Get(Base::Prefs::GetString(EchoUrlKey, EchoUrlDefault));
        if (r.Success()) answer = r.body;
      }
      if (answer) {
        std::string a = *answer;
        a.erase(0, a.find_first_not_of(" \t\r\n"));
        a.erase(a.find_last_not_of(" \t\r\n") + 1);
        auto ip = PylonarLink::ParseAddress(a);
        if (ip && ip->is_v4()) host = a;
      }
    } catch (const std::exception& e) {
      Log(std::string("the public address could not be looked up: ") + e.what());
    }
  }
  std::lock_guard lock(publicMu_);
  if (host.empty()) {
    publicEndpoint_.clear();
    publicNote_ = Base::Lang::Tr(EndpointUnknown);
    return;
  }
  publicEndpoint_ = host + ":" + std::to_string(port);
  if (!tcp)
    publicNote_ = Base::Lang::TrFormat(EndpointNoMapping, publicEndpoint_, port);
  else if (udp)
    publicNote_ = Base::Lang::TrFormat(EndpointBothMapped, publicEndpoint_, port);
  else
    publicNote_ = Base::Lang::TrFormat(EndpointTcpMapped, publicEndpoint_, port);
  if (tcp && !udp) Log("the router mapped port " + std::to_string(port) + " for TCP only");
  Log("reached from outside at " + publicEndpoint_);
}

std::string PhoneService::PublicEndpoint() {
  std::lock_guard lock(publicMu_);
  return publicEndpoint_;
}

std::string PhoneService::PublicEndpointNote() {
  std::lock_guard lock(publicMu_);
  return publicNote_;
}

}  // namespace Pylonar::Link
