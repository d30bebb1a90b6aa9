// The run of the phone link: the wait for the link secret, the listener and its accept loop,
// LAN discovery, dialling local phones, the account's lists and the announcement of this PC.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/link/net.h"
#include "main/link/requests.h"
#include "main/network/vpn_keep.h"
#include "main/phone/link/phone_run_state.h"
#include "main/phone/link/phone_service.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

// A TCP listener on every IPv4 address; the descriptor, or -errno.
int ListenOn(int port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

std::string PhoneService::DialKey(const Peer& phone) {
  return phone.Id + "|" + (phone.Addresses.empty() ? std::string() : phone.Addresses.front()) + "|" +
         std::to_string(phone.Port);
}

std::optional<std::vector<uint8_t>> PhoneService::WaitForSecret(RunState& run) {
  for (int attempt = 0;; ++attempt) {
    std::optional<std::vector<uint8_t>> secret;
    try {
      secret = account_->LinkSecret();
    } catch (const std::exception& e) {
      Log(std::string("the link secret could not be read: ") + e.what());
    }
    if (secret && !secret->empty()) return secret;
    if (run.stop.Requested()) return std::nullopt;
    const int64_t wait =
        static_cast<int64_t>(static_cast<double>(BackoffMs[std::min(attempt, 4)]) * (0.8 + 0.4 * Uniform()));
    if (attempt == 0 || attempt == 4) Log("no link secret yet, asking again in " + std::to_string(wait / 1000) + " s");
    const int64_t started = Sys::TickMs();
    auto wake = std::make_shared<Cloud::Gate<bool>>();
    {
      std::lock_guard lock(run.mu);
      run.wake = wake;
    }
    wake->Wait(wait, &run.stop);
    // Two questions are never closer than 15 s, even when woken.
    const int64_t rest = SecretGapMs - (Sys::TickMs() - started);
    if (rest > 0 && !run.stop.Requested()) Cloud::ClockSleep(rest, &run.stop);
    if (run.stop.Requested()) return std::nullopt;
  }
}

bool PhoneService::OpenListener(RunState& run) {
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (run.stop.Requested()) return false;
    const bool outside = OutsideAccess();
    const int port = outside ? Base::Prefs::LinkPort() : 0;
    fd = ListenOn(port, SOMAXCONN);
    if (fd >= 0) break;
    const std::string why = std::strerror(-fd);
    if (!outside) throw std::runtime_error("the listener could not be opened: " + why);
    if (attempt < PortTries - 1) {
      if (attempt == 0) Log("port " + std::to_string(port) + " is taken (" + why + "), trying again");
      Sys::GetClock().SleepMs(PortTryGapMs);
      continue;
    }
    Log("port " + std::to_string(port) + " stays taken (" + why + "), listening on a free port");
    fd = ListenOn(0, SOMAXCONN);
    if (fd < 0) throw std::runtime_error(std::string("the listener could not be opened: ") + std::strerror(-fd));
  }
  {
    std::lock_guard lock(run.mu);
    if (run.stopped) {
      ::close(fd);
      return false;
    }
    run.listenFd = fd;
  }
  port_ = LocalPort(fd);
  fixedPort_ = OutsideAccess() && port_ == Base::Prefs::LinkPort();
  Log("listening on port " + std::to_string(port_.load()) + (fixedPort_ ? " (outside access)" : ""));
  return true;
}

void PhoneService::Run(std::shared_ptr<RunState> run) {
  auto secret = WaitForSecret(*run);
  {
    std::lock_guard lock(run->mu);
    run->wake.reset();
  }
  if (!secret || run->stop.Requested()) return;
  const std::string linkId = PL::DeriveHex(*secret);
  Log("serving with the account's link secret");
  run->secret = *secret;
  run->linkId = linkId;
  {
    std::lock_guard lock(mu_);
    if (run->stop.Requested()) return;  // stopped meanwhile: a newer run owns the fields
    linkId_ = linkId;
    secret_ = *secret;
    refreshedAt_ = 0;
  }
  try {
    if (!OpenListener(*run)) return;
  } catch (const std::exception& e) {
    Log(e.what());
    return;
  }
  tasks_->Spawn([this, run] { AcceptLoop(run); });
  if (n_.discovery) {
    tasks_->Spawn([this, run] {
      try {
        auto answer = n_.answer ? n_.answer : LanDiscovery::Answer;
        answer(
            run->secret,
            [this] {
              return LanDiscovery::Found{account_->DeviceId(), account_->DeviceName(), PcKind, "", Port()};
            },
            [run] { return !run->stop.Requested(); });
      } catch (const std::exception& e) {
        Log(std::string("LAN discovery is not answered: ") + e.what());
      }
    });
  }
  if (n_.keepRelays) tasks_->Spawn([this, run] { RelayKeeper(run); });
  tasks_->Spawn([this, run] { WatchClipboard(run); });
  tasks_->Spawn([this, run] { InboxLoop(run); });
  run->lastAnnounce = 0;
  while (!run->stop.Requested()) {
    Cycle(*run);
    const uint32_t idle = n_.idleMs ? n_.idleMs() : 0;
    Cloud::ClockSleep(idle < QuietInputMs ? BusyCycleMs : QuietCycleMs, &run->stop);
  }
}

