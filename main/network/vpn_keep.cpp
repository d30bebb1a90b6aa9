#include "main/network/vpn_keep.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "platform/clock.h"
#include "platform/net_socket/net_watch.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unix_socket/unix_socket.h"

namespace Pylonar::Network {
namespace {

std::string Lower(const std::string& s) { return Sys::AsciiLower(s); }

struct State {
  // Guards recentPeers, openStreams, providers, dnsCache and pending.
  std::mutex gate;
  std::map<Sys::Ipv4, int64_t> recentPeers;
  std::map<Sys::Ipv4, int32_t> openStreams;
  std::map<uint64_t, VpnKeep::Provider> providers;
  uint64_t nextToken = 1;
  std::map<std::string, std::vector<Sys::Ipv4>> dnsCache;  // keys lower-cased
  std::map<std::string, std::shared_future<std::vector<Sys::Ipv4>>> pending;

  // Serialises Sync, the socket exchange and the release in Refresh; also guards the fields
  // below it that are not atomic.
  std::mutex syncLock;
  std::unique_ptr<Sys::Timer> timer;
  std::string lastList;

  std::mutex readyLock;
  std::promise<void> readyPromise;
  std::shared_future<void> ready = readyPromise.get_future().share();
  bool readyDone = false;

  boost::signals2::signal<void()> changed;

  std::atomic<int32_t> interfaceIndex{0};
  std::atomic<bool> pinnedNow{false};
  std::atomic<bool> serviceReachable{true};
  std::atomic<bool> serviceSwitch{false};
  std::atomic<bool> vpnUnkept{false};
  std::atomic<int32_t> failures{0};
  std::atomic<bool> subscribed{false};
  std::atomic<bool> sourceSet{false};
  std::atomic<int32_t> lastActive{0};
  std::atomic<uid_t> serviceOwner{0};
  std::atomic<uint32_t> localIp{0};  // network order; 0 = none

