// The cloud double: a stand-in for the cloud service and the identity provider in
// the tests, an HTTPS server of Boost.Beast on loopback with a certificate of a CA made for
// the run. The service API answers on 127.0.0.1 (base /v1), the identity provider on
// 127.0.0.2, so that "the API host" is a host of its own as in the deployment.
//
// It checks what every API call must carry and answers 400 (a malformed call) or 401 (an
// unknown bearer or device) otherwise, so that a misreading of the request rules shows:
// - the client header with the program's version on API calls, and never on identity calls;
// - a bearer token that names a known account;
// - a device header "<id>:<secret>", when present, that matches a device of that account.
// Routes answer by method and path; unrouted paths answer 404. Every answer carries a Date
// header from the process clock plus a settable skew, unless the route drops it.
//
// Starting it points the account at it (TestEndpoints); later work adds its own routes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "main/releases/release_check_test_server.h"
#include "testsupport/events.h"

namespace Pylonar::Cloud {
struct EndpointSet;
}

namespace Pylonar::Tests {

class CloudDouble {
 public:
  struct Request {
    std::string host;    // the listener's address: 127.0.0.1 (API) or 127.0.0.2 (identity)
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // below the API base (/v1 removed) or the identity base
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string account;  // the account the bearer named (API calls)
  };
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool noDate = false;
    bool hang = false;  // hold the answer until ReleaseHangs or Stop
  };
  using Route = std::function<Answer(const Request&)>;

  CloudDouble();
  ~CloudDouble();
  CloudDouble(const CloudDouble&) = delete;
  CloudDouble& operator=(const CloudDouble&) = delete;

  // Makes the CA, starts both listeners and points the account's endpoints at them. False
  // (with the reason) when something cannot start.
  bool Start(std::string* why);
  void Stop();

  // Routes of the service API ("GET", "/devices") and of the identity provider.
  void On(const std::string& method, const std::string& path, Route route);
  // A route for every path below `prefix` that has no exact route.
  void OnPrefix(const std::string& method, const std::string& prefix, Route route);
  void OnIdentity(const std::string& method, const std::string& path, Route route);
  // A route for every path below `prefix` that has no exact route (On) and takes no bearer and
  // no device header (a call carrying either answers 400).
  void OnOpen(const std::string& method, const std::string& prefix, Route route);
  // The web API key and project id the account reads as its configuration (before Start).
  void Configure(const std::string& apiKey, const std::string& projectId);
  void AddAccount(const std::string& bearer, const std::string& accountId);
  void AddDevice(const std::string& accountId, const std::string& deviceId, const std::string& secret);
  void SetSkewMs(int64_t skewMs);
  void ReleaseHangs();

  std::vector<Request> Requests();
  // Raised after each request has been recorded and its route has answered.
  EventCount answered;
  size_t Count(const std::string& method, const std::string& path);
  std::string ApiBase() const;
  std::string IdentityBase() const;
  const TestCa& Ca() const { return ca_; }

  // Points this test program's account at a double that runs in another process (a second PC
  // started by a test).
  static void PointAt(const Cloud::EndpointSet& endpoints);
  // The same, from PeerText of the double in the other process (its bases and CA file, a line
  // each), which a test hands to the second PC it starts.
  static void PointAt(const std::string& peerText);
  std::string PeerText() const;

  // An IMF-fixdate of Unix ms.
  static std::string HttpDate(int64_t unixMs);

 private:
  struct Impl;
  Answer Dispatch(Request& request);
  std::unique_ptr<Impl> impl_;
  TestCa ca_;
};

}  // namespace Pylonar::Tests