void PhoneService::Announce(RunState& run) {
  Json link = Json::object();
  link["addresses"] = n_.localAddresses ? n_.localAddresses() : PL::LocalAddresses();
  link["port"] = Port();
  link["reachable"] = true;
  // Outside access announces the end point other PCs reach this PC at.
  if (FixedPort()) {
    FindPublicEndpoint(Port());
    if (const std::string direct = PublicEndpoint(); !direct.empty()) link["direct"] = direct;
  }
  try {
    account_->AnnounceLink(link);
  } catch (const std::exception& e) {
    Log(std::string("the link could not be announced: ") + e.what());
  }
  (void)run;
}

void PhoneService::Cycle(RunState& run) {
  const int64_t now = Sys::UnixMs();
  if (now - run.lastAnnounce > AnnounceEveryMs) {
    run.lastAnnounce = now;
    Announce(run);
  }
  int64_t refreshed = 0;
  {
    std::lock_guard lock(mu_);
    refreshed = refreshedAt_;
  }
  if (now - refreshed > ListsEveryMs) RefreshLists(now);
  std::vector<Peer> found;
  for (auto& p : Discover(run.secret, "", DiscoveryWindowMs)) {
    if (p.Kind != PhoneKind) continue;
    p.LinkKey = run.linkId;
    p.LastSeen = now;
    found.push_back(std::move(p));
  }
  bool anyNew = false;
  {
    std::lock_guard lock(mu_);
    for (auto& p : found) p = Merged(p);
    if (found.size() != live_.size()) Log(std::to_string(found.size()) + " phone(s) on the local network");
    for (const auto& p : found)
      if (std::none_of(live_.begin(), live_.end(), [&](const Peer& l) { return l.Id == p.Id; })) anyNew = true;
    live_ = found;
    refreshed = refreshedAt_;
  }
  if (anyNew && now - refreshed > ListsSoonMs) RefreshLists(now);
  Changed();
  if (!Base::Prefs::GetBool(DialPhonesKey, true)) return;
  for (const auto& phone : found) {
    const std::string key = DialKey(phone);
    {
      std::lock_guard lock(dialMu_);
      if (!dialling_.insert(key).second) continue;
    }
    tasks_->Spawn([this, phone, key] {
      std::shared_ptr<RunState> current;
      {
        std::lock_guard lock(runMu_);
        current = run_;
      }
      if (current) DialPhone(current, phone, key);
      std::lock_guard lock(dialMu_);
      dialling_.erase(key);
    });
  }
}

std::vector<Peer> PhoneService::Discover(const std::vector<uint8_t>& secret, const std::string& wanted,
                                         int64_t windowMs) {
  std::vector<Peer> out;
  if (!n_.discovery) return out;
  try {
    auto find = n_.find ? n_.find : LanDiscovery::Find;
    for (const auto& f : find(secret, account_->DeviceId(), windowMs,
                              wanted.empty() ? std::nullopt : std::optional<std::string>(wanted))) {
      Peer p;
      p.Id = f.Id;
      p.Name = f.Name;
      p.Kind = f.Kind;
      p.Addresses = {f.Address};
      p.Port = f.Port;
      p.LastSeen = Sys::UnixMs();
      out.push_back(std::move(p));
    }
  } catch (const std::exception& e) {
    Log(std::string("LAN discovery failed: ") + e.what());
    out.clear();
  }
  return out;
}

