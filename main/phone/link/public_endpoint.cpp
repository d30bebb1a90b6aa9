#include "main/phone/link/public_endpoint.h"

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/net.h"
#include "main/link/reach.h"
#include "main/network/http_client.h"
#include "main/phone/link/phone_link_prefs.h"
#include "platform/text.h"

namespace Pylonar::Link {

namespace {
void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

std::string Trimmed(const std::string& s) { return std::string(Sys::TrimAscii(s)); }
}  // namespace

void PublicEndpoint::Find(int port) {
  std::string host = Trimmed(Base::Prefs::GetString(PhoneLinkPrefs::PublicHostKey, ""));
  auto map = n_.mapPort ? n_.mapPort : [this](uint16_t p, const std::string& protocol) { return upnp_.Map(p, protocol); };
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
        auto r = client.Get(Base::Prefs::GetString(PhoneLinkPrefs::EchoUrlKey, PhoneLinkPrefs::EchoUrlDefault));
        if (r.Success()) answer = r.body;
      }
      if (answer) {
        const std::string a = Trimmed(*answer);
        auto ip = PylonarLink::ParseAddress(a);
        if (ip && ip->is_v4()) host = a;
      }
    } catch (const std::exception& e) {
      Log(std::string("the public address could not be looked up: ") + e.what());
    }
  }
  std::lock_guard lock(mu_);
  if (host.empty()) {
    endpoint_.clear();
    note_ = Base::Lang::Tr(EndpointUnknown);
    return;
  }
  endpoint_ = host + ":" + std::to_string(port);
  if (!tcp)
    note_ = Base::Lang::TrFormat(EndpointNoMapping, endpoint_, port);
  else if (udp)
    note_ = Base::Lang::TrFormat(EndpointBothMapped, endpoint_, port);
  else
    note_ = Base::Lang::TrFormat(EndpointTcpMapped, endpoint_, port);
  if (tcp && !udp) Log("the router mapped port " + std::to_string(port) + " for TCP only");
  Log("reached from outside at " + endpoint_);
}

std::string PublicEndpoint::Endpoint() {
  std::lock_guard lock(mu_);
  return endpoint_;
}

std::string PublicEndpoint::Note() {
  std::lock_guard lock(mu_);
  return note_;
}

void PublicEndpoint::Forget() {
  {
    std::lock_guard lock(mu_);
    endpoint_.clear();
  }
  if (mapped_.exchange(false)) tasks_.Spawn([this] { n_.unmap ? n_.unmap() : upnp_.Unmap(); });
}

}  // namespace Pylonar::Link