  std::unique_ptr<Sys::AddressWatch> watch;
};

State& S() {
  static State* s = new State();  // lives for the process: pool work may still use it at exit
  return *s;
}

boost::asio::thread_pool& Pool() {
  static auto* pool = new boost::asio::thread_pool(2);
  return *pool;
}

void OnPool(std::function<void()> fn) {
  boost::asio::post(Pool(), [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      Base::Platform::Log(std::string("VpnKeep: ") + e.what());
    } catch (...) {
      Base::Platform::Log("VpnKeep: unknown error");
    }
  });
}

bool EnabledSource() {
  if (!S().sourceSet.load()) return false;
  try {
    return Base::Prefs::GetBool(VpnKeep::EnabledKey, false);
  } catch (...) {
    return false;
  }
}

bool Wanted() { return S().serviceSwitch.load() && EnabledSource(); }

void RaiseIfChanged() {
  int32_t now = VpnKeep::Active() ? 1 : 0;
  if (S().lastActive.exchange(now) != now) S().changed();
}

std::string JoinAddresses(const std::vector<Sys::Ipv4>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + Sys::FormatIpv4(list[i]);
  return out;
}

// One request and answer over the Net socket; called under syncLock.
bool Exchange(const std::vector<Sys::Ipv4>& addresses) {
  State& s = S();
  const char* failure = nullptr;
  {
    int err = 0;
    Sys::UnixStream pipe = Sys::UnixStream::Connect(VpnKeep::SocketPath(), VpnKeep::ConnectTimeoutMs, &err);
    if (!pipe.Valid()) {
      failure = "no service";
    } else {
      auto peer = pipe.Peer();
      if (!peer || peer->uid != s.serviceOwner.load()) {
        Base::Platform::Log("VpnKeep: the Net socket's server is not the service; ignored");
        s.serviceReachable = false;
        return false;
      }
      std::string request;
      request.push_back(static_cast<char>(VpnKeep::RequestRegister));
      request.push_back(static_cast<char>(addresses.size()));
      for (const auto& a : addresses) {
        auto b = a.Bytes();
        request.append(reinterpret_cast<const char*>(b.data()), 4);
      }
      uint8_t answer[10] = {};
      size_t got = 0;
      if (!pipe.WriteAll(request, VpnKeep::ConnectTimeoutMs)) {
        failure = "broken pipe";
      } else {
        // Read once; a 'Y' answer is read on until its 10 bytes are there. End of stream ends
        // the read.
        for (;;) {
          pollfd p{pipe.Fd(), POLLIN, 0};
          int r = ::poll(&p, 1, static_cast<int>(VpnKeep::ConnectTimeoutMs));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) {
            failure = "time-out";
            break;
          }
          ssize_t n = ::recv(pipe.Fd(), answer + got, sizeof answer - got, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            failure = "read error";
            break;
          }
          got += static_cast<size_t>(n);
          if (n == 0 || got == 0 || answer[0] != VpnKeep::AnswerKept || got >= sizeof answer) break;
        }
      }
      if (!failure) {
        if (got == 10 && answer[0] == VpnKeep::AnswerKept) {
          bool pinned = answer[1] == 1;
          int32_t index = static_cast<int32_t>(uint32_t(answer[2]) | uint32_t(answer[3]) << 8 |
                                               uint32_t(answer[4]) << 16 | uint32_t(answer[5]) << 24);
          if (pinned != s.pinnedNow.load())
            Base::Platform::Log(pinned ? "VpnKeep: routes are pinned outside the VPN" : "VpnKeep: no routes pinned now");
          if (index != s.interfaceIndex.load()) Base::Platform::Log("VpnKeep: physical interface " + std::to_string(index));
          Sys::Ipv4 local = Sys::Ipv4::FromBytes(answer[6], answer[7], answer[8], answer[9]);
          s.pinnedNow = pinned;
          s.interfaceIndex = index;
          s.localIp = local.be;
          s.serviceReachable = true;
          s.vpnUnkept = false;
        } else if (got >= 1 && answer[0] == VpnKeep::AnswerOff) {
          if (s.serviceSwitch.load()) Base::Platform::Log("VpnKeep: route keeping is switched off in the service");
          s.serviceSwitch = false;
          s.interfaceIndex = 0;
          s.pinnedNow = false;
        } else {
          bool h = got >= 1 && answer[0] == VpnKeep::AnswerUnkept;
          if (s.interfaceIndex.load() != 0 || h != s.vpnUnkept.load())
            Base::Platform::Log(h ? "VpnKeep: a VPN carries the default route and cannot be kept out"
                            : "VpnKeep: no physical default route");
          s.interfaceIndex = 0;
          s.vpnUnkept = h;
        }
        s.failures = 0;
        std::string joined = JoinAddresses(addresses);
        if (joined != s.lastList) {
          Base::Platform::Log("VpnKeep: keeping " + std::to_string(addresses.size()) + " addresses");
          s.lastList = joined;
        }
        return true;
      }
    }
  }
  int failures = ++s.failures;
  if (failures >= 3 || s.interfaceIndex.load() == 0) {
    if (s.serviceReachable.load()) Base::Platform::Log(std::string("VpnKeep: service not reachable (") + failure + ")");
    s.serviceReachable = false;
  }
  return false;
}

std::optional<Sys::Ipv4> KeepableV4(const std::string& text) {
  auto v4 = Sys::ParseIpv4(text);
  if (!v4 || (v4->Host() >> 24) == 127) return std::nullopt;
  return v4;
}

}  // namespace

// ---- Release ----

struct VpnKeep::Release::Slot {
  std::atomic<std::function<void()>*> fn;
  explicit Slot(std::function<void()> action) : fn(new std::function<void()>(std::move(action))) {}
  ~Slot() { delete fn.load(); }
};

VpnKeep::Release::Release(std::function<void()> action) : action_(std::make_shared<Slot>(std::move(action))) {}

VpnKeep::Release::~Release() = default;  // a handle that goes out of scope keeps its registration
VpnKeep::Release::Release(Release&& o) noexcept = default;
VpnKeep::Release& VpnKeep::Release::operator=(Release&& o) noexcept = default;

