#include "main/cloud/account/call_guard.h"

#include <deque>
#include <map>
#include <mutex>

#include "main/base/lang.h"
#include "main/cloud/account/endpoints.h"
#include "main/network/vpn_keep.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

struct KeyState {
  std::deque<int64_t> calls;  // ticks of the counted calls within the window
  int64_t heldUntil = 0;      // end of the current or last hold; 0 = never held
  int64_t lastHoldMs = 0;
};

struct GuardState {
  std::mutex mu;
  std::map<std::string, KeyState> keys;
};

GuardState& G() {
  static GuardState g;
  return g;
}

}  // namespace

std::string CallGuard::Key(std::string_view method, std::string_view url) {
  std::string host;
  try {
    host = Endpoints::HostOf(url);
  } catch (const std::invalid_argument&) {
  }
  std::string_view path;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    size_t slash = url.find('/', scheme + 3);
    if (slash != std::string_view::npos) path = url.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  std::string key = std::string(method) + " " + host;
  size_t pos = 0;
  for (int segment = 0; segment < 3 && pos < path.size(); ++segment) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) key += "/" + std::string(path.substr(pos, end - pos));
    pos = end;
  }
  return key;
}

void CallGuard::ResetForTests() {
  std::lock_guard lock(G().mu);
  G().keys.clear();
}

void CallGuard::Admit(std::string_view method, std::string_view url) {
  std::string key = Key(method, url);
  int64_t now = Sys::TickMs();
  int64_t heldUntil = 0;
  {
    std::lock_guard lock(G().mu);
    KeyState& k = G().keys[key];
    if (k.heldUntil > now) {
      heldUntil = k.heldUntil;
    } else {
      while (!k.calls.empty() && now - k.calls.front() >= WindowMs) k.calls.pop_front();
      if (static_cast<int>(k.calls.size()) >= CallsPerWindow) {
        bool repeat = k.heldUntil > 0 && now - k.heldUntil < RepeatWithinMs;
        k.lastHoldMs = repeat ? std::min(k.lastHoldMs * 2, MaxHoldMs) : FirstHoldMs;
        k.heldUntil = now + k.lastHoldMs;
        k.calls.clear();
        heldUntil = k.heldUntil;
      } else {
        k.calls.push_back(now);
      }
    }
  }
  if (heldUntil) {
    int64_t seconds = (heldUntil - now + 999) / 1000;
    throw CallHeldException(
        Base::Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 시도합니다.", seconds), heldUntil);
  }
}

void CallGuard::AddClientHeader(Network::HttpRequest& request) {
  bool api = false;
  try {
    api = Endpoints::IsApiHost(request.url);
  } catch (const std::invalid_argument&) {
  }
  if (!api) return;
  for (const auto& [name, value] : request.headers) {
    if (Sys::AsciiIEquals(name, Endpoints::ClientHeader)) return;
  }
  request.headers.emplace_back(Endpoints::ClientHeader, Endpoints::ClientValue());
}

std::shared_ptr<GuardedClient> CallGuard::NewClient(int64_t timeoutMs) {
  Network::HttpOptions options;
  options.timeoutMs = timeoutMs;
  options.caFile = Endpoints::CaFile();
  return std::make_shared<GuardedClient>(options);
}

// The sockets are route keeping's, so cloud calls leave through the physical interface while
// a VPN is up.
GuardedClient::GuardedClient(Network::HttpOptions options)
    : client_(std::make_shared<Network::HttpClient>(Network::VpnKeep::NewHandler(), std::move(options))) {}

Network::HttpOptions GuardedClient::Options() const {
  std::lock_guard lock(mu_);
  return client_->Options();
}

std::shared_ptr<Network::HttpClient> GuardedClient::Current() {
  const std::string ca = Endpoints::CaFile();
  std::lock_guard lock(mu_);
  if (client_->Options().caFile != ca) {
    Network::HttpOptions options = client_->Options();
    options.caFile = ca;
    client_ = std::make_shared<Network::HttpClient>(Network::VpnKeep::NewHandler(), std::move(options));
  }
  return client_;
}

Network::HttpResponse GuardedClient::Send(Network::HttpRequest request) {
  CallGuard::Admit(request.method, request.url);
  CallGuard::AddClientHeader(request);
  return Current()->Send(request);
}

}  // namespace Pylonar::Cloud