Peer PhoneService::Merged(const Peer& found) const {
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

void PhoneService::RefreshLists(int64_t nowMs) {
  std::string linkId, ownId = account_->DeviceId();
  {
    std::lock_guard lock(mu_);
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
  auto fresh = [&](const Peer& p) { return Pinned(p) || p.Online || nowMs - p.LastSeen < FreshPeerMs; };
  std::vector<Peer> phones, pcs;
  std::map<std::string, Peer> byId;
  for (auto p : devices) {
    p.LinkKey = linkId;
    if (p.Kind == PhoneKind) {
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
  std::vector<Peer> live;
  for (const auto& p : live_) live.push_back(Merged(p));
  live_ = std::move(live);
}

void PhoneService::AcceptLoop(std::shared_ptr<RunState> run) {
  int fd = -1;
  {
    std::lock_guard lock(run->mu);
    fd = run->listenFd;
  }
  while (!run->stop.Requested()) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    auto client = std::make_shared<TcpClient>(c);
    const auto remote = client->Remote();
    const IpAddress address = remote ? Unmapped(remote->address) : IpAddress(boost::asio::ip::address_v4::loopback());
    const bool outside = !PL::IsLocalAddress(address);
    if (!Admits(address) || handshaking_.load() >= MaxHandshakes) {
      // Closed at once: not a byte is read from an address that may not link, nor while too
      // many connections have not finished their handshake.
      client->Dispose();
      continue;
    }
    ++handshaking_;
    tasks_->Spawn([this, run, client, address, outside] { ServeIncoming(run, client, address, outside); });
  }
  run->CloseListener();
}

void PhoneService::ServeLink(RunState& run, const PL::ChannelPtr& link, bool reverse) {
  {
    std::lock_guard lock(linksMu_);
    // A link the phone opened counts against its device's and the total cap; this PC's own
    // dials are counted, never refused.
    if (!reverse) {
      const std::string& device = link->PeerId();
      const auto own = static_cast<size_t>(
          std::count_if(openLinks_.begin(), openLinks_.end(), [&](const PL::ChannelPtr& l) { return l->PeerId() == device; }));
      if (own >= MaxLinksPerDevice || openLinks_.size() >= MaxLinks) {
        Log("closed a link of " + link->PeerName() + ": " + std::to_string(own) + " of its links and " +
            std::to_string(openLinks_.size()) + " in all are open");
        link->Dispose();
        return;
      }
    }
    openLinks_.insert(link);
  }
  struct Forget {
    PhoneService* self;
    PL::ChannelPtr link;
    ~Forget() {
      {
        std::lock_guard lock(self->linksMu_);
        self->openLinks_.erase(link);
      }
      link->Dispose();
    }
  } forget{this, link};
  if (run.stop.Requested()) return;
  auto receiver = NewReceiver();
  if (reverse)
    PL::ServeReverse(link, *receiver);
  else
    PL::Serve(link, *receiver);
}

void PhoneService::ServeIncoming(std::shared_ptr<RunState> run, std::shared_ptr<TcpClient> client, IpAddress address,
                                 bool outside) {
  client->SetNoDelay();
  client->SetReceiveTimeoutMs(ReceiveTimeoutMs);
  auto pipe = std::make_shared<SocketPipe>(client, outside);
  const std::string text = address.to_string();
  struct Handshake {
    std::atomic<int>& count;
    bool done = false;
    void Done() {
      if (!done) --count;
      done = true;
    }
    ~Handshake() { Done(); }
  } handshake{handshaking_};
  try {
    auto link = PL::Accept(pipe, run->linkId, account_->DeviceId(), account_->DeviceName());
    handshake.Done();
    if (!IsAccountDevice(link->PeerId())) {
      Log("closed a link of " + link->PeerName() + ": no device of the account");
      link->Dispose();
      if (outside) RecordFailure(text);
      return;
    }
    // The route to an outside address stays off a VPN's tunnel while its link lives (a
    // release handle keeps its registration until it is disposed).
    struct Kept {
      Network::VpnKeep::Release release;
      ~Kept() { release.Dispose(); }
    } keep;
    if (outside) {
      Log("a link from outside: " + link->PeerName());
      keep.release = Network::VpnKeep::Keep([text] { return std::vector<std::string>{text}; }, false);
    }
    ServeLink(*run, link, false);
  } catch (const PL::HandshakeFailed&) {
    pipe->Dispose();
    if (outside) RecordFailure(text);
    FreshToken();
  } catch (const std::exception& e) {
    pipe->Dispose();
    if (outside) RecordFailure(text);
    (void)e;
  }
}

void PhoneService::DialPhone(std::shared_ptr<RunState> run, Peer phone, std::string key) {
  (void)key;
  std::shared_ptr<SocketPipe> pipe;
  try {
    std::shared_ptr<TcpClient> client = PL::Dial(phone, DialMs);
    pipe = std::make_shared<SocketPipe>(client, false);
    auto link = PL::Connect(pipe, run->linkId, account_->DeviceId(), account_->DeviceName());
    if (!IsTheDeviceAsked(link, phone.Id)) {
      link->Dispose();
      return;
    }
    Log("linked with " + phone.Name);
    ServeLink(*run, link, true);
  } catch (const PL::HandshakeFailed& e) {
    if (pipe) pipe->Dispose();
    Log("the link with " + phone.Name + " ended: " + e.what());
    FreshToken();
  } catch (const std::exception& e) {
    if (pipe) pipe->Dispose();
    Log("the link with " + phone.Name + " ended: " + e.what());
  }
}

void PhoneService::InboxLoop(std::shared_ptr<RunState> run) {
  int n = 0;
  while (!run->stop.Requested()) {
    try {
      Inbox();
    } catch (const std::exception& e) {
      Log(std::string("the mailbox could not be read: ") + e.what());
    }
    int64_t wait = HubInboxMs;
    if (account_->HubConnected()) {
      n = 0;
    } else {
      ++n;
      wait = n <= 3 ? 60'000 : n <= 6 ? 120'000 : n <= 10 ? 300'000 : 900'000;
    }
    Cloud::ClockSleep(wait, &run->stop);
  }
}

void PhoneService::RelayKeeper(std::shared_ptr<RunState> run) {
  while (!run->stop.Requested()) {
    if (Base::Prefs::GetBool(RemoteLinesKey, true)) Relays();
    Cloud::ClockSleep(RelayKeepMs, &run->stop);
  }
}

}  // namespace Pylonar::Link
