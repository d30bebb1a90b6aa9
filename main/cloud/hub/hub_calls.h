// Small calls of the account around the live hub: relay servers for WebRTC links (the phone
// link's and the web remote's) and the web remote's browser-session check and end.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"

namespace Pylonar::Cloud {

class HubCalls {
 public:
  using Json = nlohmann::json;

  // The relay service's address: a setting; unset, an own service's relay or the deployment's.
  static constexpr const char* RelayUrlSetting = "cloudRelayUrl";
  static constexpr const char* RelayUrlDefault = "https://relay.pylonar.net/v1/ice";
  static constexpr const char* WebRelayPath = "/relay/web";
  static constexpr const char* VolumeKey = "bytes";
  static constexpr const char* ServersKey = "iceServers";
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* RelayFailurePrefix = "Relay request failed: HTTP ";
  static constexpr const char* WebPathA = "/web/sessions/";
  static constexpr const char* WebPathB = "/";
  static constexpr const char* WebEndPath = "/web/ended";
  static constexpr const char* WebDefaultText = "pc";

  struct WebCheckResult {
    std::string textA;
    std::string textB = WebDefaultText;
    bool flagA = false, flagB = false, flagC = false;
  };

  // Relay servers for the phone link's device links and transfers. Throws InvalidOperation
  // for a status outside 200-299 (and what the client and the token throw).
  static Json RelayIce(Account& account, int64_t volume);
  // Relay servers for the web remote; 409 gives an answer without servers.
  static Json RelayIceWeb(Account& account, int64_t volume);
  // The service's view of a browser session of this PC; the empty result for any status but 200.
  static WebCheckResult WebCheck(Account& account, const std::string& a, const std::string& b);
  // Tells the service that a browser session ended; failures are only logged.
  static void WebEnd(Account& account, const std::string& a, const std::string& b);
};

}  // namespace Pylonar::Cloud
