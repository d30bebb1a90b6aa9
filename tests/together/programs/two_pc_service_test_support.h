// The service of one account for tests that run two PCs of it as real programs, on the cloud
// double (header only): sign-in and tokens, registration — a PC without the account key
// while protection is on is registered pending and waits for approval —, the device list, the
// approval poll and decisions, the end-to-end status, key boxes and comparison resources of
// KeyService, and the document collections. Protection starts off with a service-held key,
// so the first PC to sign in takes that key; `ProtectionOn` then turns protection on with it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/base/sealing.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/keys/key_service_test_support.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "platform/clock.h"

namespace Pylonar::Tests {

struct TwoPcService {
  using Json = nlohmann::json;
  using Answer = CloudDouble::Answer;
  using Request = CloudDouble::Request;

  struct Device {
    std::string name;
    bool approved = false;
  };
  AccountService account;
  KeyService keys;
  std::mutex mu;
  std::map<std::string, Device> devices;
  std::vector<std::string> order;  // ids in the order they registered
  std::map<std::string, Json> decisions;  // id -> the body of its approve call

  // The account key, raw bytes.
  std::string Key() const { return *Base::Sealing::Base64Decode(account.heldKey); }

  void Attach(CloudDouble& cloud) {
    account.Attach(cloud);
    keys.heldKey = account.heldKey;
    keys.Attach(cloud);
    for (std::string method : {"GET", "PUT", "POST", "DELETE"}) {
      cloud.OnPrefix(method, "/devices/", [this, &cloud, method](const Request& r) { return OnDevice(cloud, method, r); });
    }
    // The person answered the marketing question on another device already.
    cloud.On("GET", "/consent/marketing", [](const Request&) { return Answer{200, R"({"on":false,"answered":true})"}; });
    cloud.On("GET", "/devices", [this](const Request&) {
      std::lock_guard lock(mu);
      Json list = Json::array();
      for (const auto& id : order) {
        const Device& d = devices[id];
        list.push_back({{"deviceId", id}, {"name", d.name}, {"kind", "pc"}, {"model", "linux-pc"}, {"approved", d.approved}});
      }
      return Answer{200, list.dump()};
    });
  }

  // Protection on with the account key: the service keeps only its check value.
  void ProtectionOn() {
    std::lock_guard lock(keys.mu);
    keys.on = true;
    keys.check = Base::Sealing::Base64Encode(Cloud::E2eCrypto::KeyCheck(Key()));
    keys.heldKey.clear();
    keys.Bump();
  }
  // The id of the n-th PC that registered (empty before it did).
  std::string Id(size_t n) {
    std::lock_guard lock(mu);
    return n < order.size() ? order[n] : std::string();
  }
  bool Approved(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = devices.find(id);
    return it != devices.end() && it->second.approved;
  }
  bool BoxFor(const std::string& id) {
    std::lock_guard lock(keys.mu);
    return keys.boxes.count(id) > 0;
  }

 private:
  Answer OnDevice(CloudDouble& cloud, const std::string& method, const Request& r) {
    std::string rest = r.path.substr(std::string("/devices/").size());
    std::string id = rest.substr(0, rest.find('/'));
    std::string suffix = rest.substr(id.size());
    if (id == "link") return method == "GET" ? Answer{404, "{}"} : Answer{200, "{}"};
    if (suffix == "/hold") return Answer{404, "{}"};
    if (suffix.empty() && method == "PUT") return Register(cloud, id, r);
    if (suffix.empty() && method == "GET") {
      // The approval poll.
      std::lock_guard lock(mu);
      auto it = devices.find(id);
      if (it == devices.end()) return Answer{404, "{}"};
      return Answer{200, Json{{"deviceId", id}, {"approved", it->second.approved}}.dump()};
    }
    if (suffix == "/approve" && method == "POST") {
      Json body = Json::parse(r.body, nullptr, false);
      std::lock_guard lock(mu);
      auto it = devices.find(id);
      if (it == devices.end()) return Answer{404, "{}"};
      decisions[id] = body;
      if (body.is_object() && body.value("allow", false)) {
        it->second.approved = true;
      } else {
        devices.erase(it);
        std::erase(order, id);
      }
      return Answer{200, "{}"};
    }
    Answer answer = keys.Device(method, r);
    if (suffix == "/sas" && method == "GET" && answer.status == 200) {
      // The waiting PC's values are there: the holder's person may start the comparison.
      Json body = Json::parse(answer.body);
      body["ready"] = false;
      answer.body = body.dump();
    }
    return answer;
  }

  Answer Register(CloudDouble& cloud, const std::string& id, const Request& r) {
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return Answer{400, "{}"};
    cloud.AddDevice(account.accountId, id, "secret-" + id);
    bool wantsKey = body.contains("publicKey");
    bool on;
    {
      // The comparison resource of a PC that asks for the key; none for one that holds it.
      Answer ignored = keys.Device("PUT", r);
      (void)ignored;
      std::lock_guard lock(keys.mu);
      on = keys.on;
      if (!wantsKey) {
        keys.sas.erase(id);
        keys.requests.erase(id);
      }
    }
    std::lock_guard lock(mu);
    auto [it, fresh] = devices.try_emplace(id);
    if (fresh) {
      order.push_back(id);
      it->second.name = body.value("name", "PC");
      it->second.approved = !(wantsKey && on);
    }
    Json answer{{"deviceSecret", "secret-" + id}, {"approved", it->second.approved}};
    if (!it->second.approved) answer["deadline"] = Sys::UnixMs() + 600'000;
    return Answer{200, answer.dump()};
  }
};

}  // namespace Pylonar::Tests
