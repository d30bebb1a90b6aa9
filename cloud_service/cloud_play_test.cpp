// Play saves and web minutes (REST and hub) and screen shares between an account's devices,
// on both back ends.
#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

// Each test runs with a back end's name as its parameter and starts from the same pair: a_
// registered first, b_ let in by it.
class CloudPlay : public CloudFixture {
 protected:
  // Two approved PCs of one account.
  void SetUp() override {
    CloudFixture::SetUp();
    a_ = Register("pa@example.test", "pc-a");
    b_ = Register("pa@example.test", "pc-b");
    // Nothing approves a_ itself: the account's first device can let others in. A failed ASSERT
    // here keeps the test body from running.
    ASSERT_EQ(200, Approve(a_, "pc-b").status);
  }
  // The save goes in as serialised text, not as nested JSON, so expectations compare it with
  // dump() of the same object. "chosen" is left out unless it is set.
  static json Push(const std::string& game, const json& save, int64_t seq, bool chosen = false) {
    json env = {{"save", save.dump()}, {"seq", seq}};
    if (chosen) env["chosen"] = true;
    return {{"saves", {{game, env}}}};
  }
  TestDevice a_, b_;
};

TEST_P(CloudPlay, ASaveIsTakenByItsSequenceOrTheChoiceAndTheOtherDevicesHearOfIt) {
  // The hub is connected before the PUT, or b_ would miss the message that the PUT sends out.
  auto hubB = Hub(b_);
  auto put = As(a_, "PUT", "/play", Push("garden", {{"level", 3}}, 5));
  ASSERT_EQ(200, put.status) << put.body;
  // "seq" is the number the device sent; "rev" is the service's own and grows by one with each
  // save it takes.
  EXPECT_EQ((json{{"accepted", true}, {"seq", 5}, {"rev", 1}}), put.Json()["saves"]["garden"]);
  auto heard = hubB->Next("play-versions");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ("pc-a", heard->value("origin", ""));
  EXPECT_EQ(1, (*heard)["play"].value("garden", 0));
  EXPECT_EQ(json({{"level", 3}}).dump(), (*heard)["saves"]["garden"].value("save", ""));

  // A lower or equal sequence loses to the kept save; the person's choice wins over it.
  EXPECT_EQ((json{{"accepted", false}, {"seq", 5}, {"rev", 1}}), As(b_, "PUT", "/play", Push("garden", {{"level", 1}}, 5)).Json()["saves"]["garden"]);
  // Sequence 2 is below the kept 5 but is taken because it is chosen. The kept sequence drops to
  // 2, while the revision goes from 1 to 2; the refused push before it left the revision at 1.
  EXPECT_EQ((json{{"accepted", true}, {"seq", 2}, {"rev", 2}}),
            As(b_, "PUT", "/play", Push("garden", {{"level", 1}}, 2, true)).Json()["saves"]["garden"]);
  // The whole object is compared, so a game without a save must be absent from the answer, not
  // present and empty.
  auto read = As(a_, "GET", "/play?games=garden,nosuch");
  EXPECT_EQ((json{{"garden", {{"save", json({{"level", 1}}).dump()}, {"seq", 2}, {"rev", 2}}}}), read.Json()["saves"]) << read.body;

  // What is not a save is refused whole, so the program stops sending it until it changes.
  struct Case {
    json body;
    int status;
  } cases[] = {
      {Push("garden", {{"level", 9}}, 9), 200},
      {{{"saves", {{"garden", {{"save", "[1,2]"}, {"seq", 10}}}}}}, 400},
      {{{"saves", {{"garden", {{"save", "{\"level\":"}, {"seq", 10}}}}}}, 400},
      {Push("garden", {{"level", 9}}, -1), 400},
      {Push(std::string(64, 'g'), {{"level", 9}}, 1), 200},
      {Push(std::string(65, 'g'), {{"level", 9}}, 1), 400},
      {Push("../garden", {{"level", 9}}, 1), 400},
      {{{"saves", "garden"}}, 400},
  };
  // The cases run in order on one account: the first raises the kept sequence from 2 to 9. A
  // malformed save gets 400, unlike a save that merely loses, which is answered with "accepted"
  // false.
  for (const auto& c : cases) EXPECT_EQ(c.status, As(a_, "PUT", "/play", c.body).status) << c.body.dump().substr(0, 120);
  // The two malformed saves carried sequence 10, which would have beaten 9, so reading 9 shows
  // that neither was stored.
  EXPECT_EQ(9, As(a_, "GET", "/play?games=garden").Json()["saves"]["garden"].value("seq", 0));
}

