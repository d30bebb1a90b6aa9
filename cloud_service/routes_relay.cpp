// Relays: TURN credentials for a coturn that runs with `use-auth-secret` and the same
// `static-auth-secret` as this service. A credential is a user name "<expiry>:<account>"
// and the Base64 HMAC-SHA1 of that name under the shared secret, good until the expiry;
// coturn checks both itself, so the service never hands out a lasting password. The relayed
// bytes the devices report are counted per account and UTC day; past the day's quota, or
// with no relay configured, the answers refuse.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <iterator>

#include "cloud_service/log.h"
#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

// coturn's use-auth-secret credential of a user name: Base64 of its HMAC-SHA1.
std::string TurnCredential(const std::string& secret, const std::string& userName) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(userName.data()), userName.size(),
       mac, &macLength);
  std::string out(4 * ((macLength + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(macLength));
  return out;
}

// A single report above this is not a count a device could have relayed.
constexpr int64_t MaxReportedBytes = int64_t{1} << 40;

std::string ReadSecret(const std::string& file) {
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.empty()) Log::Warn("relay: no shared secret in " + file);
  return s;
}

}  // namespace

RelayGrant GrantRelay(Service& s, const std::string& account, int64_t reportedBytes) {
  const Config& c = s.config();
  const std::string name = "relay-bytes:" + Day(s.Now());
  int64_t used = 0;
  // Reports in parallel add up: the count is written only over the count it was read as, else
  // it is read again.
  for (;;) {
    const std::optional<std::string> was = s.records().Get(account, name);
    const nlohmann::json counted = was ? ParseLimited(*was) : nlohmann::json();
    used = counted.is_object() ? JF::Int64(counted, "bytes", 0) : 0;
    if (reportedBytes <= 0) break;
    used += std::min(reportedBytes, MaxReportedBytes);
    if (s.records().Swap(account, name, was, nlohmann::json{{"bytes", used}}.dump(), s.Now())) break;
  }
  RelayGrant grant;
  const std::string secret = ReadSecret(c.turnSecretFile);
  if (c.turnUrls.empty() || secret.empty()) {
    grant.refusal = "relay-off";
    return grant;
  }
  if (used >= c.relayQuotaMb * 1024 * 1024) {
    grant.refusal = "relay-quota";
    return grant;
  }
  const std::string user = std::to_string(s.Now() / 1000 + c.turnTtlS) + ":" + account;
  grant.iceServers = nlohmann::json::array({{{"urls", c.turnUrls}, {"username", user}, {"credential", TurnCredential(secret, user)}}});
  grant.ttl = c.turnTtlS;
  return grant;
}

namespace {

int64_t ReportedBytes(const nlohmann::json& body) {
  const int64_t bytes = JF::Int64(body, "bytes", 0);
  if (bytes < 0) throw BadRequest("bytes must not be negative");
  return bytes;
}

// The device link's relay (asked with a count of 0, told the relayed bytes after use) and
// the web remote's. When there is none to give, the web remote's answer is 409 with the
// reason; the device link's is an empty list with the reason, which the device reads as no
// relay (any status but 2xx is a failure to it).
Reply Relay(Service& s, Request& req, bool web) {
  RelayGrant g = GrantRelay(s, req.caller.account, ReportedBytes(ParseBody(req.body)));
  if (!g.refusal.empty() && web) return ErrorReply(409, g.refusal);
  if (!g.refusal.empty()) return Ok({{"iceServers", nlohmann::json::array()}, {"ttl", 0}, {"reason", g.refusal}});
  return Ok({{"iceServers", g.iceServers}, {"ttl", g.ttl}});
}

}  // namespace

void AddRelayRoutes(std::vector<Route>& routes) {
  routes.push_back({"POST", {"relay", "ice"}, Auth::AccountApproved, [](Service& s, Request& r) { return Relay(s, r, false); }});
  routes.push_back({"POST", {"relay", "web"}, Auth::Approved, [](Service& s, Request& r) { return Relay(s, r, true); }});
}

}  // namespace Pylonar::CloudService
