// The service's devices: approval of a second device, the decision heard at once, what a
// removal ends, and the comparison between the two sides.
#include <future>
#include <thread>

#include "cloud_service/cloud_service_test.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

TEST_P(CloudService_, ASecondDeviceWaitsForApprovalAndRemovalSignsItOut) {
  TestDevice first = Register("cy@example.test", "pc-a");
  auto hub = Hub(first);
  TestDevice second = Register("cy@example.test", "pc-b");
  auto online = hub->Next("device-online");
  ASSERT_TRUE(online);
  EXPECT_EQ("pc-b", online->value("from", ""));
  auto pending = As(second, "GET", "/sync/docs/changes?since=0");
  EXPECT_EQ(403, pending.status);
  EXPECT_EQ(true, pending.Json().value("approvalPending", false));
  EXPECT_EQ(false, As(second, "GET", "/devices/pc-b").Json().value("approved", true));
  // A pending device cannot approve itself.
  EXPECT_EQ(403, Approve(second, "pc-b").status);
  EXPECT_EQ(200, Approve(first, "pc-b").status);
  EXPECT_EQ(true, hub->Next("device-status")->value("approved", false));
  EXPECT_EQ(409, Approve(first, "pc-b").status);
  auto secondHub = Hub(second);
  EXPECT_EQ(200, As(first, "DELETE", "/devices/pc-b/by/pc-a").status);
  // The removed device hears that its entry is gone before its connection closes.
  auto gone = secondHub->Next("device");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ("pc-b", gone->value("from", ""));
  EXPECT_FALSE(gone->contains("device"));
  EXPECT_EQ(4001, secondHub->Closed());
  auto removed = As(second, "GET", "/devices");
  EXPECT_EQ(401, removed.status);
  EXPECT_EQ(true, removed.Json().value("refused", false));
  // The removed id is not taken again.
  EXPECT_EQ(410, Api("PUT", "/devices/pc-b", "{}", {{"Authorization", "Bearer " + first.idToken}}).status);
}

// A waiting device's decision wait is held until another device decides on it, and answers
// then, as its entry does; only the device itself holds it, and a wait that runs out, or one
// asked by a device already decided, answers at once with the entry.
TEST_P(CloudService_, AWaitingDeviceHearsTheDecisionOnItAtOnce) {
  TestDevice first = Register("di@example.test", "pc-a");
  TestDevice second = Register("di@example.test", "pc-b");
  TestDevice third = Register("di@example.test", "pc-c");
  EXPECT_EQ(403, As(first, "GET", "/devices/pc-b/decision").status) << "another device's wait";
  // Refused before anything is held: a waiting device that asks another's wait is not held
  // on its own for the wait's 25 s.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(403, As(third, "GET", "/devices/pc-b/decision?wait=25000").status) << "another waiting device's wait";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20)) << "held before it was refused";
  auto ranOut = As(second, "GET", "/devices/pc-b/decision?wait=0");
  ASSERT_EQ(200, ranOut.status) << ranOut.body;
  EXPECT_EQ(false, ranOut.Json().value("approved", true));

  for (const auto& [device, allow] :
       std::vector<std::pair<const TestDevice*, bool>>{{&second, true}, {&third, false}}) {
    SCOPED_TRACE(device->id);
    const std::string key = "decision:" + device->account + "|" + device->id;
    std::promise<HttpResult> waited;
    std::thread poll(
        [&, d = device] { waited.set_value(As(*d, "GET", "/devices/" + d->id + "/decision?wait=25000")); });
    EXPECT_TRUE(WaitUntil([&] { return service_->waits().Held(key) == 1; }));
    const auto decided = std::chrono::steady_clock::now();
    EXPECT_EQ(200, As(first, "POST", "/devices/" + device->id + "/approve", {{"allow", allow}}).status);
    auto answer = waited.get_future();
    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::milliseconds(Tests::Scaled(Tests::WaitLimitMs))))
        << "the wait was not answered at the decision";
    // The hold ends on its own after its 25 s, with the same answer.
    EXPECT_LT(std::chrono::steady_clock::now() - decided, std::chrono::seconds(20)) << "answered at the hold's end";
    poll.join();
    const HttpResult got = answer.get();
    if (allow) {
      EXPECT_EQ(200, got.status) << got.body;
      EXPECT_EQ(true, got.Json().value("approved", false)) << got.body;
    } else {
      EXPECT_NE(200, got.status) << got.body;
    }
    EXPECT_EQ(0u, service_->waits().Held(key));
  }
  // The allowed one hears it in its answer; the declined one is gone (refused as a removed device).
  EXPECT_EQ(true, As(second, "GET", "/devices/pc-b/decision").Json().value("approved", false));
  EXPECT_EQ(401, As(third, "GET", "/devices/pc-c/decision").status);
}