void VpnKeep::Release::Dispose() {
  if (!action_) return;
  std::unique_ptr<std::function<void()>> fn(action_->fn.exchange(nullptr));
  if (fn && *fn) (*fn)();
}

// ---- KeptStream ----

VpnKeep::KeptStream::KeptStream(Sys::Socket socket, Sys::Ipv4 address) : socket_(std::move(socket)), address_(address) {
  std::lock_guard lock(S().gate);
  ++S().openStreams[address_];
}

VpnKeep::KeptStream::~KeptStream() { Dispose(); }

void VpnKeep::KeptStream::Dispose() {
  if (disposed_.exchange(1) == 0) {
    std::lock_guard lock(S().gate);
    auto it = S().openStreams.find(address_);
    if (it != S().openStreams.end() && --it->second <= 0) S().openStreams.erase(it);
  }
  socket_.Close();
}

// ---- Settings and state ----

void VpnKeep::FollowSwitch() { S().sourceSet = true; }

std::shared_future<void> VpnKeep::Ready() {
  if (S().sourceSet.load()) return S().ready;
  std::promise<void> done;
  done.set_value();
  return done.get_future().share();
}

boost::signals2::signal<void()>& VpnKeep::Changed() { return S().changed; }

bool VpnKeep::Active() { return Wanted() && S().serviceReachable.load() && S().interfaceIndex.load() > 0; }
bool VpnKeep::Pinned() { return Active() && S().pinnedNow.load(); }
bool VpnKeep::VpnUnkeptNow() {
  return Wanted() && S().serviceReachable.load() && S().interfaceIndex.load() == 0 && S().vpnUnkept.load();
}
int32_t VpnKeep::InterfaceIndex() { return S().interfaceIndex.load(); }

std::optional<Sys::Ipv4> VpnKeep::LocalAddress() {
  uint32_t ip = S().localIp.load();
  if (!Active() || ip == 0) return std::nullopt;
  return Sys::Ipv4{ip};
}

std::string VpnKeep::ServiceRoot() {
  const char* env = std::getenv("PYLONAR_SERVICE_ROOT");
  if (env && env[0] == '/') return std::string(env) + (std::string(env).back() == '/' ? "" : "/");
  return "/";
}

std::string VpnKeep::SocketPath() { return ServiceRoot() + "run/pylonar/" + SocketName; }

void VpnKeep::SetServiceOwner(uid_t uid) { S().serviceOwner = uid; }

bool VpnKeep::ServiceSwitchOn() {
  try {
    std::ifstream in(ServiceRoot() + ParametersFile);
    if (!in) return false;
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_object()) return false;
    auto it = doc.find(SwitchValue);
    return it != doc.end() && it->is_number_integer() && it->get<int64_t>() == 1;
  } catch (...) {
    return false;
  }
}

bool VpnKeep::SwitchOnInService(std::vector<std::string> argv) {
  try {
    if (argv.empty())
      argv = {"pkexec", ServiceRoot() + "usr/local/lib/pylonar-service/pylonar-service", "install", InstallOption};
    Sys::ProcessOptions options;
    options.timeoutMs = SwitchCommandTimeoutMs;
    auto r = Sys::RunProcess(argv, options);
    if (!r.started) {
      Base::Platform::Log("VpnKeep: switch command did not start: " + r.error);
      return false;
    }
    if (r.timedOut) {
      Base::Platform::Log("VpnKeep: switch command did not end in time");
      return false;
    }
    Base::Platform::Log("VpnKeep: switch command ended with " + std::to_string(r.exitCode));
    return r.exitCode == 0 && ServiceSwitchOn();
  } catch (const std::exception& e) {
    Base::Platform::Log(std::string("VpnKeep: switch command failed: ") + e.what());
    return false;
  }
}

std::vector<std::string> VpnKeep::WithInstallOption(std::vector<std::string> args) {
  if (EnabledSource() && !ServiceSwitchOn()) args.emplace_back(InstallOption);
  return args;
}

// ---- Keeping ----

