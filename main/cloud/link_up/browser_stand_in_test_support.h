// A browser stand-in for the tests (header only): what the sign-in page does once the person
// signed in at the identity provider, posting the result to the program's loopback listener
// (signin_stand_in_test_support.h).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/account/signin_stand_in_test_support.h"

namespace Pylonar::Tests {

// Follows the listener's address "http://127.0.0.1:<port>/<path>" the browser was given to the
// listener's page and posts `result` to the listener as that page does; the answer's status (0
// when none came).
inline int PostSignInResult(const std::string& url, const nlohmann::json& result) {
  const int port = ListenerPort(url);
  const std::string page = ListenerTarget(url);
  if (port == 0 || page.size() < 2 || page[0] != '/') return 0;
  return PostToListener(port, page.substr(1), result.dump(), ListenerOrigin(port)).first;
}

}  // namespace Pylonar::Tests
