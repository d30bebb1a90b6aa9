// What the tests of the account's small services share: an account signed in as "acct-1" on
// device "dev-1" against the cloud double, on the fake clock.
#pragma once

#include <csignal>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/hosts/vault.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Cloud {

class ServicesTest : public ::testing::Test {
 protected:
  using Answer = Tests::CloudDouble::Answer;
  using Request = Tests::CloudDouble::Request;
  using Json = nlohmann::json;

  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    cloud.Configure("test-api-key", "pylonar-test");
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Account>(vault.get(), nullptr);
    SignIn(*account);
    cloud.AddAccount("token-1", "acct-1");
    cloud.AddDevice("acct-1", "dev-1", "secret-1");
  }
  static void SignIn(Account& a) { Tests::WriteSignIn(a, {.refreshToken = "refresh-1"}); }
  void SignOut() {
    account->Record().EditRecord([](Json& r) {
      r.erase(AccountRecord::AccountIdEntry);
      r.erase(AccountRecord::RefreshTokenEntry);
    });
  }
  // The bodies of the requests the double took for method and path, parsed.
  std::vector<Json> Bodies(const std::string& method, const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : cloud.Requests()) {
      if (r.method == method && r.path == path) out.push_back(Json::parse(r.body, nullptr, false));
    }
    return out;
  }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Account> account;
};

}  // namespace Pylonar::Cloud
