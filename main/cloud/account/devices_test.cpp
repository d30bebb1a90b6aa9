/*
 * Drives the device list and the device registration of a signed-in Account through real HTTPS
 * calls to a CloudDouble in the same process. SetUp starts the double before the account signs in,
 * and each test then sets routes that give the answers it needs, calls the account and checks
 * results, the kept state and the requests the double received. changed counts the DevicesChanged
 * events, so a test can tell a new list from a kept one. RegisterTest adds a route for the
 * registration call that records each body and target and takes the answer from the replaceable
 * reply.
 */
#include <csignal>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/hosts/vault.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Cloud {
namespace {

using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using Json = nlohmann::json;

// Signed in as "acct-1" on "dev-1" against the double.
class DevicesTest : public ::testing::Test {
 protected:
  // A write to a connection the other side has closed raises SIGPIPE, which would end the test
  // program. Without a double the test is skipped here, with vault and account still null. The
  // event is connected after the sign-in, so changed starts at 0 for the test's own calls.
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Account>(vault.get(), nullptr);
    Tests::SignInAccount(*account, cloud);
    account->Devices().DevicesChanged.connect([this] { ++changed; });
  }
  // Copies its arguments into the route, which outlives this call, and replaces the list answer
  // set before.
  void List(int status, Json body) {
    cloud.On("GET", "/devices", [=](const Request&) { return Answer{status, body.dump()}; });
  }

  // Members are destroyed from the last to the first: the account goes before the vault it was
  // given, and both before the double and the clock.
  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Account> account;
  int changed = 0;
};

// Five entries come in and four stay: the plain string is skipped. dev-1 leads in spite of its
// lastSeen of 1, then new with 90, then phone and old with 50 each in the order sent.
TEST_F(DevicesTest, ReadsOrdersAndKeepsTheList) {
  int64_t now = Sys::UnixMs();
  List(200, Json::array({
                Json{{"deviceId", "phone"}, {"name", ""}, {"model", "Pixel"}, {"lastSeen", 50}, {"web", true},
                     {"kind", "phone"}, {"publicKey", "PK"}, {"features", {"e2e-box", "sas-commit"}}},
                Json{{"deviceId", "old"}, {"name", "Old PC"}, {"lastSeen", 50}, {"approved", false},
                     {"expiresAt", now - 1}, {"referrer", "phone"}, {"status", "held"}, {"limit", 7}},
                "not an entry",
                Json{{"deviceId", "dev-1"}, {"name", "This PC"}, {"lastSeen", 1}, {"features", {"e2e-box"}}},
                Json{{"deviceId", "new"}, {"lastSeen", 90}, {"approved", "yes"}},
            }));
  auto list = account->Devices().ReadDevices();
  ASSERT_EQ(list.size(), 4u);
  // This PC first, then by last seen; equal times keep the service's order.
  EXPECT_EQ(list[0].Id, "dev-1");
  EXPECT_TRUE(list[0].IsCurrent);
  EXPECT_FALSE(list[0].HasFeatures);
  EXPECT_EQ(list[1].Id, "new");
  EXPECT_TRUE(list[1].Approved);  // mistyped reads as missing: approved
  EXPECT_EQ(list[2].Id, "phone");
  EXPECT_EQ(list[3].Id, "old");
  // The web flag outweighs the kind "phone" sent beside it.
  EXPECT_EQ(list[2].Kind, "web");
  EXPECT_TRUE(list[2].HasFeatures);
  EXPECT_EQ(list[2].PublicKey, "");  // end-to-end protection is off
  EXPECT_TRUE(list[3].Expired(now));
  EXPECT_EQ(list[3].Where, "Pixel");  // the referrer's name, else its model
  EXPECT_TRUE(list[3].HeldByA);
  EXPECT_EQ(list[3].Limit, 7);
  EXPECT_EQ(*account->Devices().CachedDevices(), list);
  EXPECT_EQ(changed, 1);

  account->Devices().SetE2e(true);
  EXPECT_EQ(account->Devices().ReadDevices()[2].PublicKey, "PK");

  // 410: an empty result, the kept list and no event; 404: an empty kept list.
  List(410, Json::object());
  EXPECT_TRUE(account->Devices().ReadDevices().empty());
  EXPECT_EQ(account->Devices().CachedDevices()->size(), 4u);
  // The second event came from the read after SetE2e; the 410 added none.
  EXPECT_EQ(changed, 2);
  List(404, Json::object());
  EXPECT_TRUE(account->Devices().ReadDevices().empty());
  EXPECT_TRUE(account->Devices().CachedDevices()->empty());
  EXPECT_EQ(changed, 3);
}

