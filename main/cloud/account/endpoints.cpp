/*
 * Works out the addresses the account uses from the stored settings. A test program's set
 * generally comes first, then a usable address of an own service, then the fixed values. Nothing
 * is kept between calls, so each address follows the settings as they are read at that moment.
 * HostOf does the parsing both for checking a typed address and for telling whether a request goes
 * to the API.
 */
#include "main/cloud/account/endpoints.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "main/base/prefs.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

// TestEndpoints is a weak symbol: its address is null when no definition is linked in, so it has
// to be tested before the call.
const EndpointSet* Override() { return TestEndpoints ? TestEndpoints() : nullptr; }

}  // namespace

std::string Endpoints::UsableBase(std::string_view text) {
  // https only, without a trailing "/".
  std::string set(Sys::TrimAscii(text));
  while (!set.empty() && set.back() == '/') set.pop_back();
  // The prefix test is case-sensitive. A bare scheme has lost its slashes in the loop above and
  // fails here. "?" and "#" are refused because callers append paths and a query to this base.
  if (set.rfind("https://", 0) != 0 || set.size() <= 8 || set.find_first_of(" \t\r\n?#") != std::string::npos) return {};
  try {
    // Called only for its exception, which catches a port or user part with no host.
    HostOf(set);
  } catch (const std::invalid_argument&) {
    return {};
  }
  return set;
}

std::string Endpoints::ApiBase() {
  if (const EndpointSet* o = Override()) return o->apiBase;
  std::string set = UsableBase(Base::Prefs::GetString(ApiBaseSetting, ""));
  return set.empty() ? std::string(ApiBaseFixed) : set;
}

// False whenever a test set is present, even if the setting is usable.
bool Endpoints::OwnService() { return !Override() && !UsableBase(Base::Prefs::GetString(ApiBaseSetting, "")).empty(); }

namespace {
// The identity base: a test program's, an own service's, or the provider's fixed one; the
// key parameter only where a key is configured (an own service has none).
std::string IdentityUrl(const char* fixed, const char* path, std::string_view apiKey) {
  const EndpointSet* o = Override();
  std::string base = o ? o->identityBase : Endpoints::OwnService() ? Endpoints::ApiBase() + Endpoints::OwnIdentityPath : fixed;
  std::string url = base + path;
  // Without an own service the parameter is added even for an empty key, giving "?key=".
  if (!apiKey.empty() || !Endpoints::OwnService()) url += "?key=" + std::string(apiKey);
  return url;
}
}  // namespace

std::string Endpoints::SecureTokenUrl(std::string_view apiKey) { return IdentityUrl(IdentityBaseFixed, "/v1/token", apiKey); }

std::string Endpoints::CustomTokenUrl(std::string_view apiKey) {
  return IdentityUrl(ToolkitBaseFixed, "/v1/accounts:signInWithCustomToken", apiKey);
}

std::string Endpoints::OwnSignInUrl(int port, std::string_view state, std::string_view challenge, bool dark) {
  if (!OwnService()) return {};
  // The state and challenge go in unescaped, so callers pass text that is already fit for a query,
  // such as base64url.
  return ApiBase() + OwnSignInPath + "?port=" + std::to_string(port) + "&state=" + std::string(state) + "&challenge=" + std::string(challenge) +
         (dark ? "&theme=dark" : "");
}

std::string Endpoints::RelayUrl(std::string_view setting, std::string_view fallback) {
  // The relay's own setting wins over everything, a test set included, and is only trimmed, not
  // checked.
  std::string set(Sys::TrimAscii(Base::Prefs::GetString(std::string(setting), "")));
  if (!set.empty()) return set;
  return OwnService() ? ApiBase() + OwnRelayPath : std::string(fallback);
}

std::string Endpoints::FlagsUrl() { return OwnService() ? ApiBase() + OwnFlagsPath : std::string(); }

std::string Endpoints::HubUrl() {
  std::string base = ApiBase();
  if (base.rfind("https://", 0) == 0) base = "wss://" + base.substr(8);
  return base + "/hub";
}

std::string Endpoints::CaFile() {
  if (const EndpointSet* o = Override()) return o->caFile;
  // A private CA belongs to an own service; the fixed service keeps the system's store.
  if (!OwnService()) return {};
  return std::string(Sys::TrimAscii(Base::Prefs::GetString(CaFileSetting, "")));
}

bool Endpoints::UsableCaFile(const std::string& path) {
  constexpr std::streamsize MaxBytes = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text(MaxBytes + 1, '\0');
  // Asks for one byte more than the limit, so a count above MaxBytes shows a file that is too
  // large, while exactly 1 MiB still passes.
  in.read(text.data(), MaxBytes + 1);
  if (in.gcount() > MaxBytes) return false;
  text.resize(static_cast<size_t>(in.gcount()));
  // The BIO reads from text without copying it, so text must stay unchanged until BIO_free.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return false;
  // Stops at the first certificate and does not look at later ones. An empty file gives null.
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return false;
  X509_free(cert);
  return true;
}

std::string Endpoints::HostOf(std::string_view uri) {
  size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos || scheme == 0) throw std::invalid_argument("not an absolute address");
  std::string_view rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 address has colons of its own, so it is taken up to its bracket, brackets included.
  // Without a closing bracket the host is empty and refused below.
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
  // Only the hosts are compared; scheme, port and path play no part.
  return HostOf(*uri) == HostOf(ApiBase());
}

std::string Endpoints::AppVersion() { return Base::Prefs::Version(); }

}  // namespace Pylonar::Cloud
