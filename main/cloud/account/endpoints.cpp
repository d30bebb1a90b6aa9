#include "main/cloud/account/endpoints.h"

#include <stdexcept>

#include "main/base/prefs.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

const EndpointSet* Override() { return TestEndpoints ? TestEndpoints() : nullptr; }

}  // namespace

std::string Endpoints::ApiBase() {
  if (const EndpointSet* o = Override()) return o->apiBase;
  // The deployment's address from the settings: https only, without a trailing "/".
  std::string set(Sys::TrimAscii(Base::Prefs::GetString(ApiBaseSetting, "")));
  while (!set.empty() && set.back() == '/') set.pop_back();
  if (set.rfind("https://", 0) != 0 || set.size() <= 8 || set.find_first_of(" \t\r\n?#") != std::string::npos) return ApiBaseFixed;
  return set;
}

std::string Endpoints::SecureTokenUrl(std::string_view apiKey) {
  const EndpointSet* o = Override();
  return (o ? o->identityBase : std::string(IdentityBaseFixed)) + "/v1/token?key=" + std::string(apiKey);
}

std::string Endpoints::CustomTokenUrl(std::string_view apiKey) {
  const EndpointSet* o = Override();
  return (o ? o->identityBase : std::string(ToolkitBaseFixed)) + "/v1/accounts:signInWithCustomToken?key=" +
         std::string(apiKey);
}

std::string Endpoints::HubUrl() {
  std::string base = ApiBase();
  if (base.rfind("https://", 0) == 0) base = "wss://" + base.substr(8);
  return base + "/hub";
}

std::string Endpoints::CaFile() {
  const EndpointSet* o = Override();
  return o ? o->caFile : std::string();
}

std::string Endpoints::HostOf(std::string_view uri) {
  size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos || scheme == 0) throw std::invalid_argument("not an absolute address");
  std::string_view rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    rest = close == std::string_view::npos ? std::string_view() : rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  if (rest.empty()) throw std::invalid_argument("address without a host");
  return Sys::AsciiLower(rest);
}

bool Endpoints::IsApiHost(const std::optional<std::string>& uri) {
  if (!uri) return false;
  return HostOf(*uri) == HostOf(ApiBase());
}

std::string Endpoints::AppVersion() { return Base::Prefs::Version(); }

}  // namespace Pylonar::Cloud