// A removed device's invites, the rooms it helps in and the browser sessions with it or
// opened by it end with it; the other device's stay.
TEST_P(CloudService_, RemovingADeviceEndsItsInvitesRoomsAndBrowserSessions) {
  TestDevice kept = Register("rv@example.test", "pc-a");
  TestDevice gone = Register("rv@example.test", "pc-b");
  ASSERT_EQ(200, Approve(kept, "pc-b").status);
  auto invite = [&](const TestDevice& d) {
    auto r = As(d, "POST", "/friends/invites", {{"kind", "play"}, {"version", 1}, {"device", "PC"}});
    EXPECT_EQ(200, r.status) << r.body;
    return r.Json().value("join", "");
  };
  auto join = [&](const std::string& code) {
    return Api("POST", "/friends/join", json{{"join", code}, {"name", "Mina"}, {"offer", "v=0"}}.dump());
  };
  auto guestRelay = [&](const std::string& code) {
    return Api("POST", "/friends/relay", json{{"join", code}}.dump()).status;
  };
  const std::string keptInvite = invite(kept), goneInvite = invite(gone), goneJoined = invite(gone);
  // A friend joined one of the removed device's invites before the removal.
  auto friendIn = join(goneJoined);
  ASSERT_EQ(200, friendIn.status) << friendIn.body;
  const std::string friendEvents = "/friends/join/" + friendIn.Json().value("id", "") + "/events";
  const std::map<std::string, std::string> guest = {{"X-Pylonar-Guest", friendIn.Json().value("token", "")}};
  ASSERT_EQ(200, Api("GET", friendEvents + "?cursor=0", "", guest).status);

  // Each device helps in a support room a helped PC joined: (room id, the helped PC's token).
  auto helped = [&](const TestDevice& helper) {
    auto made = Api("POST", "/support/rooms", json{{"role", "helper"}, {"name", ""}, {"mode", "full"}}.dump(),
                    helper.Headers());
    EXPECT_EQ(200, made.status) << made.body;
    auto in = Api("POST", "/support/rooms/join",
                  json{{"code", made.Json().value("code", "")}, {"role", "host"}, {"name", "Desk"}}.dump());
    EXPECT_EQ(200, in.status) << in.body;
    return std::pair(in.Json().value("roomId", ""),
                     std::map<std::string, std::string>{{"X-Room-Token", in.Json().value("roomToken", "")}});
  };
  auto roomRelay = [&](const std::pair<std::string, std::map<std::string, std::string>>& room) {
    return Api("POST", "/support/rooms/" + room.first + "/relay", "{}", room.second).status;
  };
  const auto keptRoom = helped(kept), goneRoom = helped(gone);

  // Browser sessions: the account's browser with each PC, and one the removed device opened.
  const std::map<std::string, std::string> browser = {
      {"Authorization", "Bearer " + SignIn("rv@example.test", "browser").idToken}};
  auto open = [&](const std::string& pc, const std::map<std::string, std::string>& by) {
    auto r = Api("POST", "/web/sessions", json{{"device", pc}, {"mode", "pc"}}.dump(), by);
    EXPECT_EQ(200, r.status) << r.body;
    return r.Json().value("session", "");
  };
  const std::string keptSession = open("pc-a", browser), withGone = open("pc-b", browser),
                    byGone = open("pc-a", gone.Headers());
  auto ended = [&](const std::string& session) {
    return service_->store().Query("SELECT ended FROM web_sessions WHERE id = ?", {session})[0].Int(0) != 0;
  };

  ASSERT_EQ(200, As(kept, "DELETE", "/devices/pc-b/by/pc-a").status);

  // The removed device's invite gives no relay and takes no friend; its joined friend hears it.
  EXPECT_EQ(410, guestRelay(goneInvite));
  EXPECT_EQ(410, join(goneInvite).status);
  EXPECT_EQ(410, Api("GET", friendEvents + "?cursor=0", "", guest).status);
  EXPECT_EQ(410, roomRelay(goneRoom));
  EXPECT_EQ(410, Api("GET", "/support/rooms/" + goneRoom.first + "/events", "", goneRoom.second).status);
  EXPECT_TRUE(ended(withGone));
  EXPECT_TRUE(ended(byGone));
  // The other device's are untouched.
  EXPECT_EQ(200, guestRelay(keptInvite));
  EXPECT_EQ(200, join(keptInvite).status);
  EXPECT_EQ(200, roomRelay(keptRoom));
  EXPECT_FALSE(ended(keptSession));
}

