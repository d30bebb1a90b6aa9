/*
 * Asks the account's service for relay servers and for the state of browser sessions, keeping
 * nothing between calls. The relay calls and WebCheck look at the status before they parse the
 * body. A body that cannot be used becomes an empty object or the default result, while an
 * unexpected status throws in the relay calls and gives defaults in WebCheck.
 */
#include "main/cloud/hub/hub_calls.h"

#include "platform/json_fields.h"
#include "main/base/app.h"
#include "main/cloud/account/endpoints.h"

namespace Pylonar::Cloud {
namespace {

// Text that does not parse and JSON that is not an object, such as `[1]`, both give `{}`, so
// callers can look up members without a type check.
nlohmann::json ObjectOrEmpty(const std::string& text) {
  auto j = Base::JsonFields::Read<nlohmann::json>(text);
  return !j.is_discarded() && j.is_object() ? j : nlohmann::json::object();
}

using Base::JsonFields::Flag;

}  // namespace

nlohmann::json HubCalls::RelayIce(Account& account, int64_t volume) {
  Network::HttpRequest r;
  r.method = "POST";
  r.url = Endpoints::RelayUrl(RelayUrlSetting, RelayUrlDefault);
  r.body = Json{{VolumeKey, volume}}.dump();
  r.headers.emplace_back("Content-Type", AccountApi::MediaType);
  r.headers.emplace_back("Authorization", std::string(AccountApi::BearerScheme) + account.Tokens().Token(0));
  Network::HttpResponse a = account.Api().SendRelay(std::move(r));
  if (!a.Success()) throw InvalidOperation(RelayFailurePrefix + std::to_string(a.status));
  return ObjectOrEmpty(a.body);
}

nlohmann::json HubCalls::RelayIceWeb(Account& account, int64_t volume) {
  Json body{{VolumeKey, volume}};
  auto [text, status] = account.Api().HubRaw("POST", WebRelayPath, &body, false);
  // Answered with an empty server list and the volume key as the reason, so the caller can tell
  // this case from a failed request.
  if (status == 409) return Json{{ServersKey, Json::array()}, {ReasonKey, VolumeKey}};
  if (status == 200) return ObjectOrEmpty(text);
  throw InvalidOperation(RelayFailurePrefix + std::to_string(status));
}

HubCalls::WebCheckResult HubCalls::WebCheck(Account& account, const std::string& a, const std::string& b) {
  auto [text, status] = account.Api().HubRaw("GET", WebPathA + AccountApi::Escape(a) + WebPathB + AccountApi::Escape(b));
  WebCheckResult r;
  if (status != 200) return r;
  auto j = Base::JsonFields::Read<nlohmann::json>(text);
  if (j.is_discarded() || !j.is_object()) return r;
  r.textA = Base::JsonFields::Text(j, "host");
  // An empty or missing `kind` leaves the default text in place.
  if (std::string t = Base::JsonFields::Text(j, "kind"); !t.empty()) r.textB = t;
  r.flagA = Flag(j, "live");
  r.flagB = Flag(j, "control");
  r.flagC = Flag(j, "audio");
  return r;
}

void HubCalls::WebEnd(Account& account, const std::string& a, const std::string& b) {
  try {
    Json body{{"session", a}, {"peer", b}};
    account.Api().HubRaw("POST", WebEndPath, &body);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("web: ending the session failed: ") + e.what());
  }
}

}  // namespace Pylonar::Cloud