TEST_P(CloudPlay, TheHubCarriesSavesAndHandsOutWebMinutesOnce) {
  ASSERT_EQ(200, As(a_, "PUT", "/play", Push("garden", {{"level", 3}}, 5)).status);
  const std::map<std::string, std::string> browser = {{"Authorization", "Bearer " + SignIn("pa@example.test", "web").idToken}};
  // One post may carry 1 to 240 minutes. The refused 241 and 0 must add nothing, which the
  // welcome's exact 240 confirms below.
  EXPECT_EQ(400, Api("POST", "/play/web-minutes", R"({"game":"garden","minutes":241})", browser).status);
  EXPECT_EQ(400, Api("POST", "/play/web-minutes", R"({"game":"garden","minutes":0})", browser).status);
  EXPECT_EQ(200, Api("POST", "/play/web-minutes", R"({"game":"garden","minutes":240})", browser).status);

  // The welcome tells the revisions and the waiting minutes.
  std::string why;
  // Connected only after the save and the minutes are in, so that the welcome has both to report.
  HubClient hubA(server_->Port(), ca_.caFile.string(), a_, &why);
  ASSERT_EQ("", why);
  auto welcome = hubA.Next("welcome");
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ((json{{"garden", 1}}), (*welcome)["play"]);
  EXPECT_EQ((json{{"garden", 240}}), (*welcome)["webMinutes"]);
  auto hubB = Hub(b_);

  hubA.Say(R"({"type":"play-read","ids":["garden","nosuch"]})");
  auto read = hubA.Next("play-read-result");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(5, (*read)["saves"]["garden"].value("seq", 0));
  EXPECT_FALSE((*read)["saves"].contains("nosuch"));

  // One message holds a good save and one whose text is valid JSON but no object. The good one is
  // still taken: 6 beats 5, and the revision goes from 1 to 2.
  hubA.Say(json{{"type", "play-versions"}, {"saves", {{"garden", {{"save", R"({"level":4})"}, {"seq", 6}}}, {"bad", {{"save", "[]"}, {"seq", 1}}}}}}.dump());
  auto put = hubA.Next("play-put-result");
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ((json{{"accepted", true}, {"seq", 6}, {"rev", 2}}), (*put)["saves"]["garden"]);
  EXPECT_FALSE((*put)["saves"].contains("bad")) << "left out: refused";
  EXPECT_EQ(2, (*hubB->Next("play-versions"))["play"].value("garden", 0));

  // New minutes reach every device; the first to take them gets them all, the next none.
  ASSERT_EQ(200, Api("POST", "/play/web-minutes", R"({"game":"garden","minutes":5})", browser).status);
  // The message carries the waiting total, 240 + 5, not just the minutes added.
  EXPECT_EQ(245, (*hubB->Next("web-play"))["webMinutes"].value("garden", 0));
  hubB->Say(R"({"type":"web-play-take","game":"garden"})");
  // Waiting for this result before hubA asks settles which device is first.
  EXPECT_EQ(245, hubB->Next("web-play-result")->value("minutes", 0));
  hubA.Say(R"({"type":"web-play-take","game":"garden"})");
  // The default is -1 so that an answer without "minutes" cannot pass for zero.
  EXPECT_EQ(0, hubA.Next("web-play-result")->value("minutes", -1));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudPlay, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

// Adds nothing to the fixture; the separate type gives the share tests a suite of their own to
// instantiate.
class CloudShares : public CloudFixture {};

TEST_P(CloudShares, ADeviceWatchesAnotherOfItsAccountOneViewerAtATime) {
  TestDevice a = Register("sh@example.test", "pc-a");
  TestDevice b = Register("sh@example.test", "pc-b");
  TestDevice c = Register("sh@example.test", "pc-c");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  TestDevice pending = Register("sh@example.test", "pc-d");
  TestDevice stranger = Register("sx@example.test", "pc-x");

  auto opened = As(a, "POST", "/support/shares/open", {{"shareId", "pc-b"}, {"device", "pc-a"}});
  ASSERT_EQ(200, opened.status) << opened.body;
  const std::string session = opened.Json().value("shareSession", "");
  // With no relay configured the call still succeeds: the reason stands in "refusal", and
  // "iceServers" remains an array.
  auto relay = As(a, "POST", "/support/shares/relay", {{"shareSession", session}});
  EXPECT_EQ(200, relay.status) << relay.body;
  EXPECT_EQ("relay-off", relay.Json().value("refusal", ""));
  EXPECT_TRUE(relay.Json()["iceServers"].is_array());

  struct Case {
    const TestDevice* by;
    json body;
    int status;
  } refused[] = {
      {&a, {{"shareId", "pc-a"}}, 403},                     // itself
      {&a, {{"shareId", "pc-d"}}, 403},                     // not let in
      {&a, {{"shareId", "pc-x"}}, 404},                     // another account's
      {&a, {{"shareId", "pc-b"}, {"device", "pc-c"}}, 403},  // for another viewer
      {&stranger, {{"shareId", "pc-b"}}, 404},
      {&pending, {{"shareId", "pc-b"}}, 403},
  };
  // Within the account a refusal is 403; across accounts, in either direction, the device is
  // simply not found, 404.
  for (const auto& r : refused) EXPECT_EQ(r.status, As(*r.by, "POST", "/support/shares/open", r.body).status) << r.body.dump();
  EXPECT_EQ(404, As(stranger, "POST", "/support/shares/relay", {{"shareSession", session}}).status) << "another account's session";

  // pc-c is let in and asks while pc-a still watches: busy until pc-a ends.
  ASSERT_EQ(200, Approve(a, "pc-c").status);
  service_->AdvanceClock(10);
  // Opening does not fail while another viewer is on; the conflict shows only when the session
  // asks for its relay.
  const std::string second = As(c, "POST", "/support/shares/open", {{"shareId", "pc-b"}}).Json().value("shareSession", "");
  auto busy = As(c, "POST", "/support/shares/relay", {{"shareSession", second}});
  EXPECT_EQ(409, busy.status);
  EXPECT_EQ("busy", busy.Json().value("error", ""));
  // Even a device of the same account cannot end a session that another one opened; pc-a's own end
  // just below still finds it open.
  EXPECT_EQ(404, As(c, "POST", "/support/shares/end", {{"shareSession", session}, {"reason", "x"}}).status) << "not its session";
  EXPECT_EQ(200, As(a, "POST", "/support/shares/end", {{"shareSession", session}, {"reason", "done"}}).status);
  // An ended session answers 410, apart from the 404 for one that is not the caller's.
  EXPECT_EQ(410, As(a, "POST", "/support/shares/relay", {{"shareSession", session}}).status);
  // The session that was refused as busy works now without being opened again.
  EXPECT_EQ(200, As(c, "POST", "/support/shares/relay", {{"shareSession", second}}).status);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudShares, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