// The comparison of codes: the holder's nonce reaches the waiting device's long poll, the
// reveal answers only the nonce in place and reaches the holder's long poll, the confirmation
// only for that nonce; each side acts only as itself; a new public key starts over.
TEST_P(CloudService_, TheComparisonCarriesNonceRevealAndConfirmationBetweenTheTwoSides) {
  TestDevice holder = Register("sa@example.test", "pc-a");
  auto hub = Hub(holder);
  TestDevice waiter = Register("sa@example.test", "pc-b", {{"publicKey", "PK1"}, {"commit", "C1"}});
  TestDevice stranger = Register("sb@example.test", "pc-z");
  auto start = As(holder, "GET", "/devices/pc-b/sas");
  ASSERT_EQ(200, start.status) << start.body;
  EXPECT_EQ("PK1", start.Json().value("publicKey", ""));
  EXPECT_EQ("C1", start.Json().value("commit", ""));
  EXPECT_FALSE(start.Json().contains("nonce"));
  EXPECT_EQ(false, start.Json().value("ready", true)) << "the holder's person may start the comparison";
  EXPECT_EQ(403, As(holder, "GET", "/devices/pc-a/sas").status) << "a device compares with another one";
  EXPECT_EQ(403, As(waiter, "GET", "/devices/pc-a/sas").status) << "a pending device reads no comparison";
  EXPECT_EQ(404, As(stranger, "GET", "/devices/pc-b/sas").status) << "another account's device";

  // The waiting side's poll is held until the holder sends its nonce. Each poll waits for the
  // next change after it came, so the change is made once the poll is held.
  const std::string comparison = "sas:" + waiter.account + "/pc-b";
  std::promise<HttpResult> waited;
  std::thread poll([&] { waited.set_value(As(waiter, "GET", "/devices/pc-b/sas/wait")); });
  EXPECT_TRUE(WaitUntil([&] { return service_->waits().Held(comparison) == 1; }));
  auto posted = As(holder, "POST", "/devices/pc-b/sas", {{"nonce", "N1"}, {"keyCheck", "K1"}});
  ASSERT_EQ(200, posted.status) << posted.body;
  EXPECT_EQ("N1", posted.Json().value("nonce", ""));
  auto got = waited.get_future().get();
  poll.join();
  EXPECT_EQ("N1", got.Json().value("nonce", ""));
  EXPECT_EQ("K1", got.Json().value("keyCheck", ""));
  EXPECT_EQ(403, As(holder, "PUT", "/devices/pc-b/sas", {{"nonce", "N1"}, {"reveal", "R1"}}).status)
      << "only the device reveals";

  std::promise<HttpResult> watched;
  std::thread watch([&] { watched.set_value(As(holder, "GET", "/devices/pc-b/sas/watch")); });
  EXPECT_TRUE(WaitUntil([&] { return service_->waits().Held(comparison) == 1; }));
  auto stale = As(waiter, "PUT", "/devices/pc-b/sas", {{"nonce", "N0"}, {"reveal", "R1"}});
  EXPECT_EQ(409, stale.status);
  EXPECT_NE(std::string::npos, stale.body.find("ready"));
  ASSERT_EQ(200, As(waiter, "PUT", "/devices/pc-b/sas", {{"nonce", "N1"}, {"reveal", "R1"}}).status);
  auto seen = watched.get_future().get();
  watch.join();
  EXPECT_EQ("R1", seen.Json().value("reveal", ""));
  EXPECT_TRUE(hub->Next("sas-step").has_value());

  EXPECT_EQ(409, As(waiter, "POST", "/devices/pc-b/sas", {{"confirmed", "N0"}}).status);
  auto done = As(waiter, "POST", "/devices/pc-b/sas", {{"confirmed", "N1"}});
  EXPECT_EQ(200, done.status);
  EXPECT_NE(std::string::npos, done.body.find("done"));
  EXPECT_EQ(true, As(holder, "GET", "/devices/pc-b/sas").Json().value("confirmed", false));

  // With protection on, a holder's nonce must come with the account's check value.
  ASSERT_EQ(200, As(holder, "PUT", "/e2e",
                    {{"on", true},
                     {"keyCheck", "K1"},
                     {"wrappedKey", {{"nonce", "a"}, {"data", "b"}}},
                     {"verifier", "v"},
                     {"tagHash", "t"}})
                     .status);
  EXPECT_EQ(409, As(holder, "POST", "/devices/pc-b/sas", {{"nonce", "N2"}, {"keyCheck", "K2"}}).status);
  // A new public key of the waiting device starts the comparison over.
  TestDevice again = waiter;
  ASSERT_EQ(200, As(again, "PUT", "/devices/pc-b",
                    {{"name", "PC pc-b"},
                     {"model", "linux-pc"},
                     {"features", {"e2e-box"}},
                     {"hasKey", false},
                     {"publicKey", "PK2"},
                     {"commit", "C2"}})
                     .status);
  auto fresh = As(holder, "GET", "/devices/pc-b/sas").Json();
  EXPECT_EQ("PK2", fresh.value("publicKey", ""));
  EXPECT_FALSE(fresh.contains("nonce"));
  EXPECT_FALSE(fresh.contains("reveal"));
}

}  // namespace
}  // namespace Pylonar::Tests