// Times no 64-bit number holds read as missing instead of wrapping round.
TEST_F(DevicesTest, TimesOutOfRangeReadAsMissing) {
  // 9.3e18 lies just above 2^63, about 9.223e18, and 18446744073709551615 is 2^64 - 1, so neither
  // fits a signed 64-bit number. A fraction in range is cut off: 1700000000000.5 gives
  // 1700000000000.
  List(200, Json::parse(R"([{"deviceId":"dev-1","lastSeen":1e300,"expiresAt":-1e300,"heldUntil":9.3e18},)"
                        R"({"deviceId":"b","lastSeen":18446744073709551615,"expiresAt":1700000000000.5}])"));
  auto list = account->Devices().ReadDevices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].LastSeen, 0);
  EXPECT_EQ(list[0].ExpiresAt, 0);
  EXPECT_EQ(list[0].HeldUntil, 0);
  EXPECT_EQ(list[1].LastSeen, 0);
  EXPECT_EQ(list[1].ExpiresAt, 1700000000000);
  const Json edges = Json::parse(R"({"low":-9223372036854775808,"lowFloat":-9.223372036854775808e18,"high":9.223372036854775807e18})");
  EXPECT_EQ(WholeOf(edges, "low", 5), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(WholeOf(edges, "lowFloat", 5), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(WholeOf(edges, "high", 5), 5) << "9.223372036854775807e18 is 2^63 as a double";
  EXPECT_EQ(WholeOf(Json::array(), "x", 5), 5);
}

// The first read keeps "a" and raises the one event. Both failures must come before the kept list
// is replaced, or "a" would be lost and changed would grow.
TEST_F(DevicesTest, ARepeatedIdOrAnUnexpectedStatusFailsAndKeepsTheList) {
  List(200, Json::array({Json{{"deviceId", "a"}}}));
  account->Devices().ReadDevices();
  List(200, Json::array({Json{{"deviceId", "b"}}, Json{{"deviceId", "b"}, {"name", "twin"}}}));
  EXPECT_THROW(account->Devices().ReadDevices(), InvalidOperation);
  List(500, Json::object());
  EXPECT_THROW(account->Devices().ReadDevices(), InvalidOperation);
  ASSERT_EQ(account->Devices().CachedDevices()->size(), 1u);
  EXPECT_EQ(account->Devices().CachedDevices()->front().Id, "a");
  EXPECT_EQ(changed, 1);
}

// A hold counts while heldUntil is ahead of the clock: the Tablet, a minute ahead, gives a notice,
// and "o", 1 ms past, gives none. In the second answer "m" is held as well, but this PC is too, so
// the count stays at one.
TEST_F(DevicesTest, HeldDevicesGiveNoticesUnlessThisPcIsHeld) {
  int64_t now = Sys::UnixMs();
  List(200, Json::array({Json{{"deviceId", "dev-1"}}, Json{{"deviceId", "n"}, {"name", "Tablet"}, {"heldUntil", now + 60'000}},
                         Json{{"deviceId", "o"}, {"heldUntil", now - 1}}}));
  account->Devices().ReadDevices();
  EXPECT_FALSE(account->Devices().IsHeld());
  ASSERT_EQ(Base::Notices::All().size(), 1u);
  EXPECT_NE(Base::Notices::All().front().Text.find("Tablet"), std::string::npos);
  List(200, Json::array({Json{{"deviceId", "dev-1"}, {"heldUntil", now + 1000}},
                         Json{{"deviceId", "m"}, {"heldUntil", now + 60'000}}}));
  account->Devices().ReadDevices();
  EXPECT_TRUE(account->Devices().IsHeld());
  EXPECT_EQ(Base::Notices::All().size(), 1u);
}

TEST_F(DevicesTest, ReleaseAndRemoveTurnRefusalsIntoTexts) {
  List(200, Json::array({Json{{"deviceId", "dev-1"}}, Json{{"deviceId", "x y"}}}));
  int releaseStatus = 200;
  // The double compares paths as sent, so the route shows that the space in the id goes out as
  // %20.
  cloud.On("POST", "/devices/x%20y/release", [&](const Request& r) {
    EXPECT_EQ(r.body, "{}");
    return Answer{releaseStatus, "{}"};
  });
  EXPECT_EQ(account->Devices().ReleaseDevice("x y"), std::nullopt);
  EXPECT_EQ(changed, 1);
  releaseStatus = 404;
  EXPECT_EQ(account->Devices().ReleaseDevice("x y"), std::nullopt);
  releaseStatus = 403;
  EXPECT_EQ(account->Devices().ReleaseDevice("x y"), Base::Lang::Tr("이 기기에서는 허용되지 않는 작업입니다."));
  releaseStatus = 418;
  EXPECT_EQ(account->Devices().ReleaseDevice("x y"), std::string(DeviceList::DeviceFailurePrefix) + "418");

  // Removing this PC sends nothing.
  size_t before = cloud.Requests().size();
  EXPECT_EQ(account->Devices().RemoveDevice("dev-1"), Base::Lang::Tr("이 컴퓨터는 여기에서 제거할 수 없습니다."));
  EXPECT_EQ(cloud.Requests().size(), before);

  Answer remove{200, "{}"};
  // Captures remove by reference, so the loop below changes the answer without a new route. The
  // path names the removed device and then this one.
  cloud.On("DELETE", "/devices/x%20y/by/dev-1", [&](const Request&) { return remove; });
  EXPECT_EQ(account->Devices().RemoveDevice("x y"), std::nullopt);
  // The objects sent with a 429 give the limit text, with 3 removals and 30 days filling in for
  // missing numbers: {"periodDays":7} gives 3 and 7. A body that is no object gives the general
  // text. For 403 a flag has to be a true boolean: "yes" falls through to the plain status text.
  struct Case {
    int status;
    const char* body;
    std::string text;
  } cases[] = {
      {429, R"({"periodDays":7})", Base::Lang::TrFormat("기기는 {1}일에 {0}대까지 제거할 수 있습니다.", 3, 7)},
      {429, R"({"maxRemovals":3})", Base::Lang::TrFormat("기기는 {1}일에 {0}대까지 제거할 수 있습니다.", 3, 30)},
      // A period no whole number holds reads as missing.
      {429, R"({"periodDays":1e300})", Base::Lang::TrFormat("기기는 {1}일에 {0}대까지 제거할 수 있습니다.", 3, 30)},
      {429, R"({"periodDays":-1e300})", Base::Lang::TrFormat("기기는 {1}일에 {0}대까지 제거할 수 있습니다.", 3, 30)},
      {429, R"({"periodDays":7.9})", Base::Lang::TrFormat("기기는 {1}일에 {0}대까지 제거할 수 있습니다.", 3, 7)},
      {429, "[]", Base::Lang::Tr("요청이 너무 많습니다. 잠시 후 다시 시도하세요.")},
      {403, R"({"refused":true})", Base::Lang::Tr("이 기기에서는 허용되지 않는 작업입니다.")},
      {403, R"({"held":"yes"})", std::string(DeviceList::DeviceFailurePrefix) + "403"},
      {403, R"({"held":true})", account->Devices().HoldText()},
      {500, "", std::string(DeviceList::DeviceFailurePrefix) + "500"},
  };
  for (const auto& c : cases) {
    remove = Answer{c.status, c.body};
    EXPECT_EQ(account->Devices().RemoveDevice("x y"), c.text) << c.status << " " << c.body;
  }
  // The table builds its expected texts with the same function, so a text that lost its numbers
  // would still compare equal. Here both must appear: {0} is the number of devices and {1} the
  // days.
  auto limit = Base::Lang::TrFormat("기기는 {1}일에 {0}대까지 제거할 수 있습니다.", 3, 7);
  EXPECT_NE(limit.find('3'), std::string::npos);
  EXPECT_NE(limit.find('7'), std::string::npos);
}

// --- Registration

class RegisterTest : public DevicesTest {
 protected:
  // GTEST_SKIP in the base leaves only the base's SetUp, so the skip has to be asked for again
  // before going on.
  void SetUp() override {
    DevicesTest::SetUp();
    if (IsSkipped()) return;
    cloud.On("PUT", "/devices/dev-1", [this](const Request& r) { return Reply(r); });
  }
  std::function<Answer(const Request&)> reply = [](const Request&) { return Answer{200, "{}"}; };
  // Runs on a connection thread of the double. The test reads bodies and targets only after
  // PutDevice has returned, which needs this answer first, so no lock is used. A body that is not
  // JSON would throw out of that thread and end the program.
  Answer Reply(const Request& r) {
    bodies.push_back(Json::parse(r.body));
    targets.push_back(r.target);
    return reply(r);
  }
  std::vector<Json> bodies;
  std::vector<std::string> targets;
};

TEST_F(RegisterTest, AnswersAndTheBody) {
  // The temporary stream is closed at the end of this statement, so the id is written out before
  // the first PutDevice.
  std::ofstream(DeviceRegistration::MachineIdFile = (std::filesystem::temp_directory_path() / "pylonar-machine-id").string())
      << "0123456789abcdef0123456789abcdef\n";
  // A 200 means approved unless the body says "approved": false; text that is no JSON changes
  // nothing. A 401 means removed only with "refused": true, and the plain 401 in the loop after
  // the table throws instead.
  struct Case {
    int status;
    const char* body;
    DeviceRegistration::Put put;
    int64_t deadline;
  } cases[] = {
      {200, "{}", DeviceRegistration::Put::Approved, 0},
      {200, "not json", DeviceRegistration::Put::Approved, 0},
      {200, R"({"approved":false,"deadline":1234})", DeviceRegistration::Put::Pending, 1234},
      {200, R"({"approved":false})", DeviceRegistration::Put::Pending, 0},
      {409, "{}", DeviceRegistration::Put::Conflict, 0},
      {409, R"({"error":"too-many-devices","limit":10})", DeviceRegistration::Put::Conflict, 0},
      {401, R"({"refused":true})", DeviceRegistration::Put::Removed, 0},
  };
  for (const auto& c : cases) {
    reply = [&](const Request&) { return Answer{c.status, c.body}; };
    EXPECT_EQ(account->Registration().PutDevice(), c.put) << c.body;
    if (c.put == DeviceRegistration::Put::Pending) {
      EXPECT_EQ(account->Registration().ApprovalDeadline(), c.deadline);
    }
  }
  for (int status : {401, 500, 426}) {
    reply = [&](const Request&) { return Answer{status, "{}"}; };
    EXPECT_THROW(account->Registration().PutDevice(), InvalidOperation) << status;
  }
  // No key yet: the public key and its commitment go along, and the flag header.
  const Json& body = bodies.front();
  // body refers into the vector, so these checks have to stay before the next PutDevice, whose
  // push_back may move the elements.
  EXPECT_EQ(body["model"], "linux-pc");
  EXPECT_EQ(body["features"], Json::array({"e2e-box", "sas-commit", "link-secret"}));
  EXPECT_EQ(body["hasKey"], false);
  auto [pub, priv] = account->Registration().DeviceKeys("acct-1");
  EXPECT_EQ(body["publicKey"], pub);
  EXPECT_TRUE(E2eCrypto::CheckCommit(body["commit"].get<std::string>(), pub, account->Registration().SasSecret("acct-1")));
  EXPECT_EQ(body["machineTag"].get<std::string>().size(), 32u);
  EXPECT_EQ(body["machineTag"].get<std::string>().find_first_of("+/="), std::string::npos);
  EXPECT_EQ(cloud.Requests().back().headers["x-pylonar-flag"], "1");
  // The private key and the comparison secret are stored sealed only.
  std::string record = account->Record().RecordCopy().dump();
  EXPECT_EQ(record.find(priv), std::string::npos);

  // With the key: has-key and neither the public key nor the commitment.
  account->Record().EditRecord([](Json& r) { r.erase(AccountRecord::DeviceKeysEntry); });
  account->Record().StoreKey(std::string(32, 'k'));
  reply = [](const Request&) { return Answer{200, R"({"deviceSecret":"secret-2"})"}; };
  EXPECT_EQ(account->Registration().PutDevice(), DeviceRegistration::Put::Approved);
  EXPECT_EQ(bodies.back()["hasKey"], true);
  EXPECT_FALSE(bodies.back().contains("publicKey"));
  EXPECT_FALSE(bodies.back().contains("commit"));
  EXPECT_EQ(account->Record().DeviceSecret(), "secret-2");
  EXPECT_EQ(account->Record().RecordCopy().dump().find("secret-2"), std::string::npos);
  std::filesystem::remove(DeviceRegistration::MachineIdFile);
}

TEST_F(RegisterTest, A410RenewsTheIdOnce) {
  // The new id is not known beforehand, so a prefix route answers for it; dev-1 keeps its exact
  // route. Both end in Reply.
  cloud.OnPrefix("PUT", "/devices/", [this](const Request& r) { return Reply(r); });
  reply = [](const Request&) { return Answer{410, "gone"}; };
  // The nested registration under the new id also answers 410: it fails instead of renewing.
  EXPECT_THROW(account->Registration().PutDevice(), InvalidOperation);
  std::string renewed = account->Record().DeviceId();
  EXPECT_NE(renewed, "dev-1");
  EXPECT_EQ(renewed.size(), 36u);
  // Exactly two calls: the old id, then the new one. The id change stays in the record although
  // the registration failed, with the old id beside it and the secret gone.
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1/devices/dev-1", "/v1/devices/" + renewed}));
  EXPECT_EQ(account->Record().RecordCopy()[AccountRecord::PreviousDeviceIdEntry], "dev-1");
  EXPECT_FALSE(account->Record().DeviceSecret());

  // The flag is cleared again: a later 410 renews once more and the nested answer stands.
  reply = [&](const Request& r) { return r.path == "/devices/" + renewed ? Answer{410, ""} : Answer{200, "{}"}; };
  // renewed is now the id that gets 410, while whichever id follows is accepted. Two more calls
  // make four targets.
  EXPECT_EQ(account->Registration().PutDevice(), DeviceRegistration::Put::Approved);
  EXPECT_EQ(targets.size(), 4u);
  EXPECT_NE(account->Record().DeviceId(), renewed);
}

// An id the service holds approved, asked for without its secret (a sign-out that kept none),
// is given up for a new one that waits for approval; with the secret at hand, or for another
// refusal, the conflict stands and the id stays.
TEST_F(RegisterTest, AnIdHeldApprovedWithoutItsSecretIsRenewedOnce) {
  cloud.OnPrefix("PUT", "/devices/", [this](const Request& r) { return Reply(r); });
  const auto dropSecret = [this] {
    account->Record().EditRecord([](Json& r) { r.erase(AccountRecord::DeviceEntry); });
  };
  dropSecret();
  reply = [](const Request& r) {
    return r.path == "/devices/dev-1" ? Answer{409, R"({"error":"device-exists"})"}
                                      : Answer{200, R"({"approved":false,"deadline":99})"};
  };
  EXPECT_EQ(account->Registration().PutDevice(), DeviceRegistration::Put::Pending);
  const std::string renewed = account->Record().DeviceId();
  EXPECT_NE(renewed, "dev-1");
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1/devices/dev-1", "/v1/devices/" + renewed}));
  EXPECT_EQ(account->Record().RecordCopy()[AccountRecord::PreviousDeviceIdEntry], "dev-1");

  // The renewed id refused the same way: no third id.
  reply = [](const Request&) { return Answer{409, R"({"error":"device-exists"})"}; };
  // Back to the first id; its secret is still absent, as the pending answer brought none. Two
  // targets then prove that the second conflict is returned and not renewed again.
  account->Record().EditRecord([](Json& r) { r[AccountRecord::DeviceIdEntry] = "dev-1"; });
  targets.clear();
  EXPECT_EQ(account->Registration().PutDevice(), DeviceRegistration::Put::Conflict);
  EXPECT_EQ(targets.size(), 2u);

  // The near misses keep the id: the secret held, and another conflict.
  for (const char* body : {R"({"error":"device-exists"})", R"({"error":"too-many-devices"})"}) {
    account->Record().EditRecord([](Json& r) { r[AccountRecord::DeviceIdEntry] = "dev-1"; });
    // Each pass breaks one condition of the renewal: the first has the right error but holds the
    // secret, the second lacks the secret but gets another error.
    const bool held = std::string(body).find("exists") != std::string::npos;
    dropSecret();
    // Has to be the secret the double knows for dev-1, otherwise Dispatch answers 401 before the
    // route runs.
    if (held) account->Record().PutSealed(AccountRecord::DeviceEntry, AccountRecord::SecretMember, "secret-1");
    reply = [&](const Request&) { return Answer{409, body}; };
    EXPECT_EQ(account->Registration().PutDevice(), DeviceRegistration::Put::Conflict) << body;
    EXPECT_EQ(account->Record().DeviceId(), "dev-1") << body;
  }
}

TEST_F(RegisterTest, AKeptSecretLastsThirtyDays) {
  // The limit is inclusive: an age of exactly SecretKeepMs keeps the secret, 1 ms more drops it.
  // The clock must stand still between the mark and the call, or the first case turns into the
  // second.
  for (int64_t age : {DeviceRegistration::SecretKeepMs, DeviceRegistration::SecretKeepMs + 1}) {
    account->Record().PutSealed(AccountRecord::DeviceEntry, AccountRecord::SecretMember, "secret-1");
    int64_t keptAt = Sys::UnixMs() - age;
    account->Record().EditRecord([&](Json& r) { r[AccountRecord::SecretKeptEntry] = keptAt; });
    reply = [](const Request&) { return Answer{200, "{}"}; };
    EXPECT_EQ(account->Registration().PutDevice(), DeviceRegistration::Put::Approved);
    bool keptSecret = age == DeviceRegistration::SecretKeepMs;
    EXPECT_EQ(account->Record().DeviceSecret().has_value(), keptSecret) << age;
    // A kept secret rejoins (and its mark goes after the success); a dropped one does not.
    EXPECT_EQ(targets.back().find("rejoin") != std::string::npos, keptSecret) << age;
    // The mark goes either way: after the success of a rejoin, or along with the dropped secret.
    EXPECT_FALSE(account->Record().RecordCopy().contains(AccountRecord::SecretKeptEntry));
    EXPECT_EQ(cloud.Requests().back().headers.count("x-pylonar-device"), keptSecret ? 1u : 0u);
  }
}

}  // namespace
}  // namespace Pylonar::Cloud