VpnKeep::Release VpnKeep::Keep(Provider provider, bool syncNow) {
  uint64_t token;
  {
    std::lock_guard lock(S().gate);
    token = S().nextToken++;
    S().providers[token] = std::move(provider);
  }
  if (!syncNow)
    Kick();
  else if (Wanted())
    Sync();
  return Release([token] {
    {
      std::lock_guard lock(S().gate);
      S().providers.erase(token);
    }
    Kick();
  });
}

void VpnKeep::Kick() {
  if (Wanted()) OnPool([] { Sync(); });
}

void VpnKeep::Sync() {
  {
    std::unique_lock sync(S().syncLock);
    if (!Wanted()) return;
    std::vector<std::string> texts;
    std::vector<Sys::Ipv4> gathered;
    {
      std::lock_guard lock(S().gate);
      int64_t now = Sys::TickMs();
      for (auto it = S().recentPeers.begin(); it != S().recentPeers.end();)
        it = now - it->second > PeerMemoryMs ? S().recentPeers.erase(it) : std::next(it);
      for (const auto& [token, provider] : S().providers) {
        try {
          auto list = provider();
          texts.insert(texts.end(), list.begin(), list.end());
        } catch (...) {
          // A provider that fails is skipped for this sync.
        }
      }
      for (const auto& [a, n] : S().openStreams) gathered.push_back(a);
      for (const auto& [a, t] : S().recentPeers) gathered.push_back(a);
    }
    std::vector<Sys::Ipv4> list;
    std::set<Sys::Ipv4> seen;
    auto add = [&](Sys::Ipv4 a) {
      if ((a.Host() >> 24) == 127 || list.size() >= MaxAddresses || !seen.insert(a).second) return;
      list.push_back(a);
    };
    for (const auto& t : texts)
      if (auto v4 = KeepableV4(t)) add(*v4);
    for (auto a : gathered) add(a);
    Exchange(list);
  }
  RaiseIfChanged();
}

void VpnKeep::Refresh() {
  State& s = S();
  s.serviceSwitch = ServiceSwitchOn();
  if (Wanted()) {
    s.serviceReachable = true;
    s.failures = 0;
    if (!s.subscribed.exchange(true)) {
      auto watch = Sys::AddressWatch::Start([] { Kick(); });
      std::lock_guard lock(s.syncLock);
      s.watch = std::move(watch);
    }
    {
      std::lock_guard lock(s.syncLock);
      if (!s.timer) s.timer = Sys::GetClock().Schedule(SyncPeriodMs, SyncPeriodMs, [] { OnPool([] { Sync(); }); });
    }
    Sync();
  } else {
    std::unique_ptr<Sys::Timer> old;
    {
      std::lock_guard lock(s.syncLock);
      old = std::move(s.timer);
      if (s.interfaceIndex.load() > 0) Exchange({});
      s.interfaceIndex = 0;
      s.localIp = 0;
      s.pinnedNow = false;
      s.lastList.clear();
    }
    old.reset();
  }
  RaiseIfChanged();
  std::lock_guard lock(s.readyLock);
  if (!s.readyDone) {
    s.readyDone = true;
    s.readyPromise.set_value();
  }
}

void VpnKeep::RefreshSoon() { OnPool([] { Refresh(); }); }

// ---- Addresses ----

void VpnKeep::Bind(int fd) {
  if (!Active()) return;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int domain = 0;
  socklen_t dl = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &dl) != 0 || domain != AF_INET) return;
  (void)ss, (void)len;
  std::string name = Sys::InterfaceName(S().interfaceIndex.load());
  if (name.empty()) return;
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) != 0)
    Base::Platform::Log("VpnKeep: cannot bind a socket to " + name + ": " + std::strerror(errno));
}

