// A PC that signed out signs in again to the same account through the program's own account
// code, against the service: it is the device the service knows, proved by the secret it kept,
// so it is let in again at once under its id, and the account's lists and its sync are right;
// one removed while it was signed out registers anew; and the id of a device that is let in is
// never taken without that device's secret.
#include "tests/together/program_cloud_test_support.h"
#include "tests/together/service_clouds_test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using Kind = AccountPc::Kind;

class ProgramSignInAgain : public ProgramCloud {
 protected:
  // The account's devices as the service keeps them: id -> approved, the removed left out.
  std::map<std::string, bool> ServiceDevices() {
    std::map<std::string, bool> out;
    for (const auto& row :
         service_->store().Query("SELECT id, approved FROM devices WHERE account_id = ? AND removed = 0", {account_}))
      out[row.Text(0)] = row.Int(1) != 0;
    return out;
  }
  // The first PC's list as the program holds it: id -> approved.
  std::map<std::string, bool> ListedDevices() {
    std::map<std::string, bool> out;
    for (const auto& d : first->link->Devices()) out[d.Id] = d.Approved;
    return out;
  }
};

TEST_P(ProgramSignInAgain, APcThatSignedOutSignsInAgainAsTheDeviceTheServiceKnowsTwice) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  const std::string id = first->link->DeviceId();
  std::string other;
  ASSERT_NO_FATAL_FAILURE(other = SecondPcOnline());
  const std::map<std::string, bool> both = {{id, true}, {other, true}};
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Once telling the other devices, once not.
    first->link->SignOutAndTell(round == 1);
    ASSERT_EQ(Kind::SignedOut, first->State());
    // Signed out, the PC sends its kept secret nowhere.
    EXPECT_FALSE(first->link->Acct().Record().DeviceHeaderValue().has_value());

    first->link->SignIn();
    ASSERT_TRUE(first->WaitFor({Kind::Running, Kind::Failed, Kind::WaitingApproval, Kind::SignedOut}))
        << first->StateName();
    ASSERT_EQ(Kind::Running, first->State()) << first->StateName() << " " << first->link->FailureText();
    ASSERT_TRUE(first->WaitOnline()) << first->StateName() << " " << first->link->FailureText();
    EXPECT_EQ(id, first->link->DeviceId());
    EXPECT_TRUE(first->link->DeviceApproved());
    // The service holds the two PCs, both let in, this one under its one id.
    EXPECT_EQ(both, ServiceDevices());
    EXPECT_TRUE(WaitUntil([&] { return ListedDevices() == both; })) << ListedDevices().size() << " devices listed";

    // "Sync now" runs a pass that ends running, and what this PC saves reaches the other.
    first->link->WakeSync();
    ASSERT_TRUE(first->WaitOnline()) << first->StateName() << " " << first->link->FailureText();
    const std::string name = "Round-" + std::to_string(round);
    first->PutHost("h-round-" + std::to_string(round), name, name + ".example.org");
    EXPECT_EQ(name + ".example.org", second->Ask("host " + name));
  }
}

// Removed by the other PC while it was signed out, the PC's kept secret counts no more: its
// next sign-in registers it under a new id, waiting for the other's approval, instead of
// signing it out again as removed.
TEST_P(ProgramSignInAgain, APcRemovedWhileSignedOutRegistersAnewAtItsNextSignIn) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  const std::string id = first->link->DeviceId();
  std::string other;
  ASSERT_NO_FATAL_FAILURE(other = SecondPcOnline());
  first->link->SignOutAndTell(false);
  ASSERT_EQ(Kind::SignedOut, first->State());
  service_->devices().Remove(account_, id, service_->Now());

  first->link->SignIn();
  ASSERT_TRUE(first->WaitFor({Kind::WaitingApproval, Kind::Running, Kind::Failed, Kind::SignedOut}))
      << first->StateName();
  ASSERT_EQ(Kind::WaitingApproval, first->State()) << first->StateName() << " " << first->link->FailureText();
  const std::string fresh = first->link->DeviceId();
  EXPECT_NE(id, fresh);
  EXPECT_EQ(json(id), first->link->Acct().Record().Entry(Cloud::AccountRecord::PreviousDeviceIdEntry));
  EXPECT_EQ((std::map<std::string, bool>{{other, true}, {fresh, false}}), ServiceDevices());
  EXPECT_TRUE(first->link->IsSignedIn());
}

// A device that is let in is reached only with its own secret: with the account's token, its id
// registered without the secret is refused 409, with an empty or a wrong one 401, another id
// with its secret 403, and none of them changes its record; with the secret it is the same
// device, let in.
TEST_P(ProgramSignInAgain, TheIdOfADeviceLetInIsNeverTakenWithoutItsSecret) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  const std::string id = first->link->DeviceId();
  const std::string token = first->link->Acct().Tokens().Token(0);
  const std::string header = first->link->Acct().Record().DeviceHeaderValue().value_or("");
  ASSERT_FALSE(header.empty());
  const auto secretHash = [&] {
    return service_->store().Query("SELECT secret_hash, approved FROM devices WHERE account_id = ? AND id = ?",
                                   {account_, id});
  };
  const std::string kept = secretHash()[0].Text(0);
  const std::string body = json{{"name", "not this PC"}, {"model", "linux-pc"}}.dump();
  const std::string wrong = header.substr(0, header.size() - 1) + (header.back() == 'A' ? "B" : "A");
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"without the secret", {{"Authorization", "Bearer " + token}}, 409},
      {"with its id and one character of the secret changed",
       {{"Authorization", "Bearer " + token}, {"X-Pylonar-Device", wrong}},
       401},
      {"with its id and no secret", {{"Authorization", "Bearer " + token}, {"X-Pylonar-Device", id + ":"}}, 401},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, Api("PUT", "/devices/" + id, body, c.headers).status) << c.what;
    EXPECT_EQ(kept, secretHash()[0].Text(0)) << c.what;
    EXPECT_NE(0, secretHash()[0].Int(1)) << c.what;
  }
  // Its proof names it alone: another id registered with it is refused.
  EXPECT_EQ(403, Api("PUT", "/devices/" + id + "-2", body,
                     {{"Authorization", "Bearer " + token}, {"X-Pylonar-Device", header}})
                     .status);
  EXPECT_EQ(1u, ServiceDevices().size());
  const HttpResult same =
      Api("PUT", "/devices/" + id, body, {{"Authorization", "Bearer " + token}, {"X-Pylonar-Device", header}});
  EXPECT_EQ(200, same.status);
  EXPECT_EQ(kept, secretHash()[0].Text(0));
  EXPECT_EQ(true, json::parse(same.body, nullptr, false).value("approved", false));
}

INSTANTIATE_TEST_SUITE_P(Backends, ProgramSignInAgain, ::testing::Values("sqlite", "postgres"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
