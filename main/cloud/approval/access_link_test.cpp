// The access check with its retries, blocked-address reports, and the device-link secret and
// links against the cloud double.
#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/cloud/approval/access_check.h"
#include "main/cloud/approval/link_secrets.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/keys/key_test_support.h"
#include "main/security/unlock_phones.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;

// Adds a Route whose answer is worked out per request. The using-declaration keeps the base
// class's overloads visible, which this one would otherwise hide.
class Shared : public Tests::KeyPcTest {
 protected:
  using KeyPcTest::Route;
  void Route(const std::string& method, const std::string& path, std::function<Answer()> answer) {
    cloud.On(method, path, [answer](const Request&) { return answer(); });
  }
};

TEST_F(Shared, AccessAnswersAreKeptAndFailuresKeptAsTheError) {
  AccessCheck access(pc->account);
  int changed = 0;
  access.AccessChanged.connect([&] { ++changed; });
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<bool> allowed;
    std::string reason, error;
  };
  // The order matters: all cases share one record, and the two failing ones expect the refusal
  // stored by the case before them. The 404 carries "{}", which would fail with NoAllowedMessage
  // if it were read as an answer.
  const std::vector<Case> cases = {
      {"404 is allowed", 404, "{}", true, "", ""},
      {"a refusal with its reason", 200, R"({"allowed":false,"reason":"unpaid"})", false, "unpaid", ""},
      {"an array fails and keeps the last answer", 200, "[]", false, "unpaid", AccessCheck::NotObjectMessage},
      {"no allowed value", 200, R"({"reason":"x"})", false, "unpaid", AccessCheck::NoAllowedMessage},
      {"allowed again", 200, R"({"allowed":true})", true, "", ""},
  };
  int expectChanged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Route("GET", AccessCheck::AccessPath, [&] { return Answer{c.status, c.body}; });
    access.CheckAccess();
    // Adds 1 for a case without an error, giving 3 after the five cases. The signal is expected
    // for a successful check and not for a failed one.
    expectChanged += c.error.empty();
    EXPECT_EQ(access.AccessAllowed(), c.allowed);
    EXPECT_EQ(access.AccessReason(), c.reason);
    EXPECT_EQ(access.AccessError(), c.error);
    EXPECT_EQ(changed, expectChanged);
    // Once a check succeeded, failures schedule no retry.
    EXPECT_EQ(access.RetryPeriod(), 0);
  }
  // The entry belongs to the account: signing out removes it.
  pc->account.SignOut(false, false);
  EXPECT_FALSE(pc->account.Record().RecordCopy().contains(AccessCheck::AccessEntry));
}

