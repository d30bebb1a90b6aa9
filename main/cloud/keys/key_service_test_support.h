// The service's end-to-end resources for the tests, on the cloud double (header only): the
// status and key resources, registrations with public keys and commitments, key requests,
// key boxes and comparison resources with both long polls. `Tamper` lets a test play a
// service that swaps what one side sends to the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/account/cloud_double.h"
#include "main/cloud/keys/account_keys.h"

namespace Pylonar::Tests {

using Cloud::AccountKeys;

// Attach installs handlers that capture `this`, so the object must live as long as the double can
// call them. Each handler takes `mu` before it touches the state, and a test that reads the fields
// while a flow runs needs the same lock. Tamper is called with `mu` held and must not lock it
// again.
struct KeyService {
  using Json = nlohmann::json;
  using Answer = CloudDouble::Answer;
  std::mutex mu;
  std::condition_variable changed;
  bool on = false;
  std::string check, heldKey;  // heldKey: Base64, the service-held key while protection is off
  Json requests = Json::object();  // device -> request
  std::map<std::string, Json> boxes;
  std::map<std::string, Json> sas;  // device -> comparison resource
  int version = 0;
  int boxGets = 0;
  // Changes an answer of the comparison resource on its way to the holder ("holder") or to
  // the waiting device ("waiter").
  std::function<void(Json&, const std::string& to)> Tamper;

  // The header holds the device id up to the first colon, so "dev-2:abc" gives "dev-2"; a value
  // without a colon is taken whole, and a missing header gives an empty id.
  static std::string Caller(const CloudDouble::Request& r) {
    auto it = r.headers.find("x-pylonar-device");
    return it == r.headers.end() ? std::string() : it->second.substr(0, it->second.find(':'));
  }
  // Needs `mu` held and a device already in `sas`, since the lookup would otherwise create an
  // entry. Tamper works on a copy, so a swapped value reaches one side while the stored resource
  // stays as sent.
  Answer Sas(const std::string& device, const std::string& to) {
    Json out = sas[device];
    out[Cloud::KeyNames::ReadyMember] = true;
    if (Tamper) Tamper(out, to);
    return Answer{200, out.dump()};
  }
  // Call with `mu` held. The long polls wait for a different version number, so a wake-up without
  // a change does not end them.
  void Bump() {
    ++version;
    changed.notify_all();
  }

  void Attach(CloudDouble& cloud) {
    cloud.On("GET", Cloud::KeyNames::StatusPath, [this](const CloudDouble::Request& r) {
      std::lock_guard lock(mu);
      Json list = Json::array();
      for (const auto& [id, req] : requests.items()) list.push_back(req);
      Json out{{"on", on}, {"keyCheck", check}, {"requests", list},
               {"device", Json{{"boxReady", boxes.count(Caller(r)) > 0}}}};
      return Answer{200, out.dump()};
    });
    cloud.On("GET", Cloud::KeyNames::KeyPath, [this](const CloudDouble::Request&) {
      std::lock_guard lock(mu);
      // The key can be fetched only while the service holds one; turning protection on clears it,
      // and from then on the answer is 404.
      if (heldKey.empty()) return Answer{404, "{}"};
      return Answer{200, Json{{"key", heldKey}}.dump()};
    });
    cloud.On("PUT", Cloud::KeyNames::StatusPath, [this](const CloudDouble::Request& r) {
      Json body = Json::parse(r.body);
      std::lock_guard lock(mu);
      on = body.value("on", false);
      if (on) {
        check = body.value("keyCheck", "");
        heldKey.clear();
      } else {
        // Turning protection off stores the key from the body but leaves the last check value in
        // place.
        heldKey = body.value("key", "");
      }
      return Answer{200, "{}"};
    });
    cloud.On("POST", Cloud::KeyNames::ResetPath, [this](const CloudDouble::Request& r) {
      Json body = Json::parse(r.body);
      std::lock_guard lock(mu);
      check = body.value("keyCheck", "");
      return Answer{200, "{}"};
    });
    for (std::string method : {"GET", "PUT", "POST", "DELETE"}) {
      cloud.OnPrefix(method, "/devices/", [this, method](const CloudDouble::Request& r) { return Device(method, r); });
    }
  }