std::vector<Sys::Ipv4> VpnKeep::Lookup(const std::string& host) {
  int code = 0;
  auto texts = Sys::ResolveHost(host, true, 15000, &code);
  std::vector<Sys::Ipv4> out;
  for (const auto& t : texts)
    if (auto v4 = Sys::ParseIpv4(t)) out.push_back(*v4);
  if (out.empty() && code != 0 && code != EAI_NONAME && code != EAI_NODATA)
    throw ConnectError(code, std::string("VpnKeep: lookup of ") + host + " failed: " + ::gai_strerror(code));
  if (!out.empty()) {
    std::lock_guard lock(S().gate);
    S().dnsCache[Lower(host)] = out;
  }
  return out;
}

std::vector<Sys::Ipv4> VpnKeep::Resolve(const std::string& host, const std::atomic<bool>* cancel) {
  if (auto v4 = Sys::ParseIpv4(host)) return {*v4};
  std::string key = Lower(host);
  std::optional<std::vector<Sys::Ipv4>> cached;
  std::shared_future<std::vector<Sys::Ipv4>> task;
  {
    std::lock_guard lock(S().gate);
    if (auto it = S().dnsCache.find(key); it != S().dnsCache.end()) cached = it->second;
    auto it = S().pending.find(key);
    if (it == S().pending.end() || it->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      auto promise = std::make_shared<std::promise<std::vector<Sys::Ipv4>>>();
      task = promise->get_future().share();
      S().pending[key] = task;
      boost::asio::post(Pool(), [promise, host] {
        try {
          promise->set_value(Lookup(host));
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      });
    } else {
      task = it->second;
    }
  }
  if (cached && S().pinnedNow.load()) return *cached;
  while (task.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (cancel && cancel->load()) throw ConnectError(ECANCELED, "VpnKeep: cancelled");
  auto result = task.get();
  if (!result.empty()) return result;
  {
    std::lock_guard lock(S().gate);
    if (auto it = S().dnsCache.find(key); it != S().dnsCache.end()) return it->second;
  }
  throw ConnectError(HostNotFound, "VpnKeep: no address for " + host);
}

VpnKeep::Stream VpnKeep::Connect(const std::string& host, uint16_t port, const std::atomic<bool>* cancel) {
  Sys::ConnectOptions options;
  options.timeoutMs = 15000;
  options.cancel = cancel;
  auto plain = [&]() {
    int err = 0;
    Sys::Socket s = Sys::ConnectTcpHost(host, port, options, &err);
    if (!s.Valid()) throw ConnectError(err, "VpnKeep: connect to " + host + " failed: " + std::strerror(err));
    return s;
  };
  if (!Active()) return Stream{nullptr, plain()};
  auto addresses = Resolve(host, cancel);
  std::optional<ConnectError> last;
  for (auto address : addresses) {
    bool absent;
    {
      std::lock_guard lock(S().gate);
      absent = !S().recentPeers.count(address);
      S().recentPeers[address] = Sys::TickMs();
    }
    if (absent) Sync();
    if (cancel && cancel->load()) throw ConnectError(ECANCELED, "VpnKeep: cancelled");
    Sys::ConnectOptions bound = options;
    bound.device = Sys::InterfaceName(S().interfaceIndex.load());
    int err = 0;
    Sys::Socket s = Sys::ConnectTcp(address, port, bound, &err);
    if (s.Valid()) return Stream{std::make_unique<KeptStream>(std::move(s), address), Sys::Socket()};
    if (err == ECANCELED) throw ConnectError(ECANCELED, "VpnKeep: cancelled");
    last.emplace(err, "VpnKeep: connect to " + Sys::FormatIpv4(address) + " failed: " + std::strerror(err));
  }
  if (S().pinnedNow.load()) {
    if (last) throw *last;
    throw ConnectError(HostNotFound, "VpnKeep: no address for " + host);
  }
  try {
    Stream out{nullptr, plain()};
    Kick();
    return out;
  } catch (const ConnectError& e) {
    if (e.code() == ECANCELED || !last) throw;
    throw *last;
  }
}

namespace {

class KeepHandler final : public HttpHandler {
 public:
  int64_t PooledLifetimeMs() const override { return VpnKeep::PooledLifetimeMs; }

  std::vector<std::string> Addresses(const std::string& host, uint16_t) override {
    if (!VpnKeep::Active()) return {};
    std::vector<Sys::Ipv4> list;
    try {
      list = VpnKeep::Resolve(host);
    } catch (const VpnKeep::ConnectError& e) {
      if (S().pinnedNow.load()) throw HttpError(HttpError::Kind::Resolve, e.what());
      return {};  // the resolver of the client tries again on the ordinary path
    }
    bool anyNew = false;
    {
      std::lock_guard lock(S().gate);
      for (auto a : list) {
        anyNew = anyNew || !S().recentPeers.count(a);
        S().recentPeers[a] = Sys::TickMs();
      }
    }
    if (anyNew) VpnKeep::Sync();
    std::vector<std::string> out;
    for (auto a : list) out.push_back(Sys::FormatIpv4(a));
    return out;
  }

  // As Connect: while routes are pinned the request fails rather than leave through the VPN;
  // otherwise the ordinary path may try, and the service learns of the change.
  bool FallBack(const std::string&, uint16_t) override {
    if (S().pinnedNow.load()) return false;
    VpnKeep::Kick();
    return true;
  }

  bool Opened(int fd, const std::string& remote, uint16_t) override {
    auto v4 = Sys::ParseIpv4(remote);
    if (!v4 || !VpnKeep::Active()) return true;
    VpnKeep::Bind(fd);
    std::lock_guard lock(mu_);
    kept_[fd] = *v4;
    std::lock_guard g(S().gate);
    ++S().openStreams[*v4];
    return true;
  }

  void Closed(int fd) override {
    std::lock_guard lock(mu_);
    auto it = kept_.find(fd);
    if (it == kept_.end()) return;
    std::lock_guard g(S().gate);
    auto open = S().openStreams.find(it->second);
    if (open != S().openStreams.end() && --open->second <= 0) S().openStreams.erase(open);
    kept_.erase(it);
  }

 private:
  std::mutex mu_;
  std::map<int, Sys::Ipv4> kept_;
};

}  // namespace

std::shared_ptr<HttpHandler> VpnKeep::NewHandler() { return std::make_shared<KeepHandler>(); }

std::pair<std::string, std::optional<Sys::Ipv4>> VpnKeep::ResolveIceUrl(const std::string& url) {
  const std::string prefix = IcePlainPrefix;
  if (!Active() || url.rfind(prefix, 0) != 0) return {url, std::nullopt};
  try {
    size_t colon = url.find(':', prefix.size());
    std::string host = url.substr(prefix.size(), colon == std::string::npos ? std::string::npos : colon - prefix.size());
    auto list = Resolve(host);
    if (list.empty()) return {url, std::nullopt};
    std::string rest = colon == std::string::npos ? "" : url.substr(colon);
    return {prefix + Sys::FormatIpv4(list[0]) + rest, list[0]};
  } catch (...) {
    return {url, std::nullopt};
  }
}

std::pair<std::string, std::optional<Sys::Ipv4>> VpnKeep::ResolveIceUrlWithCredentials(const std::string& url) {
  if (!Active() || url.rfind(IceCredentialPrefix, 0) != 0) return {url, std::nullopt};
  size_t at = url.find('@');
  if (at == std::string::npos) return {url, std::nullopt};
  try {
    size_t end = url.find_first_of(":?", at + 1);
    std::string host = url.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    auto list = Resolve(host);
    if (list.empty()) return {url, std::nullopt};
    std::string rest = end == std::string::npos ? "" : url.substr(end);
    return {url.substr(0, at + 1) + Sys::FormatIpv4(list[0]) + rest, list[0]};
  } catch (...) {
    return {url, std::nullopt};
  }
}

size_t VpnKeep::OpenStreamCount(Sys::Ipv4 address) {
  std::lock_guard lock(S().gate);
  auto it = S().openStreams.find(address);
  return it == S().openStreams.end() ? 0 : static_cast<size_t>(it->second);
}

size_t VpnKeep::ProviderCount() {
  std::lock_guard lock(S().gate);
  return S().providers.size();
}

}  // namespace Pylonar::Network