TEST_F(Shared, AFreshAccountRetriesWithAGrowingDelayUntilACheckSucceeds) {
  AccessCheck access(pc->account);
  // Atomic because the retries send their requests from threads of their own while the test
  // changes the status.
  std::atomic<int> status{500};
  Route("GET", AccessCheck::AccessPath, [&] { return Answer{status.load(), "{}"}; });
  access.CheckAccess();
  // Doubling from 30 000 would make the fifth period 480 000; the cap holds it and the sixth at
  // 300 000.
  const std::vector<int64_t> periods{30'000, 60'000, 120'000, 240'000, 300'000, 300'000};
  for (size_t i = 0; i < periods.size(); ++i) {
    SCOPED_TRACE(periods[i]);
    // Read before the clock moves, so that the counts below show what this period alone caused.
    size_t before = cloud.Count("GET", AccessCheck::AccessPath);
    // The counter goes up after the timer is armed and the period is set, so once it shows i + 1
    // both can be relied on. Advancing earlier could move the clock past a timer that does not
    // exist yet.
    ASSERT_TRUE(Tests::WaitUntil([&] { return access.RetriesScheduled() == i + 1; }, 10'000));
    EXPECT_EQ(access.RetryPeriod(), periods[i]);
    // Stops one millisecond short, at 29 999 in the first round, where no request may have come;
    // the next millisecond must bring it. Together they pin the delay exactly.
    clock->Advance(periods[i] - 1);
    EXPECT_EQ(cloud.Count("GET", AccessCheck::AccessPath), before);
    clock->Advance(1);
    ASSERT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("GET", AccessCheck::AccessPath) == before + 1; }, 10'000));
  }
  // The last retry failed as well and scheduled the next one.
  ASSERT_TRUE(Tests::WaitUntil([&] { return access.RetriesScheduled() == periods.size() + 1; }, 10'000));
  // From here the service answers 404, which counts as allowed, so the seventh retry is the one
  // that succeeds.
  status = 404;
  size_t before = cloud.Count("GET", AccessCheck::AccessPath);
  clock->Advance(300'000);
  // Waits for both values because CheckAccess stores the answer before it resets the period; the
  // answer alone could be seen too early.
  ASSERT_TRUE(Tests::WaitUntil([&] { return access.AccessAllowed() == true && access.RetryPeriod() == 0; }, 10'000));
  status = 500;
  access.CheckAccess();
  // Twice the longest period, enough to set off any retry the failed check had scheduled.
  clock->Advance(600'000);
  // One request from the successful retry and one from the direct check; a third would mean a
  // retry despite the stored answer.
  EXPECT_EQ(cloud.Count("GET", AccessCheck::AccessPath), before + 2);
  EXPECT_EQ(access.AccessAllowed(), true);
}

TEST_F(Shared, BlockedAddressReportsAndCountries) {
  AccessCheck access(pc->account);
  Route("GET", "/blocked/country/203.0.113.9", [] { return Answer{200, R"({"country":"NZ"})"}; });
  EXPECT_EQ(access.BlockedCountry("203.0.113.9"), "NZ");
  EXPECT_EQ(access.BlockedCountry("198.51.100.1"), "");  // unrouted: 404
  Route("POST", AccessCheck::ReportPath, [] { return Answer{200, "{}"}; });
  // A count of 0 is turned down before any request, which is why two reports are found below and
  // not three.
  EXPECT_FALSE(access.TellBlocked(0, "203.0.113.9", "", "", 0, ""));
  // Address, label, country, time and detail are all given, yet with a count of 3 none may be
  // sent: the body has two members, deviceName and count.
  EXPECT_TRUE(access.TellBlocked(3, "203.0.113.9", "rdp", "NZ", 5, "x"));
  // With a count of 1 the details go out, but the empty country and detail are left out instead of
  // being sent as empty strings.
  EXPECT_TRUE(access.TellBlocked(1, "203.0.113.9", "rdp", "", 5, ""));
  auto sent = Sent("POST", AccessCheck::ReportPath);
  ASSERT_EQ(sent.size(), 2u);
  Json many = Json::parse(sent[0].body), one = Json::parse(sent[1].body);
  EXPECT_EQ(many.size(), 2u);
  EXPECT_EQ(many["count"], 3);
  EXPECT_TRUE(many.contains("deviceName"));
  EXPECT_EQ(one["address"], "203.0.113.9");
  EXPECT_EQ(one["label"], "rdp");
  EXPECT_EQ(one["at"], 5);
  EXPECT_FALSE(one.contains("country"));
  EXPECT_FALSE(one.contains("detail"));
}

// Two distinct secrets of 32 bytes, the length LinkSecret makes, in the Base64 form the service
// exchanges.
const std::string SecretA = Base::Sealing::Base64Encode(std::string(32, 'a'));
const std::string SecretB = Base::Sealing::Base64Encode(std::string(32, 'b'));

TEST_F(Shared, TheLinkSecretComesFromTheRecordTheServiceOrIsMade) {
  std::string serviceSecret;  // what the service holds
  std::string putAnswer;      // what it answers a PUT with (empty: no secret)
  Route("GET", LinkSecrets::SecretPath, [&] {
    return serviceSecret.empty() ? Answer{404, "{}"} : Answer{200, Json{{"secret", serviceSecret}}.dump()};
  });
  cloud.On("PUT", LinkSecrets::SecretPath, [&](const Request& r) {
    // With putAnswer empty the double keeps what it is sent; otherwise it leaves serviceSecret
    // alone and answers with a secret of its own, as if another one had already been settled.
    if (putAnswer.empty()) serviceSecret = Json::parse(r.body)["secret"];
    return Answer{200, putAnswer.empty() ? "{}" : Json{{"secret", putAnswer}}.dump()};
  });
  LinkSecrets links(pc->account, *pc->keys);

  // Nothing anywhere: this PC makes the secret and gives it to the service.
  auto made = links.LinkSecret();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 32u);
  // The service must hold the very bytes returned here, or this PC and the account's others would
  // work with different secrets.
  EXPECT_EQ(Base::Sealing::Base64Decode(serviceSecret), made);
  // Stored and confirmed: no request.
  size_t requests = cloud.Requests().size();
  EXPECT_EQ(links.LinkSecret(), made);
  EXPECT_EQ(cloud.Requests().size(), requests);

  // Stored but unconfirmed: offered again, and the service's answer wins.
  pc->account.Record().EditRecord([](Json& r) { r.erase(LinkSecrets::ConfirmedEntry); });
  putAnswer = SecretB;
  EXPECT_EQ(links.LinkSecret(), Base::Sealing::Base64Decode(SecretB));
  // Two in all: the one that delivered the new secret and the one after the confirmation was
  // erased.
  EXPECT_EQ(Sent("PUT", LinkSecrets::SecretPath).size(), 2u);
  // Asked a second time to show that the service's answer replaced the stored secret and was not
  // just passed through.
  EXPECT_EQ(links.LinkSecret(), Base::Sealing::Base64Decode(SecretB));

  // A reload gives the new bytes exactly once per change.
  serviceSecret = SecretA;
  // The stored secret is B and the service now has A, so the first reload returns the new bytes.
  // The second finds no difference and returns nothing.
  EXPECT_EQ(links.ReloadLinkSecret(), Base::Sealing::Base64Decode(SecretA));
  EXPECT_EQ(links.ReloadLinkSecret(), std::nullopt);
  EXPECT_EQ(links.LinkSecret(), Base::Sealing::Base64Decode(SecretA));
  // An unusable answer changes nothing; a failure is only logged.
  serviceSecret = "not base64!";
  EXPECT_EQ(links.ReloadLinkSecret(), std::nullopt);
  Route("GET", LinkSecrets::SecretPath, [] { return Answer{500, "{}"}; });
  EXPECT_EQ(links.ReloadLinkSecret(), std::nullopt);
  // Neither the undecodable answer nor the 500 may have touched the stored secret.
  EXPECT_EQ(links.LinkSecret(), Base::Sealing::Base64Decode(SecretA));
}

TEST_F(Shared, AHeldPcWithoutASecretGetsNoneAndSendsNothing) {
  Route("GET", "/devices", [] {
    // The hold ends 3 600 000 ms, one hour, from now, so it is still running during the test.
    return Answer{200, Json::array({Json{{"deviceId", "dev-1"}, {"status", "held"},
                                         {"heldUntil", Sys::UnixMs() + 3'600'000}}}).dump()};
  });
  // The held state comes from this device list, so it must be read before LinkSecret. The request
  // count is taken afterwards and leaves this request out.
  pc->account.Devices().ReadDevices();
  ASSERT_TRUE(pc->account.Devices().IsHeld());
  LinkSecrets links(pc->account, *pc->keys);
  size_t requests = cloud.Requests().size();
  EXPECT_EQ(links.LinkSecret(), std::nullopt);
  EXPECT_EQ(cloud.Requests().size(), requests);
}

TEST_F(Shared, WithProtectionOnTheSecretTravelsSealedUnderTheAccountKey) {
  const std::string key(32, '\x0a');
  pc->account.Record().StoreKey(key);
  pc->keys->SetE2e(true, false);
  std::string held;
  // Answers from held, which the PUT route fills, so both PCs below talk to the same stored
  // secret.
  Route("GET", LinkSecrets::SecretPath, [&] { return held.empty() ? Answer{404, "{}"} : Answer{200, Json{{"secret", held}}.dump()}; });
  cloud.On("PUT", LinkSecrets::SecretPath, [&](const Request& r) {
    held = Json::parse(r.body)["secret"];
    return Answer{200, "{}"};
  });
  LinkSecrets links(pc->account, *pc->keys);
  auto made = links.LinkSecret();
  ASSERT_TRUE(made);
  // The service holds only the sealed form.
  ASSERT_EQ(held.rfind(LinkSecrets::SealedPrefix, 0), 0u);
  EXPECT_EQ(held.find(Base::Sealing::Base64Encode(*made)), std::string::npos);

  // A second PC of the account with the same key reads it; one without the key gets none.
  Tests::KeyPc second("dev-2");
  // The test's PCs share one data folder: the second starts without the first's entries.
  second.account.Record().EditRecord([](Json& r) {
    for (const char* e : {AccountRecord::KeyEntry, LinkSecrets::SecretEntry, LinkSecrets::ConfirmedEntry}) r.erase(e);
  });
  second.keys->SetE2e(true, false);
  LinkSecrets other(second.account, *second.keys);
  // The service has a secret, but sealed under a key this PC lacks. The result must be none, not a
  // newly made secret.
  EXPECT_EQ(other.LinkSecret(), std::nullopt);
  second.account.Record().StoreKey(key);
  // Equal to the first PC's secret, which also shows that the attempt without the key did not
  // overwrite the service's copy.
  EXPECT_EQ(other.LinkSecret(), made);

  // A secret offered in the clear while protection is on is not taken.
  held = SecretB;
  EXPECT_EQ(links.ReloadLinkSecret(), std::nullopt);
  EXPECT_EQ(links.LinkSecret(), made);
}

TEST_F(Shared, LinksKeepTheLaterEntryOfADeviceAndLearnNoPhoneKeys) {
  // Two phones have stored requests, but the links below name only phone-1; reading the links must
  // drop phone-gone.
  Base::Prefs::SetString(Security::UnlockPhones::RequestsKey, R"({"phone-1":"Phone","phone-gone":"Old"})");
  Route("GET", LinkSecrets::LinksPath, [] {
    return Answer{200, Json::array({Json{{"deviceId", "dev-2"}, {"kind", "pc"}, {"port", 1}}, "junk",
                                    Json{{"deviceId", "phone-1"}, {"kind", "phone"}, {"publicKey", std::string(60, 'K')}},
                                    Json{{"deviceId", "dev-2"}, {"kind", "pc"}, {"port", 2}}})
                           .dump()};
  });
  LinkSecrets links(pc->account, *pc->keys);
  auto list = links.Links();
  // Four elements give two links: the string is skipped, and the second dev-2 replaces the first,
  // leaving port 2.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(links.Snapshot().at("dev-2")["port"], 2);
  EXPECT_GT(links.SnapshotTime(), 0);
  auto requests = Security::UnlockPhones::Requests();
  EXPECT_EQ(requests.count("phone-1"), 1u);
  EXPECT_EQ(requests.count("phone-gone"), 0u);
  pc->account.SignOut(false, false);
  EXPECT_TRUE(links.Snapshot().empty());
  // The route would still answer with the same list, so the empty result comes from being signed
  // out.
  EXPECT_TRUE(links.Links().empty());
}

}  // namespace
}  // namespace Pylonar::Cloud