  // Splits the path at the first slash after the prefix: "/devices/dev-2/sas/watch" gives device
  // "dev-2" and suffix "/sas/watch", and a bare "/devices/dev-2" gives an empty suffix, which is
  // the registration.
  Answer Device(const std::string& method, const CloudDouble::Request& r) {
    std::string rest = r.path.substr(std::string("/devices/").size());
    std::string device = rest.substr(0, rest.find('/'));
    std::string suffix = rest.substr(device.size());
    // A malformed body becomes a discarded value instead of throwing, and contains() is false for
    // it.
    Json body = r.body.empty() ? Json::object() : Json::parse(r.body, nullptr, false);
    // A unique_lock, because the long polls below must release the mutex while they wait.
    std::unique_lock lock(mu);
    if (suffix.empty() && method == "PUT") {  // the registration
      if (body.contains("publicKey")) {
        // A registration with a public key starts over: the new object drops any nonce, reveal or
        // confirmation of an earlier run. One without a key leaves the comparison and the request
        // as they are.
        sas[device] = Json{{"publicKey", body["publicKey"]}, {"commit", body["commit"]}};
        requests[device] = Json{{"deviceId", device}, {"publicKey", body["publicKey"]}, {"pending", true},
                                {"name", "PC " + device}};
      }
      Bump();
      return Answer{200, Json{{"approved", true}}.dump()};
    }
    if (suffix == Cloud::KeyNames::BoxSuffix) {
      if (method == "PUT") {
        boxes[device] = body;
        if (body.contains("mac") && requests.contains(device)) requests[device]["mac"] = body["mac"];
        // As in the service, a box leaves the comparison in place.
        Bump();
        return Answer{200, "{}"};
      }
      if (method == "GET") {
        ++boxGets;
        auto it = boxes.find(device);
        return it == boxes.end() ? Answer{404, "{}"} : Answer{200, it->second.dump()};
      }
      if (method == "DELETE") {
        boxes.erase(device);
        // Deleting the box also ends the device's request, so the status resource stops listing
        // it.
        requests.erase(device);
        return Answer{200, "{}"};
      }
    }
    if (!sas.count(device)) return Answer{404, "{}"};
    Json& res = sas[device];
    if (suffix == Cloud::KeyNames::SasSuffix) {
      if (method == "GET") return Sas(device, "holder");
      // Must come before the general POST, which would take a confirmation for a new nonce and
      // erase the reveal.
      if (method == "POST" && body.contains("confirmed")) {
        res["confirmed"] = true;
        Bump();
        return Answer{200, Json{{"done", true}}.dump()};
      }
      if (method == "POST") {
        res["nonce"] = body["nonce"];
        res["keyCheck"] = body["keyCheck"];
        // The reveal and confirmation belong to the previous nonce, so a new one removes both.
        res.erase("reveal");
        res.erase("confirmed");
        Bump();
        return Sas(device, "holder");
      }
      if (method == "PUT") {
        // A reveal made for a nonce that has since been replaced is refused and not stored.
        if (body.value("nonce", "") != res.value("nonce", "")) return Answer{409, Json{{"ready", false}}.dump()};
        res["reveal"] = body["reveal"];
        Bump();
        return Sas(device, "waiter");
      }
      if (method == "DELETE") {
        // The public key and commitment stay, so the holder can post a new nonce without another
        // registration.
        for (const char* m : {"nonce", "keyCheck", "reveal", "confirmed"}) res.erase(m);
        Bump();
        return Answer{200, "{}"};
      }
    }
    // The long polls: held (in real time, briefly) until something changes.
    if (suffix == std::string(Cloud::KeyNames::SasSuffix) + Cloud::KeyNames::HolderPollSuffix ||
        suffix == std::string(Cloud::KeyNames::SasSuffix) + Cloud::KeyNames::WaiterPollSuffix) {
      bool holder = suffix.find(Cloud::KeyNames::HolderPollSuffix) != std::string::npos;
      // Taken under the lock, so no change can slip in between this and the wait. The version is
      // shared by all devices, so a change for another device ends the poll too; on a timeout the
      // current state is answered.
      int seen = version;
      changed.wait_for(lock, std::chrono::milliseconds(holder ? 1000 : 200), [&] { return version != seen; });
      if (!sas.count(device)) return Answer{404, "{}"};
      return Sas(device, holder ? "holder" : "waiter");
    }
    return Answer{400, "{}"};
  }
};

}  // namespace Pylonar::Tests
