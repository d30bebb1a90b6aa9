// One PC of acct-1 for the key tests: its vault, account and keys, signed in against the
// cloud double, and a pump that drives the fake clock while a flow runs on another thread.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/sealing.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/cloud/keys/account_keys.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

struct KeyPc {
  using Json = nlohmann::json;
  explicit KeyPc(const std::string& device) : account(&vault, nullptr, [] { return int64_t{0}; }) {
    Tests::WriteSignIn(account, {.device = device,
                                 .secret = "secret-" + device,
                                 .email = "a@example.org",
                                 .refreshToken = "refresh",
                                 .tokenMs = 3'600'000'000});
    keys = std::make_unique<Cloud::AccountKeys>(account);
    keys->Waiter().SetActive(true);
  }
  ~KeyPc() { keys.reset(); }
  static std::string Check(const std::string& key) {
    return Base::Sealing::Base64Encode(Cloud::E2eCrypto::KeyCheck(key));
  }

  Hosts::Vault vault;
  Cloud::Account account;
  std::unique_ptr<Cloud::AccountKeys> keys;
};

// Moves the fake clock on by `stepMs` at every look until `pred` holds (20 s of real time).
inline bool Pump(FakeClock& clock, const std::function<bool()>& pred, int64_t stepMs = 250) {
  return WaitUntil(
      [&] {
        if (pred()) return true;
        clock.Advance(stepMs);
        return false;
      },
      20'000);
}

// A test with the cloud double running, acct-1 with dev-1 and dev-2 known to it, and `pc`
// signed in as dev-1.
class KeyPcTest : public ::testing::Test {
 protected:
  using Json = nlohmann::json;
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    cloud.AddAccount("token-1", "acct-1");
    for (std::string d : {"dev-1", "dev-2"}) cloud.AddDevice("acct-1", d, "secret-" + d);
    pc = std::make_unique<KeyPc>("dev-1");
  }
  // Answers every `method` call of `path` with `status` and `body`.
  void Route(const std::string& method, const std::string& path, int status, Json body) {
    cloud.On(method, path, [=](const CloudDouble::Request&) { return CloudDouble::Answer{status, body.dump()}; });
  }
  std::vector<CloudDouble::Request> Sent(const std::string& method, const std::string& path) {
    std::vector<CloudDouble::Request> out;
    for (auto& r : cloud.Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  ScopedFakeClock clock;
  CloudDouble cloud;
  std::unique_ptr<KeyPc> pc;
};

}  // namespace Pylonar::Tests
