#include "main/phone/link/phone_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/link/net.h"
#include "main/link/reach.h"
#include "main/link/requests.h"
#include "main/phone/link/phone_run_state.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

std::string TextAt(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int64_t NumberAt(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}
bool FlagAt(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

PhoneService::PhoneService(Neighbours n)
    : n_(std::move(n)), account_(n_.account), tasks_(std::make_unique<Tasks>()), rng_(std::random_device{}()) {
  if (!account_) return;
  watches_.emplace_back(account_->StateChanged.connect([this] { Start(); }));
  watches_.emplace_back(account_->LinkSecretChanged.connect([this] {
    if (!Running()) return;
    Log("the link secret changed, the link starts again");
    Stop();
    Start();
  }));
  watches_.emplace_back(account_->NotesWaiting.connect([this] { OnNotesWaiting(); }));
}

PhoneService::~PhoneService() {
  watches_.clear();
  closing_.Request();
  {
    std::unique_lock gone(udpGuard_->mu);
    udpGuard_->alive = false;
  }
  {
    std::lock_guard lock(tunnelMu_);
    for (auto& [key, t] : tunnels_) {
      ::shutdown(t->fd, SHUT_RDWR);
      if (t->udp) t->udp->Dispose();
    }
  }
  Stop();
  tasks_->WaitIdle();
  {
    std::lock_guard lock(tunnelMu_);
    for (auto& [key, t] : tunnels_) ::close(t->fd);
    tunnels_.clear();
  }
  std::lock_guard lock(lineMu_);
  std::lock_guard table(lineTableMu_);
  for (auto& [id, line] : lines_) line->Dispose();
  lines_.clear();
}

bool PhoneService::OutsideAccess() { return Base::Prefs::GetBool(OutsideAccessKey, false); }

double PhoneService::Uniform() {
  if (n_.uniform) return n_.uniform();
  std::lock_guard lock(rngMu_);
  rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(rng_ >> 11) / static_cast<double>(1ULL << 53);
}

void PhoneService::Start() {
  if (!account_ || !account_->CanLink()) {
    Stop();
    return;
  }
  std::lock_guard lock(runMu_);
  if (run_) {
    // A run that waits for the link secret asks again (never sooner than 15 s after its last ask).
    std::lock_guard r(run_->mu);
    if (run_->wake) run_->wake->Open(true);
    return;
  }
  run_ = std::make_shared<RunState>();
  ++runsStarted_;
  tasks_->Spawn([this, run = run_] { Run(run); });
}

void PhoneService::Stop() {
  std::shared_ptr<RunState> run;
  {
    std::lock_guard lock(runMu_);
    run = std::move(run_);
  }
  if (run) {
    run->stop.Request();
    run->StopListener();
  }
  std::vector<PL::ChannelPtr> links;
  {
    std::lock_guard lock(linksMu_);
    links.assign(openLinks_.begin(), openLinks_.end());
    openLinks_.clear();
  }
  if (!links.empty()) Log("closing " + std::to_string(links.size()) + " link(s)");
  for (auto& link : links) {
    try {
      link->Dispose();
    } catch (...) {
    }
  }
  {
    std::lock_guard lock(mu_);
    live_ = {};
    phones_ = {};
    // Without a run the link is off: calls and channels say so.
    linkId_.clear();
    secret_.clear();
  }
  port_ = 0;
  fixedPort_ = false;
  {
    std::lock_guard lock(publicMu_);
    publicEndpoint_.clear();
  }
  // Nobody serves the mapped port any more: the router's mappings go too.
  if (mapped_.exchange(false)) tasks_->Spawn([this] { n_.unmap ? n_.unmap() : Upnp::Unmap(); });
  Changed();
}

void PhoneService::Restart() {
  Stop();
  Start();
}

bool PhoneService::Running() {
  std::lock_guard lock(runMu_);
  return run_ != nullptr;
}

int PhoneService::Port() { return port_.load(); }
bool PhoneService::FixedPort() { return fixedPort_.load(); }

std::string PhoneService::PortNotice() {
  if (!Running() || Port() == 0) return OutsideAccess() ? Base::Lang::Tr("외부 접속을 준비하는 중입니다.") : std::string();
  if (FixedPort()) return {};
  return Base::Lang::Tr("휴대폰 연결이 고정 포트가 아닌 다른 포트를 쓰고 있어 외부에서는 연결할 수 없습니다.");
}

std::string PhoneService::LinkId() {
  std::lock_guard lock(mu_);
  return linkId_;
}

size_t PhoneService::OpenLinks() {
  std::lock_guard lock(linksMu_);
  return openLinks_.size();
}

bool PhoneService::HasLivePeer() {
  std::lock_guard lock(mu_);
  return !live_.empty();
}

// --- The phones.

std::vector<Peer> PhoneService::PhonePeers() {
  std::lock_guard lock(mu_);
  std::vector<Peer> out = live_;
  for (const auto& p : phones_)
    if (std::none_of(live_.begin(), live_.end(), [&](const Peer& l) { return l.Id == p.Id; })) out.push_back(p);
  return out;
}

bool PhoneService::IsLinked(const Peer& peer) { return IsLinked(peer.Id); }

bool PhoneService::IsLinked(const std::string& phoneId) {
  std::lock_guard lock(mu_);
  return std::any_of(live_.begin(), live_.end(), [&](const Peer& l) { return l.Id == phoneId; });
}

std::string PhoneService::Prefix(const std::string& address) {
  if (std::count(address.begin(), address.end(), '.') != 3) return address;
  return address.substr(0, address.rfind('.'));
}

bool PhoneService::IsNearby(const Peer& peer) {
  if (IsLinked(peer)) return true;
  if (Sys::UnixMs() - peer.LastSeen > NearbyMs) return false;
  std::set<std::string> prefixes;
  {
    std::lock_guard lock(mu_);
    if (Sys::TickMs() - localPrefixesAt_ > PrefixRefreshMs) {
      localPrefixes_.clear();
      for (const auto& a : n_.localAddresses ? n_.localAddresses() : PL::LocalAddresses()) localPrefixes_.insert(Prefix(a));
      localPrefixesAt_ = Sys::TickMs();
    }
    prefixes = localPrefixes_;
  }
  return std::any_of(peer.Addresses.begin(), peer.Addresses.end(),
                     [&](const std::string& a) { return prefixes.count(Prefix(a)) > 0; });
}

std::string PhoneService::DisplayName(const Peer& peer) {
  const auto all = PhonePeers();
  const auto same = std::count_if(all.begin(), all.end(), [&](const Peer& p) { return p.Name == peer.Name; });
  if (same < 2) return peer.Name;
  const std::string tail = peer.Id.size() > 4 ? peer.Id.substr(peer.Id.size() - 4) : peer.Id;
  return peer.Name + " · " + tail;
}

std::optional<std::vector<Peer>> PhoneService::ReachablePeers() {
  std::lock_guard lock(mu_);
  if (linkId_.empty()) return std::nullopt;
  std::vector<Peer> out;
  for (const auto& p : pcs_)
    if (Reachable(p)) out.push_back(p);
  return out;
}

std::optional<Peer> PhoneService::FindByName(const std::string& hostName) {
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
  for (const auto& p : pcs_)
    if (Pinned(p) && holds(p)) return p;
  for (const auto& p : pcs_)
    if (holds(p)) return p;
  return std::nullopt;
}

bool PhoneService::IsAccountDevice(const std::string& id) {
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

bool PhoneService::IsTheDeviceAsked(const PL::ChannelPtr& link, const std::string& askedId) {
  if (link->PeerId() == askedId && IsAccountDevice(askedId)) return true;
  Log("the device that answered (" + link->PeerName() + ") is not the one asked for");
  return false;
}

std::optional<Peer> PhoneService::PeerOfLink(const Json& entry, const std::string& key) {
  if (!entry.is_object()) return std::nullopt;
  Peer p;
  p.Id = TextAt(entry, "deviceId");
  if (p.Id.empty()) p.Id = key;
  if (p.Id.empty()) return std::nullopt;
  p.Name = TextAt(entry, "name");
  p.Kind = TextAt(entry, "kind");
  auto link = entry.find("link");
  const Json& reach = link != entry.end() && link->is_object() ? *link : entry;
  if (auto a = reach.find("addresses"); a != reach.end() && a->is_array())
    for (const Json& address : *a)
      if (address.is_string() && !address.get<std::string>().empty()) p.Addresses.push_back(address.get<std::string>());
  const int64_t port = NumberAt(reach, "port");
  p.Port = port > 0 && port <= 65535 ? static_cast<int32_t>(port) : 0;
  p.TextA = TextAt(reach, "direct");
  p.LastSeen = NumberAt(entry, "lastSeen");
  p.Online = FlagAt(entry, "online");
  p.FlagA = FlagAt(entry, "kept");
  p.FlagB = FlagAt(entry, "pinned");
  p.LiveFlagA = FlagAt(entry, "reachable") || FlagAt(reach, "reachable");
  return p;
}

// --- Notes.

void PhoneService::Post(const PhoneLink::Note& note) {
  using K = PhoneLink::Note::Kind;
  if (note.kind == K::Sent) Log("sent to " + note.Device);
  if (note.kind == K::Failed) Log("sending to " + note.Device + " failed: " + note.Reason);
  Noted(note);
}

std::string PhoneService::LastText() {
  std::lock_guard lock(mu_);
  return lastText_;
}
std::string PhoneService::LastClip() {
  std::lock_guard lock(mu_);
  return lastClip_;
}

std::unique_ptr<PhoneReceiver> PhoneService::NewReceiver() {
  PhoneReceiver::Host host = n_.receiver;
  host.post = [this](const PhoneLink::Note& note) { Post(note); };
  host.lastText = [this](const std::string& t) {
    std::lock_guard lock(mu_);
    lastText_ = t;
  };
  host.lastClip = [this](const std::string& t) {
    std::lock_guard lock(mu_);
    lastClip_ = t;
  };
  return std::make_unique<PhoneReceiver>(std::move(host));
}

// --- Outside addresses.

void PhoneService::RecordFailure(const std::string& address) {
  const int64_t now = Sys::TickMs();
  int32_t count = 0;
  {
    std::lock_guard lock(failMu_);
    auto& [c, until] = failures_[address];
    c = now - BlockMs < until ? c + 1 : 1;
    until = c < BlockAfter ? now : now + BlockMs;
    count = c;
  }
  if (count >= BlockAfter) Log("blocked " + address + " after " + std::to_string(count) + " failed links");
}

bool PhoneService::IsBlocked(const std::string& address) {
  std::lock_guard lock(failMu_);
  auto it = failures_.find(address);
  return it != failures_.end() && Sys::TickMs() < it->second.second;
}

bool PhoneService::Admits(const IpAddress& address) {
  if (PL::IsLocalAddress(address)) return true;
  return FixedPort() && !IsBlocked(Unmapped(address).to_string());
}

// --- Approvals.

std::vector<PhoneApproval::Phone> PhoneService::Peers() {
  std::vector<Phone> out;
  std::lock_guard lock(mu_);
  for (const auto& p : live_) out.push_back({p.Id, p.Name});
  return out;
}

std::optional<bool> PhoneService::ApproveNow(const Peer& peer, const std::string& request, const Cancel& cancel) {
  const int64_t started = Sys::TickMs();
  auto cancelled = [&] { return cancel && cancel->load(); };
  std::optional<bool> result;
  try {
    Reach(
        peer, true,
        [&](const PL::ChannelPtr& link) {
          if (cancelled()) return;
          // A cancel closes the link, so that a wait for the phone's answer ends at once.
          std::mutex m;
          std::condition_variable cv;
          bool answered = false;
          std::thread watch([&] {
            std::unique_lock lock(m);
            while (!answered && !cancelled()) cv.wait_for(lock, std::chrono::milliseconds(50));
            if (!answered) link->Dispose();
          });
          try {
            result = PL::AskPhone(*link, request);
          } catch (...) {
            {
              std::lock_guard lock(m);
              answered = true;
            }
            cv.notify_all();
            watch.join();
            throw;
          }
          {
            std::lock_guard lock(m);
            answered = true;
          }
          cv.notify_all();
          watch.join();
        },
        false);
  } catch (const std::exception& e) {
    Log("approval \"" + request + "\" by " + peer.Name + " after " + std::to_string(Sys::TickMs() - started) +
        " ms: " + (cancelled() ? std::string("cancelled") : std::string(e.what())));
    return std::nullopt;
  }
  if (cancelled() && result != std::optional<bool>(true)) {
    Log("approval \"" + request + "\" by " + peer.Name + " cancelled after " + std::to_string(Sys::TickMs() - started) + " ms");
    return std::nullopt;
  }
  Log("approval \"" + request + "\" by " + peer.Name + ": " +
      (result ? (*result ? "approved" : "refused") : "no answer") + " after " +
      std::to_string(Sys::TickMs() - started) + " ms");
  return result;
}

bool PhoneService::AnswersNow(const Peer& peer) {
  try {
    Reach(peer, false, [](const PL::ChannelPtr&) {}, false);
    return true;
  } catch (...) {
    return false;
  }
}

void PhoneService::Approve(const std::string& phoneId, const std::string& kind, Cancel cancel,
                           std::function<void(std::optional<bool>)> done) {
  tasks_->Spawn([this, phoneId, kind, cancel, done = std::move(done)] {
    std::optional<bool> result;
    std::optional<Peer> peer;
    for (const auto& p : PhonePeers())
      if (p.Id == phoneId) peer = p;
    if (peer) result = ApproveNow(*peer, kind, cancel);
    Base::Platform::RunOnUi([done, result] { done(result); });
  });
}

void PhoneService::Answers(const std::string& phoneId, std::function<void(bool)> done) {
  tasks_->Spawn([this, phoneId, done = std::move(done)] {
    bool ok = false;
    for (const auto& p : PhonePeers())
      if (p.Id == phoneId) ok = AnswersNow(p);
    Base::Platform::RunOnUi([done, ok] { done(ok); });
  });
}

}  // namespace Pylonar::Link
