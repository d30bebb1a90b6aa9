// The addresses the account talks to, the test of "a request for the service's own API", and
// the version text of the client header.
//
// The service API's address is the setting ApiBaseSetting (an https:// address; anything
// else keeps the built-in one); the identity provider's addresses are fixed. A test program
// moves all of them, with its own CA, to the cloud double on loopback: it defines
// TestEndpoints(), which the shipped program does not contain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Pylonar::Cloud {

// What a test program points the account at.
struct EndpointSet {
  std::string apiBase;       // the service API: base address without a trailing "/"
  std::string identityBase;  // the identity provider: scheme, host and port
  std::string caFile;        // a CA bundle the clients trust in place of the system's store
  // The web API key and project id a test program configures; empty keeps the resource's.
  std::string apiKey;
  std::string projectId;
};

// Defined by test programs only (cloud_double_test_support.cpp); null keeps the fixed set.
const EndpointSet* TestEndpoints() __attribute__((weak));

class Endpoints {
 public:
  static constexpr const char* ApiBaseFixed = "https://api.pylonar.net/v1";
  static constexpr const char* ApiBaseSetting = "cloudApiBase";
  static constexpr const char* IdentityBaseFixed = "https://securetoken.googleapis.com";
  static constexpr const char* ToolkitBaseFixed = "https://identitytoolkit.googleapis.com";
  static constexpr const char* ClientHeader = "X-Pylonar-Client";
  static constexpr const char* ClientPrefix = "pylonar-linux/";

  static std::string ApiBase();
  // The identity provider's token refresh, with the web API key as its key parameter.
  static std::string SecureTokenUrl(std::string_view apiKey);
  // The identity toolkit's custom-token sign-in, with the key parameter.
  static std::string CustomTokenUrl(std::string_view apiKey);
  // The hub's WebSocket address (wss:// of the API base, path /hub).
  static std::string HubUrl();
  // The CA bundle the account's clients trust; empty: the system's store.
  static std::string CaFile();

  // False for none; true when the URI's host equals the API host without regard to case.
  // Throws std::invalid_argument for a relative URI (it has no host).
  static bool IsApiHost(const std::optional<std::string>& uri);
  // The host of an absolute URI, lower case; throws std::invalid_argument without one.
  static std::string HostOf(std::string_view uri);
  // major.minor.build of the program.
  static std::string AppVersion();
  // The client header's value.
  static std::string ClientValue() { return ClientPrefix + AppVersion(); }
};

}  // namespace Pylonar::Cloud
