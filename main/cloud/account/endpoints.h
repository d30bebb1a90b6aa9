// The addresses the account talks to, the test of "a request for the service's own API", and
// the version text of the client header.
//
// The service API's address is the setting ApiBaseSetting (an https:// address; anything
// else keeps the built-in one). With it set, the program talks to a service of its own
// deployment (pylonar-cloud, docs/cloud-service.md) and everything else follows that one
// address: the identity routes (<base>/identity), the service's own sign-in page
// (<base>/signin), the hub, the relay and support rooms unless their settings name others, and
// the remote flags (<base>/flags); no cloud.properties is needed. The setting CaFileSetting
// names a PEM file of a private certificate authority: the account's clients then trust that
// CA alone for the service (pinned; never "ignore errors"). Without the address the identity
// provider's addresses are the fixed ones. A test program moves all of them, with its own CA,
// to the cloud double on loopback: it defines TestEndpoints(), which the shipped program does
// not contain.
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
  static constexpr const char* CaFileSetting = "cloudCaFile";
  // Below an own service's address.
  static constexpr const char* OwnIdentityPath = "/identity";
  static constexpr const char* OwnSignInPath = "/signin";
  static constexpr const char* OwnRelayPath = "/relay/ice";
  static constexpr const char* OwnFlagsPath = "/flags";
  static constexpr const char* IdentityBaseFixed = "https://securetoken.googleapis.com";
  static constexpr const char* ToolkitBaseFixed = "https://identitytoolkit.googleapis.com";
  static constexpr const char* ClientHeader = "X-Pylonar-Client";
  static constexpr const char* ClientPrefix = "pylonar-linux/";

  static std::string ApiBase();
  // The setting's address when it is a usable https:// address (without a trailing "/"),
  // else empty. Pure, for the settings page's check of what a person typed.
  static std::string UsableBase(std::string_view text);
  // True when the program follows an address of its own deployment (the setting is usable and
  // no test program moved the endpoints).
  static bool OwnService();
  // The own service's sign-in page for the loopback listener's port, the sign-in's state and
  // the S256 challenge of its code verifier; empty without an own service.
  static std::string OwnSignInUrl(int port, std::string_view state, std::string_view challenge, bool dark);
  // The relay service's address: the relay setting when set, else the own service's relay,
  // else `fallback` (the deployment's relay).
  static std::string RelayUrl(std::string_view setting, std::string_view fallback);
  // The remote flags' address of an own service; empty without one.
  static std::string FlagsUrl();
  // The identity provider's token refresh, with the web API key as its key parameter.
  static std::string SecureTokenUrl(std::string_view apiKey);
  // The identity toolkit's custom-token sign-in, with the key parameter.
  static std::string CustomTokenUrl(std::string_view apiKey);
  // The hub's WebSocket address (wss:// of the API base, path /hub).
  static std::string HubUrl();
  // True when `path` is a readable PEM file (at most 1 MiB) holding at least one certificate:
  // the check of the certificate-file setting before it is stored.
  static bool UsableCaFile(const std::string& path);
  // The CA bundle the account's clients trust: a test program's, else the CA file setting;
  // empty: the system's store.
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
