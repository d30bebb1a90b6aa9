// The service's side of one account on the cloud double, enough for whole passes (header
// only): registration (the device learns its secret; `put` may answer otherwise), the device
// list with this device, end-to-end protection off with the key the service keeps, the
// document collections, the identity provider's refresh, and the browser result the sign-in
// page would post.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signin_test_support.h"
#include "main/cloud/sync/sync_service_test_support.h"

namespace Pylonar::Tests {

struct AccountService {
  using Json = nlohmann::json;
  using Answer = CloudDouble::Answer;
  using Request = CloudDouble::Request;

  std::string accountId = "acct-1";
  std::string email = "me@example.com";
  std::string token = Cloud::IdTokenOf({{"user_id", "acct-1"}, {"sub", "acct-1"}});
  std::mutex mu;
  std::string registered;
  std::string heldKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // 32 bytes
  std::function<Answer(const std::string& id)> put = [](const std::string& id) {
    return Answer{200, Json{{"deviceSecret", "secret-" + id}, {"approved", true}}.dump()};
  };
  SyncService docs;

  void Attach(CloudDouble& cloud) {
    cloud.AddAccount(token, accountId);
    cloud.OnPrefix("PUT", "/devices/", [this, &cloud](const Request& r) {
      std::string id = r.path.substr(std::string("/devices/").size());
      // The account's device-link secret is no registration: the service keeps what it is given.
      if (id == "link") return Answer{200, r.body};
      std::lock_guard lock(mu);
      registered = id;
      cloud.AddDevice(accountId, id, "secret-" + id);
      return put(id);
    });
    cloud.On("GET", "/devices", [this](const Request&) {
      std::lock_guard lock(mu);
      return Answer{200, Json::array({{{"deviceId", registered}, {"name", "This PC"}, {"kind", "pc"}}}).dump()};
    });
    cloud.On("GET", "/e2e", [](const Request&) { return Answer{200, R"({"on":false})"}; });
    cloud.On("GET", "/e2e/key", [this](const Request&) {
      std::lock_guard lock(mu);
      return heldKey.empty() ? Answer{404, "{}"} : Answer{200, Json{{"key", heldKey}}.dump()};
    });
    docs.Attach(cloud);
    cloud.OnIdentity("POST", "/v1/token", [this](const Request&) {
      return Answer{200, Json{{"id_token", token}, {"refresh_token", "refresh-1"}, {"expires_in", "3600"}, {"user_id", accountId}}.dump()};
    });
  }
  std::string Registered() {
    std::lock_guard lock(mu);
    return registered;
  }
  // What the sign-in page posts once the person signed in.
  Json BrowserResult() const {
    return {{"uid", accountId}, {"email", email}, {"idToken", token}, {"refreshToken", "refresh-1"}};
  }
};

}  // namespace Pylonar::Tests
