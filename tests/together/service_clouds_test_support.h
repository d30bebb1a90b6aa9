// The program's cloud interfaces of friend invites and of the web remote, answered by the
// service over HTTPS: each call goes through the test's `Call` (which says from where it is
// made: this process's loopback, or another network namespace).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_service/test_support.h"
#include "main/webremote/friends/friend_invite.h"
#include "main/webremote/web_remote.h"
#include "testsupport/events.h"

namespace Pylonar::Tests {

// (method, path below /v1, body or null, headers)
using ServiceCall = std::function<HttpResult(const std::string&, const std::string&, const nlohmann::json&, const std::map<std::string, std::string>&)>;

// The invite's calls: the creation as the device, the others with the invite's code.
class ServiceInviteCloud final : public Web::InviteCloud {
 public:
  ServiceInviteCloud(ServiceCall call, TestDevice device) : call_(std::move(call)), device_(std::move(device)) {}
  Reply Call(const std::string& method, const std::string& path, const Json* body, bool withAccount, const std::string& code,
             const std::function<bool()>&) override {
    auto h = withAccount ? device_.Headers() : std::map<std::string, std::string>{{Web::FriendInvite::CodeHeader, code}};
    auto r = call_(method, path, body ? *body : Json(nullptr), h);
    Json j = Json::parse(r.body, nullptr, false);
    return {j.is_object() ? std::optional<Json>(j) : std::nullopt, r.status};
  }
  std::string DeviceName() override { return "Living room"; }

 private:
  ServiceCall call_;
  TestDevice device_;
};

// The web remote's calls as the PC device; the reply note goes to `answered`.
class ServiceWebCloud final : public Web::WebCloud {
 public:
  ServiceWebCloud(ServiceCall call, TestDevice device, std::function<void(const nlohmann::json&)> answered)
      : call_(std::move(call)), device_(std::move(device)), answered_(std::move(answered)) {}
  Check WebCheck(const std::string& origin, const std::string& session) override {
    const nlohmann::json r = call_("GET", "/web/sessions/" + origin + "/" + session, nullptr, device_.Headers()).Json();
    return Check{r.value("live", false), r.value("control", false), r.value("audio", false), r.value("kind", ""), r.value("host", "")};
  }
  nlohmann::json RelayIceWeb(const std::string&) override {
    nlohmann::json r = call_("POST", "/relay/web", {{"bytes", 0}}, device_.Headers()).Json();
    std::lock_guard lock(mu_);
    return relay_ = r;
  }
  void WebEnd(const std::string& session, const std::string& reason) override {
    call_("POST", "/web/ended", {{"session", session}, {"peer", reason}}, device_.Headers());
  }
  void PutNote(const std::string&, const nlohmann::json& note) override { answered_(note); }
  // The last relay answer.
  nlohmann::json Relay() {
    std::lock_guard lock(mu_);
    return relay_;
  }

 private:
  ServiceCall call_;
  TestDevice device_;
  std::function<void(const nlohmann::json&)> answered_;
  std::mutex mu_;
  nlohmann::json relay_;
};

// What the PC side of a friend invite reported, in order: `Report()` is the invite's report
// callback (the collector outlives the invite), and a test waits for a state to come.
class InviteReports {
 public:
  std::function<void(const nlohmann::json&)> Report() {
    return [this](const nlohmann::json& m) {
      {
        std::lock_guard lock(mu_);
        reports_.push_back(m);
      }
      reported_.Add();
    };
  }
  // The first report of `state`, if one came.
  std::optional<nlohmann::json> Seen(const char* state) {
    std::lock_guard lock(mu_);
    for (const nlohmann::json& m : reports_)
      if (m.value(Web::FriendInvite::StateKey, "") == state) return m;
    return std::nullopt;
  }
  // Until a report of one of `states` came; false when none did in time.
  bool WaitFor(std::initializer_list<const char*> states) {
    return reported_.WaitUntil([&] {
      for (const char* state : states)
        if (Seen(state)) return true;
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> reports_;
  EventCount reported_;
};

}  // namespace Pylonar::Tests
