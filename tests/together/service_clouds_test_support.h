// The program's cloud interfaces of friend invites and of the web remote, answered by the
// service over HTTPS: each call goes through the test's `Call` (which says from where it is
// made: this process's loopback, or another network namespace); and a friend let in through
// the program's invite.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_service/test_support.h"
#include "main/link/rtc_peer.h"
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

// A friend invite of the program's through `cloud`, with its reports, and the name of the
// friend it hands over (once it checked the friend's channel open).
struct ProgramFriendInvite {
  using FI = Web::FriendInvite;
  explicit ProgramFriendInvite(std::shared_ptr<Web::InviteCloud> cloud)
      : invite(std::make_shared<FI>(
            std::move(cloud), reports.Report(), [] { return true; },
            [this](std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe, std::string name) {
              EXPECT_TRUE(pipe);
              joined.set_value(name);
              peer->Dispose();
            })) {}
  ProgramFriendInvite(const ProgramFriendInvite&) = delete;
  ProgramFriendInvite& operator=(const ProgramFriendInvite&) = delete;

  // Makes the invite at the service: its join code once it is ready; empty, with the failure
  // told, when it failed or did not get ready.
  std::string Make() {
    invite->Make();
    if (!reports.WaitFor({FI::Ready, FI::Failed})) {
      ADD_FAILURE() << "the invite did not get ready";
      return {};
    }
    if (const auto ready = reports.Seen(FI::Ready)) return ready->value(FI::JoinCodeKey, "");
    ADD_FAILURE() << "the invite failed: " << reports.Seen(FI::Failed)->dump();
    return {};
  }

  InviteReports reports;  // outlives the invite
  std::promise<std::string> joined;
  std::shared_ptr<FI> invite;
};

// A fixture of the service (CloudFixture or one built on it) whose tests let a friend in
// through the program's invite.
template <class Fixture>
class FriendJoins : public Fixture {
 protected:
  // A friend, a real WebRTC peer named Jun, joins with `join` and asks; the PC's person lets
  // the friend in; the friend reads the PC's answer from the invite's events and connects; the
  // invite hands the friend over by name and the program ends the invite at the service, which
  // then says the friend joined.
  void FriendJoinsAndIsHandedOver(ProgramFriendInvite& invite, const std::string& join) {
    using FI = Web::FriendInvite;
    auto friendPeer = Link::RtcPeer::Create({}, false);
    const auto [room, id, token] = this->FriendJoin(join, "Jun", friendPeer->Offer());
    ASSERT_EQ(200, room.status) << room.body;
    ASSERT_TRUE(invite.reports.WaitFor({FI::Asking})) << "the invite told of no friend asking";
    EXPECT_EQ("Jun", invite.reports.Seen(FI::Asking)->value(FI::NameKey, ""));
    invite.invite->Decide(true);

    const std::string answer = this->FriendAnswer(id, token);
    ASSERT_FALSE(answer.empty());
    friendPeer->SetRemote(answer);
    auto f = invite.joined.get_future();
    ASSERT_EQ(std::future_status::ready, f.wait_for(ScaledLimit(std::chrono::seconds(30))))
        << "the invite handed no friend over";
    EXPECT_EQ("Jun", f.get());
    ASSERT_TRUE(invite.invite->Wait(Scaled(30000))) << "the invite's thread still runs";
    auto over = this->FriendEvents(id, token).Json();
    EXPECT_EQ(true, over.value("ended", false));
    EXPECT_EQ(FI::JoinedReason, over.value("reason", ""));
    friendPeer->Dispose();
  }
};

}  // namespace Pylonar::Tests
